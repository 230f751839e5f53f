/*
 * Starts real processes and checks what they inherit, how a failed start is reported and how the
 * end of a process is noticed. The spawn tests run a probe program that writes its own state to a
 * report file; the test waits for it to exit, then picks facts from the report by line prefix. The
 * watch tests take a watch on a live or uncollected process first and collect its exit status
 * afterwards. Spawned processes are children of the test, which is why waitpid works on them.
 */
#include "korvenna/os/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "korvenna/os/testing/temp_dir.hpp"

namespace korvenna::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// A file that cannot be opened gives no lines, so a missing report shows up as a failed
// comparison. The newline at the end adds no empty line.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Collects the process, so it works once per pid; a second call gives -1. Death by a signal is
// moved above the range of exit codes: SIGKILL, which is 9, gives 1009.
int exit_code_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Keeps the lines that begin with the prefix, in order, and cuts it off: "fd 0 /dev/null" with "fd
// 0 " gives "/dev/null". A line that is only the prefix gives an empty string, which is how an
// empty argument is seen.
std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

// The child keeps nothing of ours: a descriptor opened without close-on-exec, both ends of a pipe
// and a blocked, ignored signal stay behind; it leads a session of its own and reads /dev/null.
TEST(SpawnDetachedTest, ChildGetsItsOwnSessionAndNoneOfOurDescriptors) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const fs::path report = dir.path() / "report";
  const int leaked = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // no O_CLOEXEC on purpose
  // Numbers 0 to 2 are expected in the child anyway, so a leak could only be told apart from 3
  // upwards.
  ASSERT_GE(leaked, 3);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // Despite its name the set holds SIGUSR1. A blocked signal and an ignored one both survive exec,
  // so the child has them reset only if the spawn code does it.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGUSR1);
  sigset_t old_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);

  // The spawn has to happen while the descriptors are open and the signals are changed. Its result
  // is checked only after everything is put back, because a failed ASSERT returns at once and
  // would leave the test process altered.
  auto pid = spawn_detached(KORVENNA_SPAWN_PROBE, {report.string(), "two words", ""});

  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(leaked);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  ASSERT_TRUE(pid) << pid.error().display();
  // Waiting for the exit also guarantees that the report is complete before it is read.
  ASSERT_EQ(exit_code_of(*pid), 0);

  const auto lines = lines_of(report);
  // The first argument is the program path itself, and the empty last one must arrive as an
  // argument of its own.
  EXPECT_EQ(with_prefix(lines, "arg "),
            (std::vector<std::string>{KORVENNA_SPAWN_PROBE, report.string(), "two words", ""}));
  EXPECT_EQ(with_prefix(lines, "session-leader "), std::vector<std::string>{"yes"});
  std::vector<std::string> numbers;
  // Cuts "0 /dev/null" down to "0". The probe leaves out the descriptor it lists the folder with,
  // so exactly three remain.
  for (const auto& fd : with_prefix(lines, "fd ")) numbers.push_back(fd.substr(0, fd.find(' ')));
  EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2"})) << ::testing::PrintToString(lines);
  EXPECT_EQ(with_prefix(lines, "fd 0 "), std::vector<std::string>{"/dev/null"});
  EXPECT_EQ(with_prefix(lines, "sigpipe "), std::vector<std::string>{"default"});
  EXPECT_EQ(with_prefix(lines, "blocked "), std::vector<std::string>{"0"});
  EXPECT_EQ(with_prefix(lines, "value "), std::vector<std::string>{"<unset>"});
}

// Names are compared whole, up to the equals sign. An empty value is still a value: the probe then
// reports "" and not "<unset>".
TEST(SpawnDetachedTest, ExtraEnvironmentReplacesOurVariableOfThatName) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const fs::path report = dir.path() / "report";
  testing::ScopedEnv ours("KORVENNA_PROBE_VALUE", "ours");
  struct Case {
    std::vector<std::string> extra;
    const char* seen;
  };
  const Case cases[] = {
      {{}, "ours"},
      {{"KORVENNA_PROBE_VALUE=given"}, "given"},
      {{"KORVENNA_PROBE_VALUE="}, ""},
      {{"KORVENNA_PROBE_VALUE_LONGER=x"}, "ours"},  // another variable, though its name starts alike
  };
  for (const auto& c : cases) {
    // The probe truncates the report when it opens it, so each case reads only its own lines from
    // the shared path.
    auto pid = spawn_detached(KORVENNA_SPAWN_PROBE, {report.string()}, c.extra);
    ASSERT_TRUE(pid);
    ASSERT_EQ(exit_code_of(*pid), 0);
    EXPECT_EQ(with_prefix(lines_of(report), "value "), std::vector<std::string>{c.seen})
        << ::testing::PrintToString(c.extra);
  }
}

