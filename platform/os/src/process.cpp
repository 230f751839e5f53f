/*
 * Starts programs in a session of their own and watches for the end of a parent or another
 * process. spawn_detached builds argument and environment arrays that point into local strings, so
 * those strings must live until posix_spawn returns. A ProcessWatch owns a pidfd where the kernel
 * gives one and otherwise asks by pid. wait_for_end can fall from the first way to the second, and
 * an end once seen stays recorded.
 */
#include "korvenna/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace korvenna::os {
namespace {

// Through the system call itself: glibc 2.36's <sys/pidfd.h> declares the wrapper without C
// linkage, so C++ cannot link against it.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

std::expected<pid_t, OsError> spawn_detached(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& extra_environment) {
  std::string program_text = program.string();
  std::vector<std::string> owned = arguments;
  std::vector<char*> argv;
  argv.reserve(owned.size() + 2);
  argv.push_back(program_text.data());
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Extra entries go first, then the inherited ones they do not replace. This vector must not grow
  // once pointers into its strings are taken.
  std::vector<std::string> environment = extra_environment;
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  for (char** inherited = environ; *inherited != nullptr; ++inherited) {
    const std::string_view entry(*inherited);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& extra : environment) {
      // "PATH=/x" replaces an inherited "PATH=/bin", while "PATHS=1" does not, because the
      // character right after the name must be '='.
      replaced = replaced || (extra.size() > name.size() && extra.starts_with(name) && extra[name.size()] == '=');
    }
    if (!replaced) envp.push_back(*inherited);
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    return std::unexpected(OsError::from_code(rc));
  }
  posix_spawnattr_t attributes;
  if (const int rc = posix_spawnattr_init(&attributes); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(OsError::from_code(rc));
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Descriptor 0 becomes /dev/null; 1 and 2 stay as inherited. After a failure the rc == 0 checks
  // skip the remaining steps, so the first error code reaches the caller.
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Every descriptor from 3 up goes, whether or not whoever opened it asked for close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Blocked and ignored signals survive an exec, so the mask is emptied and the dispositions go
  // back to default.
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &all);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return std::unexpected(OsError::from_code(rc));
  }
  return pid;
}

ProcessWatch ProcessWatch::parent(pid_t starter) {
  // A pid handed in by the starter catches a parent that ended before this call, which getppid
  // alone would miss.
  const pid_t parent = starter > 0 ? starter : ::getppid();
  const int pidfd = open_pidfd(parent);
  // Asked again once the descriptor is held: if the parent ended in between, the descriptor may
  // name whoever took its pid, and we have been handed to a reaper already.
  if (::getppid() != parent) {
    if (pidfd >= 0) ::close(pidfd);
    return ProcessWatch(parent, -1, true, true);
  }
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return ProcessWatch(parent, pidfd, true, false);
}

// ESRCH means nothing has this pid, so the watch starts as ended. Other failures leave pidfd_ at
// -1, and wait_for_end asks by pid instead.
ProcessWatch ProcessWatch::of(pid_t pid) {
  const int pidfd = open_pidfd(pid);
  if (pidfd < 0 && errno == ESRCH) {
    return ProcessWatch(pid, -1, false, true);
  }
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return ProcessWatch(pid, pidfd, false, false);
}

// The source is left with -1, so its destructor does not close the descriptor that moved.
ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept
    : pid_(other.pid_), pidfd_(std::exchange(other.pidfd_, -1)), parent_(other.parent_), ended_(other.ended_) {}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = std::exchange(other.pidfd_, -1);
    parent_ = other.parent_;
    ended_ = other.ended_;
  }
  return *this;
}

ProcessWatch::~ProcessWatch() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

// A zero timeout still makes one check before giving up.
bool ProcessWatch::wait_for_end(std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  while (!ended_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (pidfd_ >= 0) {
      // A process descriptor turns readable when its process ends.
      pollfd entry{pidfd_, POLLIN, 0};
      // A negative timeout would make poll wait without limit, so a passed deadline becomes 0.
      const int n = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (n > 0) {
        ended_ = true;
      } else if (n == 0) {
        return false;
      } else if (errno != EINTR) {
        // The descriptor cannot be waited on: fall back to asking.
        ::close(std::exchange(pidfd_, -1));
      }
      // After EINTR the loop comes back with the remaining time computed anew, so signals do not
      // stretch the wait.
      continue;
    }
    // A parent's end shows as a changed getppid, which a reused pid cannot hide. For other
    // processes only ESRCH counts: EPERM means the process is there.
    ended_ = parent_ ? ::getppid() != pid_ : (::kill(pid_, 0) != 0 && errno == ESRCH);
    if (ended_) break;
    if (left.count() <= 0) return false;
    // With 120 ms left the naps are about 50, 50 and 20 ms, so the deadline is not slept past by a
    // whole nap.
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
  }
  return true;
}

}  // namespace korvenna::os
