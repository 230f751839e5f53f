#pragma once
// WebKit's bubblewrap sandbox for the web processes, which decode the page's pictures, audio and
// video from the server and from other users. WebKit starts each web process through
// /usr/bin/bwrap (namespaces of its own, the file system read-only but for the user's cache and
// the folders added to it) and gives it the session bus through /usr/bin/xdg-dbus-proxy; both
// paths are WebKit's, fixed when it was built. Where either is missing, or bubblewrap cannot make
// its namespaces (no user namespaces for an ordinary user), WebKit would fail every web process,
// and the window would stay blank: the application then starts its web processes without the
// sandbox and says why in one console line (Application::create).

#include <optional>
#include <string>

namespace korvenna::desktop {

struct SandboxTools {
  std::string bwrap = "/usr/bin/bwrap";
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
};

// Why the sandbox cannot start on this machine (the console line's Russian reason), or nothing
// when it can: both programs are there and bubblewrap runs /bin/true in the namespaces WebKit asks
// for. Blocks for that one run (a few milliseconds).
[[nodiscard]] std::optional<std::string> sandbox_unavailable(const SandboxTools& tools = {});

// The console line for a start without the sandbox.
[[nodiscard]] std::string sandbox_fallback_line(const std::string& reason);

}  // namespace korvenna::desktop
