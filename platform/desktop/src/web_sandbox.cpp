#include "korvenna/desktop/web_sandbox.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

SandboxProbe::SandboxProbe(const SandboxTools& tools) : bwrap_(tools.bwrap) {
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
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(err_fd_, buffer, sizeof buffer);
    if (got > 0 && said.size() < 4096) said.append(buffer, static_cast<std::size_t>(got));
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  ::close(err_fd_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    said = first_line(std::move(said));
    reason_ = bwrap_ + " не создаёт пространства имён" + (said.empty() ? std::string() : ": " + said);
  }
  return reason_;
}

std::optional<std::string> sandbox_unavailable(const SandboxTools& tools) {
  SandboxProbe probe(tools);
  return probe.result();
}

std::string sandbox_fallback_line(const std::string& reason) {
  return "[desktop] песочница веб-процессов недоступна (" + reason + "): страница работает без неё";
}

}  // namespace korvenna::desktop
