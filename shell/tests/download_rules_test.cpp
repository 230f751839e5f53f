/*
 * Checks where a download is saved and under what name, using tables of plain inputs and expected
 * results. download_folder picks the folder, download_base_name reduces a suggested name to one
 * bare file name, and numbered_download_name adds an attempt number while keeping the name within
 * download_name_max bytes. The last two are also checked together: a name that was shortened must
 * pass through the cleaning unchanged.
 */
#include "korvenna/shell/download_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvenna::shell {
namespace {

// Sources are tried in order: environment, user_dirs, then Downloads under the home. A value that
// does not start with a slash is passed over, not resolved: "relative/dir" gives
// /home/anna/Downloads. Trailing slashes go, but the root stays "/", and an empty home counts as
// the root.
TEST(DownloadFolder, TheFirstAbsoluteFolderGivenElseDownloadsInTheHome) {
  const std::optional<std::string_view> none;
  const struct {
    // Unset and set but empty are separate inputs with one outcome: the next source is used.
    std::optional<std::string_view> environment;
    std::optional<std::string_view> user_dirs;
    std::string_view home;
    std::string folder;
  } cases[] = {
      {"/tmp/dl", "/home/anna/Загрузки", "/home/anna", "/tmp/dl"},
      {none, "/home/anna/Загрузки", "/home/anna", "/home/anna/Загрузки"},
      {none, none, "/home/anna", "/home/anna/Downloads"},
      {"", "/srv/x", "/home/anna", "/srv/x"},
      {"relative/dir", none, "/home/anna", "/home/anna/Downloads"},
      {none, "~/Downloads", "/home/anna", "/home/anna/Downloads"},
      {"/tmp/dl///", none, "/home/anna", "/tmp/dl"},
      {"/", none, "/home/anna", "/"},
      {none, none, "/home/anna/", "/home/anna/Downloads"},
      {none, none, "/", "/Downloads"},
      {none, none, "", "/Downloads"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_folder(c.environment, c.user_dirs, c.home), c.folder)
        << (c.environment ? *c.environment : "<unset>") << " | " << (c.user_dirs ? *c.user_dirs : "<unset>") << " | "
        << c.home;
  }
}

// Both slashes separate folders, and what follows the last one is kept. Blanks and dots are
// stripped together from the front (" . .x" gives "x"), while a final dot stays. When nothing is
// left, as with "dir/", the name is "файл".
TEST(DownloadBaseName, OnlyTheBaseNameWithoutControlsOrLeadingDots) {
  const struct {
    // A std::string, so that the row with a zero byte inside keeps all eight bytes; a char pointer
    // would end it at "nul".
    std::string suggested;
    std::string name;
  } cases[] = {
      {"отчёт за год.pdf", "отчёт за год.pdf"},
      {"IMG_1.JPG", "IMG_1.JPG"},
      {"../../etc/passwd", "passwd"},
      {"/absolute/path.txt", "path.txt"},
      {"..\\..\\windows\\win.ini", "win.ini"},
      {"a/b\\c", "c"},
      {"dir/", "файл"},
      {".bashrc", "bashrc"},
      {"...hidden.tar.gz", "hidden.tar.gz"},
      {" . .x", "x"},
      {"name.", "name."},
      {"  spaced  ", "spaced"},
      {".", "файл"},
      {"..", "файл"},
      {"", "файл"},
      {"\x01\x02\x1f", "файл"},
      {"a\tb\nc\rd.txt", "abcd.txt"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"del\x7f.txt", "del.txt"},
      {"c1\xc2\x85.txt", "c1.txt"},              // U+0085, a C1 control
      {"nbsp\xc2\xa0.txt", "nbsp\xc2\xa0.txt"},  // U+00A0 is not a control
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
      {"cut\xd0.txt", "cut\xef\xbf\xbd.txt"},                                  // a lead byte without its continuation
      {"sur\xed\xa0\x80.txt", "sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.txt"},  // a surrogate, three subparts
      {"emoji 🎉.png", "emoji 🎉.png"},
      {"\x1b/..", "файл"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_base_name(c.suggested), c.name) << "'" << c.suggested << "'";
}

// A file manager shows a saved name as it is: a format character in it would make a document look
// like another kind of file ("счёт\u202Efdp.exe" shown as "счётexe.pdf").
TEST(DownloadBaseName, NoFormatCharacterThatHidesWhatTheNameIs) {
  const char* const hidden[] = {
      "\u061C", "\u200E", "\u200F", "\u202A", "\u202B",     "\u202C",     "\u202D", "\u202E",
      "\u2066", "\u2067", "\u2068", "\u2069", "\u200B",     "\u200C",     "\u200D", "\u2060",
      "\u2063", "\uFEFF", "\u00AD", "\u180E", "\U000E0065", "\U000E0001",
  };
  // Copied into a std::string so that + joins it with the literals below.
  for (const std::string c : hidden) {
    // The character has to go before leading dots are stripped, or c + ".bashrc" would come out as
    // the hidden file ".bashrc".
    const struct {
      // Names the row in a failure message, where the character itself cannot be seen.
      std::string where;
      std::string suggested;
      std::string name;
    } cases[] = {
        {"alone", c, "файл"},
        {"with blanks", " " + c + " ", "файл"},
        {"before a leading dot", c + ".bashrc", "bashrc"},
        {"at the start", c + "счёт.pdf", "счёт.pdf"},
        {"before the extension", "счёт" + c + ".pdf", "счёт.pdf"},
        {"after the dot", "счёт." + c + "pdf", "счёт.pdf"},
        {"in the folder part", "a" + c + "/b.txt", "b.txt"},
    };
    for (const auto& k : cases) EXPECT_EQ(download_base_name(k.suggested), k.name) << k.where << ": " << k.suggested;
  }
  // Without the override the letters show in their stored order, so the real ending .exe is
  // visible.
  EXPECT_EQ(download_base_name("счёт\u202Efdp.exe"), "счётfdp.exe");
  EXPECT_EQ(download_base_name("   "), "файл");
  EXPECT_EQ(download_base_name("nbsp\u00A0hair\u200A.txt"), "nbsp\u00A0hair\u200A.txt");
}

// Attempt 0 leaves the base as it is. Later ones go before the last dot only, even when nothing
// follows it. The last two rows bound the extension's length: 14 bytes after the dot still count,
// 26 do not.
TEST(NumberedDownloadName, TheNumberGoesBeforeTheExtension) {
  const struct {
    std::string base;
    unsigned attempt;
    std::string name;
  } cases[] = {
      {"отчёт.pdf", 0, "отчёт.pdf"},
      {"отчёт.pdf", 1, "отчёт (1).pdf"},
      {"отчёт.pdf", 12, "отчёт (12).pdf"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"README", 2, "README (2)"},
      {"name.", 1, "name (1)."},
      {"файл", 1, "файл (1)"},
      {"a.averyveryverylongextension", 1, "a.averyveryverylongextension (1)"},  // not an extension
      {"a.sixteen_bytes_", 1, "a (1).sixteen_bytes_"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numbered_download_name(c.base, c.attempt), c.name) << c.base << " " << c.attempt;
}

TEST(NumberedDownloadName, ALongNameIsShortenedAtACharacterBoundary) {
  // 200 two-byte letters: 400 bytes, more than a file name may hold.
  std::string long_stem;
  for (int i = 0; i < 200; ++i) long_stem += "я";
  // The limit holds for attempt 0 too. The suffixes take 0, 4 and 6 bytes, and the stem gives way
  // for them, never the number or ".pdf".
  for (const unsigned attempt : {0u, 1u, 123u}) {
    const std::string name = numbered_download_name(long_stem + ".pdf", attempt);
    EXPECT_LE(name.size(), download_name_max) << attempt;
    EXPECT_GE(name.size(), download_name_max - 1) << attempt;  // at most one byte lost to the boundary
    EXPECT_TRUE(name.ends_with(attempt == 0 ? "я.pdf" : " (" + std::to_string(attempt) + ").pdf")) << name;
    // The cleaning turns invalid UTF-8 into U+FFFD, so half a letter would come back changed.
    EXPECT_EQ(download_base_name(name), name) << "the cut left a broken character";
  }
  // One-byte letters make the sum exact: a name at the limit is not cut, and " (1)" costs four of
  // them.
  const std::string exact(download_name_max, 'x');
  EXPECT_EQ(numbered_download_name(exact, 0), exact);
  EXPECT_EQ(numbered_download_name(exact, 1), std::string(download_name_max - 4, 'x') + " (1)");
}

}  // namespace
}  // namespace korvenna::shell
