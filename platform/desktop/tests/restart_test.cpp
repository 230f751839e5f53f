// What a new start of the program takes over from the one WebKit was about to end: the variables
// and the in-memory files it inherits. (The new start itself is checked in the real program,
// shell/tests/user_start_check.py.)
#include "korvenna/desktop/restart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvenna::desktop {
namespace {

TEST(CarriedOver, BytesGoThroughAnInheritedInMemoryFileAndAreTakenOnce) {
  const std::string bytes = std::string("00000005ключ", 15) + std::string(1 << 20, '\0') + "конец";
  const int fd = carry_bytes(bytes);
  ASSERT_GE(fd, 3);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "closed at any other exec of the program";
  ASSERT_EQ(::setenv("KORVENNA_CARRIED_TEST", std::to_string(fd).c_str(), 1), 0);
  EXPECT_EQ(take_carried_bytes("KORVENNA_CARRIED_TEST"), bytes);
  EXPECT_EQ(std::getenv("KORVENNA_CARRIED_TEST"), nullptr) << "the variable is taken";
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
  EXPECT_EQ(take_carried_bytes("KORVENNA_CARRIED_TEST"), std::nullopt);

  const int empty = carry_bytes("");
  ASSERT_GE(empty, 3);
  ASSERT_EQ(::setenv("KORVENNA_CARRIED_TEST", std::to_string(empty).c_str(), 1), 0);
  EXPECT_EQ(take_carried_bytes("KORVENNA_CARRIED_TEST"), std::string());
}

TEST(CarriedOver, ANumberThatNamesNoInMemoryFileOfOursIsNothing) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string pipe_end = std::to_string(pipe_ends[0]);
  for (const std::string& value : {std::string("0"), std::string("2"), std::string("x"), std::string("7a"),
                                   std::string(""), std::string("999999"), pipe_end}) {
    ASSERT_EQ(::setenv("KORVENNA_CARRIED_TEST", value.c_str(), 1), 0);
    EXPECT_EQ(take_carried_bytes("KORVENNA_CARRIED_TEST"), std::nullopt) << value;
    EXPECT_EQ(std::getenv("KORVENNA_CARRIED_TEST"), nullptr) << value;
  }
  EXPECT_NE(::fcntl(pipe_ends[0], F_GETFD), -1) << "a descriptor that is not ours stays open";
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST(CarriedOver, AVariableIsTakenOnce) {
  ASSERT_EQ(::setenv("KORVENNA_CARRIED_TEST", "1;c5", 1), 0);
  EXPECT_EQ(take_carried("KORVENNA_CARRIED_TEST"), "1;c5");
  EXPECT_EQ(take_carried("KORVENNA_CARRIED_TEST"), std::nullopt);
}

}  // namespace
}  // namespace korvenna::desktop
