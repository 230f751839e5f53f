#include "korvenna/desktop/web_sandbox.hpp"

#include <glib.h>

namespace korvenna::desktop {

namespace {

bool executable(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE) && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

// The first line of a program's error output, trimmed, for the reason.
std::string first_line(const gchar* text) {
  std::string line = text ? text : "";
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> sandbox_unavailable(const SandboxTools& tools) {
  if (!executable(tools.bwrap)) return "нет " + tools.bwrap;
  if (!executable(tools.dbus_proxy)) return "нет " + tools.dbus_proxy;
  // The namespaces of WebKit's web process: user (where one is needed), pid, network, IPC, UTS.
  gchar* argv[] = {const_cast<gchar*>(tools.bwrap.c_str()),
                   const_cast<gchar*>("--unshare-all"),
                   const_cast<gchar*>("--die-with-parent"),
                   const_cast<gchar*>("--ro-bind"),
                   const_cast<gchar*>("/"),
                   const_cast<gchar*>("/"),
                   const_cast<gchar*>("/bin/true"),
                   nullptr};
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &err,
                                    &status, &error);
  std::optional<std::string> reason;
  if (!ran) {
    reason = tools.bwrap + " не запускается: " + (error ? error->message : "неизвестная ошибка");
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    const std::string said = first_line(err);
    reason = tools.bwrap + " не создаёт пространства имён" + (said.empty() ? std::string() : ": " + said);
  }
  g_clear_error(&error);
  g_free(err);
  return reason;
}

std::string sandbox_fallback_line(const std::string& reason) {
  return "[desktop] песочница веб-процессов недоступна (" + reason + "): страница работает без неё";
}

}  // namespace korvenna::desktop
