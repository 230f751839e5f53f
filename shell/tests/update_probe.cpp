// Stands in for the program in the update tests: the same update code with pauses fifty times
// shorter, and a report of how each run was started.
//
// - "--hand-over <new binary>": checks that its own file can be replaced, starts the new binary
//   as the update helper of that file and ends like the program does after an update was
//   accepted, 800 ms later, appending "hand-over ending" to the report just before.
// - "--update-from <target>": the update helper.
// - anything else: appends "run" and one line per fact to $KORVENNA_PROBE_REPORT ("arg <text>"
//   per argument, "session-leader <yes|no>", "stdin <what fd 0 is>", "fds <count>"), then does
//   the normal start's clean-up; with "--cleanup-temp <path>" it waits (at most 5 s) for the
//   clean-up thread and appends "cleanup gone" or "cleanup kept" for that path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "korvenna/shell/update_helper.hpp"

using namespace std::chrono_literals;
using korvenna::shell::UpdateHelperSystem;

namespace {

void append_report(const std::string& text) {
  const char* report = std::getenv("KORVENNA_PROBE_REPORT");
  if (report == nullptr) return;
  const int fd = ::open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string how_started(const std::vector<std::string>& args) {
  std::string report = "run\n";
  for (const auto& a : args) report += "arg " + a + "\n";
  report += std::string("session-leader ") + (::getsid(0) == ::getpid() ? "yes" : "no") + "\n";
  char stdin_target[4096];
  const ssize_t n = ::readlink("/proc/self/fd/0", stdin_target, sizeof stdin_target - 1);
  report += "stdin " + std::string(stdin_target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
  int fds = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) fds += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
    --fds;  // the listing's own descriptor
  }
  report += "fds " + std::to_string(fds) + "\n";
  return report;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  UpdateHelperSystem system = UpdateHelperSystem::real();
  system.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause / 50); };

  if (args.size() == 3 && args[1] == "--hand-over") {
    auto target = korvenna::shell::update_target();
    if (!target) {
      std::fprintf(stderr, "%s\n", target.error().c_str());
      return 3;
    }
    auto started = korvenna::shell::start_update_helper(args[2], *target);
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      return 3;
    }
    // The program's own pause, not a shortened one: the helper's shortened waits end long before
    // it, so only its wait for this process keeps it from copying early.
    std::this_thread::sleep_for(800ms);
    append_report("hand-over ending\n");
    korvenna::shell::exit_after_hand_over();
  }

  const bool helper_run = korvenna::shell::update_helper_target(args).has_value();
  if (!helper_run) append_report(how_started(args));
  if (korvenna::shell::run_update_helper(args, system)) return 0;
  if (auto path = korvenna::shell::cleanup_temp_target(args)) {
    struct stat st {};
    bool gone = false;
    for (auto waited = 0ms; waited < 5000ms && !gone; waited += 10ms) {
      gone = ::lstat(path->c_str(), &st) != 0;
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    append_report(gone ? "cleanup gone\n" : "cleanup kept\n");
  }
  return 0;
}
