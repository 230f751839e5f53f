// The rename a finished download gets its name with: it never replaces a file.
#include "korvenna/desktop/download_hook.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvenna::desktop {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the tests compare against texts that
// are not empty.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the rename under test runs.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a new directory of its own, removed with its contents afterwards, so that names
// taken in one test are free in the next.
class RenameWithoutReplacing : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a string it may change.
    std::string name = (fs::temp_directory_path() / "korvenna-rename-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RenameWithoutReplacing, AFreeNameIsTakenATakenOneIsLeftAlone) {
  write(dir_ / ".partial", "new bytes");
  write(dir_ / "отчёт.pdf", "the user's own file");

  // A refusal must leave both files as they were, so that the caller can try the same source under
  // another name, as the next step does.
  EXPECT_EQ(rename_without_replacing((dir_ / ".partial").string(), (dir_ / "отчёт.pdf").string()), EEXIST);
  EXPECT_EQ(read(dir_ / "отчёт.pdf"), "the user's own file");
  EXPECT_EQ(read(dir_ / ".partial"), "new bytes");

  EXPECT_EQ(rename_without_replacing((dir_ / ".partial").string(), (dir_ / "отчёт (1).pdf").string()), 0);
  EXPECT_EQ(read(dir_ / "отчёт (1).pdf"), "new bytes");
  EXPECT_FALSE(fs::exists(dir_ / ".partial"));
  EXPECT_EQ(read(dir_ / "отчёт.pdf"), "the user's own file");
}

TEST_F(RenameWithoutReplacing, AMissingSourceOrFolderIsItsError) {
  EXPECT_EQ(rename_without_replacing((dir_ / "gone").string(), (dir_ / "x").string()), ENOENT);
  write(dir_ / ".partial", "b");
  // The source exists this time; ENOENT now comes from the target's folder, which the rename does
  // not create.
  EXPECT_EQ(rename_without_replacing((dir_ / ".partial").string(), (dir_ / "no-folder" / "x").string()), ENOENT);
  EXPECT_EQ(read(dir_ / ".partial"), "b");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

}  // namespace
}  // namespace korvenna::desktop
