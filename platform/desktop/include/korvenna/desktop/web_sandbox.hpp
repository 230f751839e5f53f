#pragma once
// WebKit's bubblewrap sandbox for the web processes, which decode the page's pictures, audio and
// video from the server and from other users. WebKit starts each web process through
// /usr/bin/bwrap (namespaces of its own, the file system read-only but for the user's cache and
// the folders added to it) and gives it the session bus through /usr/bin/xdg-dbus-proxy; both
// paths are WebKit's, fixed when it was built. Where either is missing, or bubblewrap cannot make
// its namespaces (no user namespaces for an ordinary user), WebKit would fail every web process,
// and the window would stay blank: the application then starts its web processes without the
// sandbox and says why in one console line (Application::create).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvenna::desktop {

struct SandboxTools {
  std::string bwrap = "/usr/bin/bwrap";
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
};

// How long bubblewrap is given to run /bin/true, counted from the probe's start: long enough for
// a loaded machine (100 to 400 ms were seen), short enough not to hold up the window.
inline constexpr std::chrono::milliseconds sandbox_probe_bound{5000};

// The try of bubblewrap, started at once and asked for its outcome later, so that it runs beside
// the application's own start.
class SandboxProbe {
 public:
  explicit SandboxProbe(const SandboxTools& tools = {}, std::chrono::milliseconds bound = sandbox_probe_bound);
  ~SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;

  // Why the sandbox cannot start on this machine (the console line's Russian reason), or nothing
  // when it can: both programs are there and bubblewrap itself ends with exit code 0 within the
  // bound after running /bin/true in the namespaces WebKit asks for. Anything else is a reason:
  // another exit code or a signal, a bubblewrap that cannot be waited for (SIGCHLD ignored, so
  // that the system reaps it unseen), and one still running at the bound, which is then killed.
  // Waits for that run the first time, until the bound at most.
  [[nodiscard]] std::optional<std::string> result();

 private:
  std::optional<std::string> reason_;
  bool done_ = false;
  int pid_ = -1;
  int err_fd_ = -1;
  std::string bwrap_;
  std::chrono::milliseconds bound_;
  std::chrono::steady_clock::time_point deadline_;
};

// The same in one call.
[[nodiscard]] std::optional<std::string> sandbox_unavailable(const SandboxTools& tools = {});

// The console line for a start without the sandbox.
[[nodiscard]] std::string sandbox_fallback_line(const std::string& reason);

// The user's folders the program and its web processes work in: the home folder, whose real path
// WebKit compares each folder given to the sandbox with (a home folder that does not exist ends the
// program there, inside WebKit), and the configuration, data and cache folders (XDG_CONFIG_HOME and
// the others, or their places in the home folder), where the program and WebKit keep their files.
// A user started with folders of their own that are not there yet gets them. Each missing folder
// is made with mode 0700, its missing parents too; an existing one is left as it is. Answers one
// console line for each that cannot be made:
//   "[desktop] папка пользователя не создаётся: <folder>: <reason>"
[[nodiscard]] std::vector<std::string> make_user_folders(const std::vector<std::string>& folders);

// Whether `folder` is there to be resolved to a real path, as the sandbox's check of a folder
// given to it needs the home folder to be.
[[nodiscard]] bool folder_resolves(const std::string& folder);

}  // namespace korvenna::desktop
