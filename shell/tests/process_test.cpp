// The real program as a process: what it writes to standard error and how it ends, before any
// window can exist. ProcessRun with no display at all, so a run that got past the update-helper branch
// can only end with the start-up failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs the program with argv exactly as given (argv[0] included) and no display variables.
ProcessRun run_program(std::vector<std::string> argv) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    env.push_back(entry);
  }
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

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
  std::size_t start = 0;
  while (start < err.size()) {
    const auto end = err.find('\n', start);
    if (end == std::string::npos) {
      run.lines.push_back(err.substr(start) + "<no line feed>");
      break;
    }
    run.lines.push_back(err.substr(start, end - start));
    start = end + 1;
  }
  return run;
}

const std::string banner_1 = "══════════ Корвенна client — старт ══════════";
const std::string banner_2 =
    "[net] ПРОД-режим: " KORVENNA_EXPECTED_HOST_PORT " (TLS-маскировка поверх ГОСТ, пробивка DPI)";
const std::string no_display =
    "ошибка запуска оболочки «Корвенна» (GTK/WebKitGTK): cannot open a display (DISPLAY=unset)";
const std::string helper = "--update-from: the update helper is not part of this build; nothing was replaced";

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
      {"update helper run", {prog, "--update-from", "/opt/k/korvenna"}, 0, {helper}},
      {"its target is taken whatever it holds", {prog, "--update-from", "--cleanup-temp", "/tmp/x"}, 0, {helper}},
      {"with both options only the helper runs", {prog, "--cleanup-temp", "/tmp/x", "--update-from", ""}, 0, {helper}},
      {"the program's own path takes part in the scan", {"--update-from", "/opt/k/korvenna"}, 0, {helper}},
      {"--update-from as the last argument is a normal start",
       {prog, "x", "--update-from"},
       101,
       {banner_1, banner_2, no_display}},
      {"case matters", {prog, "--Update-From", "x"}, 101, {banner_1, banner_2, no_display}},
      {"--update-from=x is not the option", {prog, "--update-from=x"}, 101, {banner_1, banner_2, no_display}},
  };
  for (const auto& c : cases) {
    const ProcessRun run = run_program(c.argv);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(run.lines, c.lines) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
  }
}

TEST(ProgramStart, UpdateHelperTargetScan) {
  using V = std::vector<std::string>;
  EXPECT_EQ(update_helper_target(V{"p"}), std::nullopt);
  EXPECT_EQ(update_helper_target(V{"p", "--update-from"}), std::nullopt);
  EXPECT_EQ(update_helper_target(V{"p", "--update-from", "a", "--update-from", "b"}), "a");
  EXPECT_EQ(update_helper_target(V{"p", "--update-from", ""}), "");
  EXPECT_EQ(update_helper_target(V{}), std::nullopt);
}

}  // namespace
}  // namespace korvenna::shell
