// Started by the spawn tests: writes what it was given to the report file named by its first
// argument, one fact a line: "arg <text>" per argument, "session-leader <yes|no>", "fd <n>
// <what it is>" per open descriptor, "value <$KORVENNA_PROBE_VALUE>", "sigpipe <default|other>"
// and "blocked <count>".
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string report;
  for (int i = 0; i < argc; ++i) report += std::string("arg ") + argv[i] + "\n";
  report += std::string("session-leader ") + (::getsid(0) == ::getpid() ? "yes" : "no") + "\n";
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || std::stoi(name) == ::dirfd(fds)) continue;
      char target[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
      report += "fd " + name + " " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
    }
    ::closedir(fds);
  }
  const char* value = std::getenv("KORVENNA_PROBE_VALUE");
  report += std::string("value ") + (value != nullptr ? value : "<unset>") + "\n";
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  report += std::string("sigpipe ") + (pipe_action.sa_handler == SIG_DFL ? "default" : "other") + "\n";
  sigset_t blocked;
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  int count = 0;
  for (int s = 1; s < NSIG; ++s) count += ::sigismember(&blocked, s) == 1 ? 1 : 0;
  report += "blocked " + std::to_string(count) + "\n";
  const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return 3;
  const ssize_t written = ::write(out, report.data(), report.size());
  ::close(out);
  return written == static_cast<ssize_t>(report.size()) ? 0 : 4;
}
