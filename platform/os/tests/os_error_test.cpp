#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>

#include "korvenna/os/error.hpp"

namespace korvenna::os {
namespace {

// The tests read the C library's English messages: the process runs in the "C" locale unless
// something calls setlocale, and nothing here does.
TEST(OsErrorTest, DisplayIsTheSystemMessageAndTheCode) {
  ASSERT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
  struct Case {
    int code;
    const char* display;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {EEXIST, "File exists (os error 17)"},
      {ENOTDIR, "Not a directory (os error 20)"},
      {EISDIR, "Is a directory (os error 21)"},
      {ENOSPC, "No space left on device (os error 28)"},
      {0, "Success (os error 0)"},
      // Codes the C library has no message for still get one, and keep their number.
      {4242, "Unknown error 4242 (os error 4242)"},
      {-7, "Unknown error -7 (os error -7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const OsError error = OsError::from_code(c.code);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.display(), c.display);
  }
}

TEST(OsErrorTest, TrailingLineBreaksOfTheMessageAreRemoved) {
  struct Case {
    const char* message;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"Access is denied.\r\n", 5, "Access is denied. (os error 5)"},
      {"two lines\n\n", 1, "two lines (os error 1)"},
      {"bare carriage return\r", 2, "bare carriage return (os error 2)"},
      {"no break", 3, "no break (os error 3)"},
      // Only trailing breaks go: the inside of the message and other trailing blanks stay.
      {"inner\nbreak \n", 4, "inner\nbreak  (os error 4)"},
      {"\n", 6, " (os error 6)"},
      {"", 7, " (os error 7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(os_error_text(c.message, c.code), c.text);
    EXPECT_EQ((OsError{c.code, c.message}.display()), c.text);
  }
}

TEST(OsErrorTest, LastTakesErrnoAsItIsNow) {
  errno = EROFS;
  const OsError error = OsError::last();
  EXPECT_EQ(error.code, EROFS);
  EXPECT_EQ(error.display(), "Read-only file system (os error 30)");
  EXPECT_EQ(system_message(EROFS), "Read-only file system");
}

}  // namespace
}  // namespace korvenna::os
