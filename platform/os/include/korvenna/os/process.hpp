// Starting a program that outlives us, and waiting (bounded) for another process to end.
//
// A detached start is what a self-update needs: the new process must not die with our session,
// must not read our terminal, and must not keep any of our files, sockets or pipes open (a
// listening socket or the write end of a pipe kept alive by a child confuses whoever waits for
// it to close). So the child gets a session of its own, standard input from /dev/null, our
// standard output and error, and no other descriptor; signal dispositions and the signal mask
// are reset to the defaults, so an ignored SIGPIPE of ours does not carry over.
//
//   auto pid = spawn_detached("/opt/app/app", {"--cleanup-temp", "/run/user/1000/app-update/new"});
//   if (!pid) log(pid.error().display());
//
// A program that cannot be run (missing, not executable, on a noexec mount) fails the call with
// the exec's own error; nothing is started then.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "korvenna/os/error.hpp"

namespace korvenna::os {

// Starts `program` with `arguments` (argv[0] is the program path as given), our environment with
// `extra_environment` ("NAME=value" entries, each replacing a variable of that name) and our
// current folder. Nobody waits for the child: it is reaped by whoever inherits it.
[[nodiscard]] std::expected<pid_t, OsError> spawn_detached(const std::filesystem::path& program,
                                                           const std::vector<std::string>& arguments,
                                                           const std::vector<std::string>& extra_environment = {});

// Watches one process so that a later wait can tell whether it has ended. Opened on a process
// that may already have ended, it simply reports that.
class ProcessWatch {
 public:
  // The process that started us, `starter` (as it told us), or, when it did not say (0), whatever
  // our parent is now. Since we are its child, a parent that is no longer `starter` means it has
  // already ended and we were handed to a reaper: that counts as ended at once.
  [[nodiscard]] static ProcessWatch parent(pid_t starter = 0);
  // Any process of ours to see (a child, or one of the same user).
  [[nodiscard]] static ProcessWatch of(pid_t pid);

  ProcessWatch(ProcessWatch&& other) noexcept;
  ProcessWatch& operator=(ProcessWatch&& other) noexcept;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;
  ~ProcessWatch();

  // True once the process has ended, waiting at most `timeout` for it; false when it still runs.
  [[nodiscard]] bool wait_for_end(std::chrono::milliseconds timeout);

 private:
  ProcessWatch(pid_t pid, int pidfd, bool parent, bool ended)
      : pid_(pid), pidfd_(pidfd), parent_(parent), ended_(ended) {}

  pid_t pid_;
  int pidfd_;    // -1 where the kernel has no process descriptors; then the watch polls
  bool parent_;  // polled by asking for our parent, which changes when it ends
  bool ended_;
};

}  // namespace korvenna::os
