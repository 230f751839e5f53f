// The files of a drop from another program, as the page learns of them and reads them.
#include "korvenna/shell/dropped_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvenna/os/testing/temp_dir.hpp"

namespace korvenna::shell {
namespace {

// The stream is a temporary that closes at the end of its statement, so the content is in the file
// before the path is returned.
std::string made(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

// Each char converts modulo 256, so UTF-8 bytes above 127 come out right even where char is
// signed.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// A path that cannot be read keeps its place in the list, because the position told to the page is
// the index that read takes: here 1 is the folder and 3 the missing file.
TEST(DroppedFiles, EveryPathOfTheLatestDropIsTold) {
  os::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const auto pdf = made(dir.path() / "Отчёт за квартал.pdf", "%PDF-1.4");
  const auto png = made(dir.path() / "снимок.png", "\x89PNG");
  const auto unknown = made(dir.path() / "данные.qqqzz", "x");
  std::filesystem::create_directory(dir.path() / "папка");
  DroppedFiles drops;
  const auto [number, files] =
      drops.add({pdf, (dir.path() / "папка").string(), png, (dir.path() / "нет такого.txt").string(), unknown});
  EXPECT_EQ(number, 1);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].name, "Отчёт за квартал.pdf");
  EXPECT_EQ(files[0].type, "application/pdf");
  EXPECT_EQ(files[0].size, 8u);
  EXPECT_EQ(files[2].name, "снимок.png");
  EXPECT_EQ(files[2].type, "image/png");
  EXPECT_EQ(files[4].type, "") << "a name that says nothing gives no type";
  // Compared as text, so the order of the keys and the lack of blanks count too. Sizes are bytes
  // of content, and the folder and the missing file are told with size 0 and no type.
  EXPECT_EQ(files_dropped_event(number, 120, 345, files),
            R"({"drop":1,"x":120,"y":345,"files":[{"name":"Отчёт за квартал.pdf","type":"application/pdf","size":8},)"
            R"({"name":"папка","type":"","size":0},{"name":"снимок.png","type":"image/png","size":4},)"
            R"({"name":"нет такого.txt","type":"","size":0},{"name":"данные.qqqzz","type":"","size":1}]})");
  EXPECT_EQ(files_dropped_event(2, 0, 0, {}), R"({"drop":2,"x":0,"y":0,"files":[]})");
  // A folder and a path that is gone are told, and reading them says why nothing comes.
  EXPECT_EQ(drops.read(number, 1),
            std::unexpected(std::string("не удалось прочитать файл папка: Is a directory (os error 21)")));
  // The message carries the bare file name, not the full path in the temporary folder.
  EXPECT_EQ(
      drops.read(number, 3),
      std::unexpected(std::string("не удалось прочитать файл нет такого.txt: No such file or directory (os error 2)")));
}

// Each add replaces the list and raises the number by one, and read needs the current number as
// well as an index within that drop. An old number and a wrong index give different errors.
TEST(DroppedFiles, OnlyTheLatestDropsFilesAreRead) {
  os::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const auto first = made(dir.path() / "a.txt", "первый");
  const auto second = made(dir.path() / "b.txt", "второй");
  DroppedFiles drops;
  // Number 0 must not match the state before the first add; the first drop gets 1.
  EXPECT_FALSE(drops.read(0, 0)) << "before any drop";
  const auto one = drops.add({first}).first;
  EXPECT_EQ(drops.read(one, 0), bytes_of("первый"));
  // The first file is dropped again, now at index 1: its bytes are reachable through the new
  // number, though the old number fails.
  const auto two = drops.add({second, first}).first;
  EXPECT_EQ(two, one + 1);
  EXPECT_EQ(drops.read(one, 0), std::unexpected(std::string("перетащенного файла больше нет: перетащите его снова")));
  EXPECT_EQ(drops.read(two, 0), bytes_of("второй"));
  EXPECT_EQ(drops.read(two, 1), bytes_of("первый"));
  EXPECT_EQ(drops.read(two, 2), std::unexpected(std::string("в перетаскивании нет файла номер 2")));
  // The index is signed, and a negative one is refused like one past the end.
  EXPECT_EQ(drops.read(two, -1), std::unexpected(std::string("в перетаскивании нет файла номер -1")));
  // A drop of a folder is a drop too: the one before it can no longer be read.
  const auto three = drops.add({dir.path().string()}).first;
  // The files of drop two still exist; only its number is out of date. Drop three is current, but
  // its one path is a folder, which has no bytes to give.
  EXPECT_FALSE(drops.read(two, 0));
  EXPECT_FALSE(drops.read(three, 0));
}

// One drop holds three files with different outcomes, so a failed read does not spoil the others
// in it.
TEST(DroppedFiles, AFileGoneOrTooLargeIsTheErrorNotTheBytes) {
  os::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const auto gone = made(dir.path() / "удалён.txt", "x");
  const auto large = (dir.path() / "большой.bin").string();
  // One byte over the limit, without writing it (a sparse file).
  const int fd = ::open(large.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(dropped_file_max + 1)), 0);
  ::close(fd);
  const auto exact = (dir.path() / "предел.bin").string();
  const int fd2 = ::open(exact.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd2, 0);
  // Nothing is written here either: the 16 bytes are a hole, which reads back as the zeros
  // expected at the end.
  ASSERT_EQ(::ftruncate(fd2, 16), 0);
  ::close(fd2);
  DroppedFiles drops;
  const auto drop = drops.add({gone, large, exact}).first;
  // Removed after the add, so it is the read that has to find the file gone: a drop keeps no copy
  // of the content to fall back on.
  std::filesystem::remove(gone);
  EXPECT_EQ(
      drops.read(drop, 0),
      std::unexpected(std::string("не удалось прочитать файл удалён.txt: No such file or directory (os error 2)")));
  EXPECT_EQ(drops.read(drop, 1), std::unexpected(std::string("too_large: файл большой.bin больше 256 МБ")));
  EXPECT_EQ(drops.read(drop, 2), std::vector<std::uint8_t>(16, 0));
}

}  // namespace
}  // namespace korvenna::shell
