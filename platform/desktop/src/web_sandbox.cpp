#include "korvenna/desktop/web_sandbox.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

namespace korvenna::desktop {

namespace {

bool executable(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE) && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

// The first line of a program's error output, trimmed, for the reason.
std::string first_line(std::string line) {
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// The bound as the reason names it: whole seconds where it is one, else milliseconds.
std::string bound_text(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " с";
  return std::to_string(bound.count()) + " мс";
}

// Appends what is there to read of the program's error output, without waiting; false once the
// pipe has ended (or failed), which closes it.
bool read_available(int& fd, std::string& said) {
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      if (said.size() < 4096) said.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    ::close(fd);
    fd = -1;
    return false;
  }
}

}  // namespace

SandboxProbe::SandboxProbe(const SandboxTools& tools, std::chrono::milliseconds bound)
    : bwrap_(tools.bwrap), bound_(bound), deadline_(std::chrono::steady_clock::now() + bound) {
  if (!executable(tools.bwrap)) {
    reason_ = "нет " + tools.bwrap;
    done_ = true;
    return;
  }
  if (!executable(tools.dbus_proxy)) {
    reason_ = "нет " + tools.dbus_proxy;
    done_ = true;
    return;
  }
  // The namespaces of WebKit's web process: user (where one is needed), pid, network, IPC, UTS.
  gchar* argv[] = {const_cast<gchar*>(tools.bwrap.c_str()),
                   const_cast<gchar*>("--unshare-all"),
                   const_cast<gchar*>("--die-with-parent"),
                   const_cast<gchar*>("--ro-bind"),
                   const_cast<gchar*>("/"),
                   const_cast<gchar*>("/"),
                   const_cast<gchar*>("/bin/true"),
                   nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, nullptr, nullptr, &err_fd_,
                                &error)) {
    reason_ = tools.bwrap + " не запускается: " + (error ? error->message : "неизвестная ошибка");
    done_ = true;
  } else {
    pid_ = pid;
  }
  g_clear_error(&error);
}

SandboxProbe::~SandboxProbe() {
  (void)result();  // reaps the child
}

std::optional<std::string> SandboxProbe::result() {
  if (done_) return reason_;
  done_ = true;
  std::string said;
  if (err_fd_ >= 0) ::fcntl(err_fd_, F_SETFL, ::fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
  // The end is awaited on a descriptor of the process where the kernel has them (Linux 5.3), else
  // looked at every 10 ms; either way only until the deadline.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  int status = 0;
  int wait_error = 0;
  bool exited = false;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      exited = true;
      break;
    }
    if (got < 0 && errno != EINTR) {
      wait_error = errno;  // ECHILD where SIGCHLD is ignored: the system reaped it, unseen
      break;
    }
    const auto left = deadline_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (pidfd < 0) wait_ms = std::min<decltype(wait_ms)>(wait_ms, 10);
    pollfd fds[2] = {};
    nfds_t count = 0;
    if (err_fd_ >= 0) fds[count++] = pollfd{err_fd_, POLLIN, 0};
    if (pidfd >= 0) fds[count++] = pollfd{pidfd, POLLIN, 0};
    if (::poll(fds, count, static_cast<int>(wait_ms)) > 0 && err_fd_ >= 0 && fds[0].revents != 0) {
      (void)read_available(err_fd_, said);  // false: the pipe has ended, which the loop no longer watches
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (!exited && wait_error == 0) {
    // Still running at the deadline: it is given up, and ended here so that nothing of it stays.
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reason_ = bwrap_ + " не завершился за " + bound_text(bound_);
  } else if (!exited) {
    reason_ = "нельзя дождаться завершения " + bwrap_ + ": " + g_strerror(wait_error);
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (err_fd_ >= 0) (void)read_available(err_fd_, said);  // what it wrote before it ended
    said = first_line(std::move(said));
    reason_ = bwrap_ + " не создаёт пространства имён" + (said.empty() ? std::string() : ": " + said);
  }
  if (err_fd_ >= 0) ::close(err_fd_);
  err_fd_ = -1;
  return reason_;
}

std::optional<std::string> sandbox_unavailable(const SandboxTools& tools) {
  SandboxProbe probe(tools);
  return probe.result();
}

std::string sandbox_fallback_line(const std::string& reason) {
  return "[desktop] песочница веб-процессов недоступна (" + reason + "): страница работает без неё";
}

std::vector<std::string> make_user_folders(const std::vector<std::string>& folders) {
  std::vector<std::string> lines;
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    errno = 0;
    if (g_mkdir_with_parents(folder.c_str(), 0700) == 0 && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) continue;
    const int error = errno != 0 ? errno : ENOTDIR;
    lines.push_back("[desktop] папка пользователя не создаётся: " + folder + ": " + g_strerror(error));
  }
  return lines;
}

bool folder_resolves(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  const bool found = real != nullptr;
  std::free(real);
  return found;
}

}  // namespace korvenna::desktop