// The exec failure has to come back to the caller as an error in place of a pid, with the errno
// value of exec kept as its code.
TEST(SpawnDetachedTest, ProgramThatCannotRunFailsWithTheExecError) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const fs::path not_a_program = dir.path() / "text";
  // The temporary stream closes at the end of the statement, so the text is on file and no writer
  // is open when exec tries it. With the execute bit set below, only the format is left to fail.
  std::ofstream(not_a_program) << "just text\n";
  ASSERT_EQ(::chmod(not_a_program.c_str(), 0755), 0);
  const fs::path not_executable = dir.path() / "plain";
  std::ofstream(not_executable) << "x";
  struct Case {
    const char* what;
    fs::path program;
    int error;
  };
  const Case cases[] = {
      {"missing", dir.path() / "missing", ENOENT},
      {"a folder", dir.path(), EACCES},
      {"no program format", not_a_program, ENOEXEC},
  };
  for (const auto& c : cases) {
    auto pid = spawn_detached(c.program, {});
    ASSERT_FALSE(pid) << c.what;
    EXPECT_EQ(pid.error().code, c.error) << c.what << ": " << pid.error().display();
  }
  if (::geteuid() != 0) {
    // The superuser may run anything with an execute bit, but this file has none.
    auto pid = spawn_detached(not_executable, {});
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().code, EACCES);
  }
}

TEST(ProcessWatchTest, TellsAnEndedProcessFromARunningOne) {
  auto quick = spawn_detached("/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(quick);
  // The watch is taken before waitpid: until the process is collected its pid cannot go to another
  // one, even if it has already exited.
  ProcessWatch quick_watch = ProcessWatch::of(*quick);
  // The end must be seen while the exit status is still uncollected.
  EXPECT_TRUE(quick_watch.wait_for_end(60s));
  EXPECT_EQ(exit_code_of(*quick), 0);

  auto slow = spawn_detached("/bin/sleep", {"60"});
  ASSERT_TRUE(slow);
  ProcessWatch slow_watch = ProcessWatch::of(*slow);
  // The process sleeps for 60 seconds, so a wait of 20 ms runs out and answers false.
  EXPECT_FALSE(slow_watch.wait_for_end(20ms));
  ASSERT_EQ(::kill(*slow, SIGKILL), 0);
  EXPECT_TRUE(slow_watch.wait_for_end(60s));
  EXPECT_EQ(exit_code_of(*slow), 1000 + SIGKILL);
  // Once ended, it stays ended, whatever took its pid since.
  EXPECT_TRUE(slow_watch.wait_for_end(0ms));
}

// The parent watch of a process whose parent ends: a child forks a grandchild that watches its
// parent (the child), the child ends, and the grandchild reports what it saw.
TEST(ProcessWatchTest, ParentThatEndsIsSeenToEnd) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // The child is still blocked in its read here, so the watch is taken on a living parent and
      // not on whatever process adopts the grandchild.
      ProcessWatch parent = ProcessWatch::parent();
      const bool running = !parent.wait_for_end(0ms);
      (void)!::write(report[1], running ? "r" : "e", 1);
      const bool ended = parent.wait_for_end(60s);  // the child ends once it has read the first byte
      (void)!::write(report[1], ended ? "E" : "R", 1);
      ::_exit(0);
    }
    // Stays 0 if nothing is read, which makes the child exit with 3 instead of 0.
    char seen = 0;
    (void)!::read(report[0], &seen, 1);
    ::_exit(grandchild > 0 && seen == 'r' ? 0 : 3);
  }
  ::close(report[1]);
  // The child must be collected before this process reads: both read from the same pipe, and an
  // earlier read here could take the byte the child waits for.
  EXPECT_EQ(exit_code_of(child), 0);
  char verdict = 0;
  // This process has closed its write end, so if the grandchild dies silently the read returns 0
  // and the assertion fails instead of hanging.
  ASSERT_EQ(::read(report[0], &verdict, 1), 1);
  ::close(report[0]);
  EXPECT_EQ(verdict, 'E');
}

}  // namespace
}  // namespace korvenna::os
