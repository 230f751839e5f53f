// The real program as a process: what it writes to standard error and how it ends, before any
// window can exist. ProcessRun with no display at all, so a run that got past the update-helper branch
// can only end with the start-up failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvenna/shell/shell_main.hpp"

extern char** environ;

namespace korvenna::shell {
namespace {

struct ProcessRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard error, split at line feeds
  std::string out;                 // standard output
};

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// This process's environment without the display variables.
std::vector<std::string> environment_without_display() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    env.push_back(entry);
  }
  return env;
}

// The strings as the null-ended pointer array posix_spawn takes; they must outlive it.
std::vector<char*> c_array(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& x : strings) out.push_back(x.data());
  out.push_back(nullptr);
  return out;
}

// Standard error split at line feeds; a last line without one is marked as such when `mark_open`.
std::vector<std::string> lines_of(const std::string& err, bool mark_open) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < err.size()) {
    const auto end = err.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(err.substr(start) + (mark_open ? "<no line feed>" : ""));
      break;
    }
    lines.push_back(err.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs the program with argv exactly as given (argv[0] included) and no display variables.
ProcessRun run_program(std::vector<std::string> argv) {
  std::vector<std::string> env = environment_without_display();
  std::vector<char*> cargv = c_array(argv), cenv = c_array(env);

  int err_pipe[2], out_pipe[2];
  EXPECT_EQ(::pipe(err_pipe), 0);
  EXPECT_EQ(::pipe(out_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, KORVENNA_PROGRAM, &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  ::close(out_pipe[1]);
  ProcessRun run;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << KORVENNA_PROGRAM;
    return run;
  }
  const std::string err = read_all(err_pipe[0]);
  run.out = read_all(out_pipe[0]);
  ::close(err_pipe[0]);
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  run.lines = lines_of(err, true);
  return run;
}

const std::string banner_1 = "══════════ Корвенна client — старт ══════════";
const std::string banner_2 =
    "[net] ПРОД-режим: " KORVENNA_EXPECTED_HOST_PORT " (TLS-маскировка поверх ГОСТ, пробивка DPI)";
const std::string no_display =
    "ошибка запуска оболочки «Корвенна» (GTK/WebKitGTK): cannot open a display (DISPLAY=unset)";

TEST(ProgramStart, BannerConstantsAreTheProgramsOwn) {
  EXPECT_EQ(banner_line_1, banner_1);
  EXPECT_EQ(banner_line_2(), banner_2);
}

struct Case {
  const char* what;
  std::vector<std::string> argv;  // argv[0] first
  int exit_code;
  std::vector<std::string> lines;
};

TEST(ProgramStart, ExitCodesAndStandardError) {
  const std::string prog = KORVENNA_PROGRAM;
  const Case cases[] = {
      {"normal start without a display", {prog}, 101, {banner_1, banner_2, no_display}},
      {"the automation switch changes nothing before the window",
       {prog, "--automation"},
       101,
       {banner_1, banner_2, no_display}},
      {"--update-from as the last argument is a normal start",
       {prog, "x", "--update-from"},
       101,
       {banner_1, banner_2, no_display}},
      {"case matters", {prog, "--Update-From", "x"}, 101, {banner_1, banner_2, no_display}},
      {"--update-from=x is not the option", {prog, "--update-from=x"}, 101, {banner_1, banner_2, no_display}},
      {"a clean-up goes on beside the normal start",
       {prog, "--cleanup-temp", "/nonexistent/korvenna-new"},
       101,
       {banner_1, banner_2, no_display}},
      {"--cleanup-temp as the last argument is a normal start",
       {prog, "--cleanup-temp"},
       101,
       {banner_1, banner_2, no_display}},
  };
  for (const auto& c : cases) {
    const ProcessRun run = run_program(c.argv);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(run.lines, c.lines) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
  }
}

std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A helper run as the program's hand-over starts it: from a starter that ends at once (a shell
// that puts the program in the background and names its pid), with no display, in `folder`. This
// process adopts the orphans, so the helper's exit code can be seen; standard error is read until
// the helper and the program it restarted have both closed it.
ProcessRun run_helper(const std::vector<std::string>& argv, const std::string& folder) {
  EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::vector<std::string> full{"/bin/sh", "-c", R"(cd "$0" && KORVENNA_UPDATE_STARTER=$$ "$@" & echo $!)", folder};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<std::string> env = environment_without_display();
  std::vector<char*> cargv = c_array(full), cenv = c_array(env);
  int err_pipe[2], out_pipe[2];
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  pid_t shell = 0;
  const int rc = ::posix_spawn(&shell, "/bin/sh", &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  ::close(out_pipe[1]);
  ProcessRun run;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start /bin/sh";
    return run;
  }
  const std::string helper_pid = read_all(out_pipe[0]);
  const std::string err = read_all(err_pipe[0]);
  ::close(err_pipe[0]);
  ::close(out_pipe[0]);
  const pid_t helper = static_cast<pid_t>(std::stol(helper_pid));
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0) break;
    if (ended == helper) run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  run.lines = lines_of(err, false);
  return run;
}

// The helper writes nothing and ends with 0; what standard error shows comes from the program it
// restarted, which starts normally (and, with no display, ends with the start-up failure). Its
// clean-up is handed this test build's program, which lies outside the update folder: it stays.
TEST(ProgramStart, HelperRunReplacesTheTargetAndRestartsItSilently) {
  const std::string prog = KORVENNA_PROGRAM;
  const std::string program_bytes = content_of(prog);
  ASSERT_GT(program_bytes.size(), 100000u);
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after the program; "<target>" stands for the target
    std::string target;             // relative to the run's folder
  };
  const Case cases[] = {
      {"update helper run", {"--update-from", "<target>"}, "install/korvenna"},
      {"its target is taken whatever it holds", {"--update-from", "--cleanup-temp", "/tmp/x"}, "--cleanup-temp"},
      {"with both options only the helper runs",
       {"--cleanup-temp", "/tmp/x", "--update-from", "<target>"},
       "install/korvenna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char pattern[] = "/tmp/korvenna-process-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    ASSERT_EQ(::mkdir((folder + "/install").c_str(), 0755), 0);
    const std::string target = folder + "/" + c.target;
    std::vector<std::string> argv{prog};
    for (const auto& a : c.args) argv.push_back(a == "<target>" ? target : a);

    const ProcessRun run = run_helper(argv, folder);

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{banner_1, banner_2, no_display}));
    EXPECT_EQ(content_of(target), program_bytes);
    const std::string log = content_of(target.substr(0, target.rfind('/')) + "/korvenna-update.log");
    EXPECT_NE(log.find("] helper старт, target=" + (c.target == "--cleanup-temp" ? c.target : target) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] перезапуск target OK\n"), std::string::npos) << log;
    EXPECT_EQ(content_of(prog).size(), program_bytes.size());  // the helper's own file is not ours to clean
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace korvenna::shell
