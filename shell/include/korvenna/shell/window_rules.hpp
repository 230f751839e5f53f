#pragma once
// The decisions behind the window, the tray and the permission hook, apart from GTK and WebKit so
// that each can be checked as a table:
//
//   tray_menu_action("quit")           -> TrayMenuAction::Quit
//   icon_event_shows_window(event)     -> true only for the left button's release
//   close_action(tray.shown())         -> Hide with a tray to come back from, else Minimise
//   decide_permission(kind, page_uri)  -> Allow only for microphone or camera of our own page
//   resize_edge(pointer)               -> the edge a press there resizes from, none for the page
//   recovery.on_end(now, end)          -> Reload, or GiveUp at the third end within a minute
//   page_failure_text(recovery.ends()) -> the window's own text once it has given up

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/desktop/http.hpp"
#include "korvenna/desktop/permission.hpp"
#include "korvenna/desktop/tray.hpp"
#include "korvenna/desktop/web_process.hpp"
#include "korvenna/desktop/window_edge.hpp"

namespace korvenna::shell {

// The tray menu's items, by identifier.
inline constexpr std::string_view tray_item_show = "show";
inline constexpr std::string_view tray_item_quit = "quit";

enum class TrayMenuAction : std::uint8_t { ShowWindow, Quit, Nothing };
// The identifier compared whole and case-sensitively; anything else does nothing.
[[nodiscard]] TrayMenuAction tray_menu_action(std::string_view item_id);

[[nodiscard]] bool icon_event_shows_window(const desktop::TrayIconEvent& event);

// The tray's "Выход" while the user's content may not have reached the server: `under_way` sends
// and uploads still waiting for their answer (the command layer's count), `unsent` content the page
// keeps without knowing whether it arrived (its sends without an answer). Then the window is shown
// and this is asked, "Подождать" first (the default: nothing is lost by a key pressed by mistake);
// "Выйти всё равно" quits. Nothing of the kind: none, and the program ends at once.
struct QuitQuestion {
  std::string title;
  std::string text;
};
inline constexpr std::string_view quit_answer_wait = "Подождать";
inline constexpr std::string_view quit_answer_quit = "Выйти всё равно";
[[nodiscard]] std::optional<QuitQuestion> quit_question(std::size_t under_way, bool unsent);

// Closing keeps the application running. Hidden, the window comes back only through the tray, so
// without a tray that shows our icon the window is minimised instead and stays in the task list.
enum class CloseAction : std::uint8_t { Hide, Minimise };
[[nodiscard]] CloseAction close_action(bool tray_shown);

// What a web view permission request asks for, and the answer; the desktop layer's hook asks.
using desktop::PermissionDecision;
using desktop::PermissionKind;

// The desktop layer's rule for the page's own origin, which also keeps the web view's main frame
// on the page.
using desktop::is_page_origin;

// Microphone and camera for the page's own origin; everything else is refused, so that no
// request ever waits on a prompt.
[[nodiscard]] PermissionDecision decide_permission(PermissionKind kind, std::string_view requesting_uri);

// The resize band of the frameless window (the page draws its title bar, the window manager no
// frame): a strip of resize_band_px along each edge, whose last resize_corner_px at each end
// belong to the corner, so that a corner is easy to hit. A point is in no band outside the window,
// and nowhere while the window is maximised or full screen (there is nothing to resize then). The
// band is narrow enough that the page's controls at the edges (the title bar's buttons, the
// composer's) keep all but their outermost pixels.
inline constexpr double resize_band_px = 6;
inline constexpr double resize_corner_px = 16;

using desktop::PointerOnWindow;
using desktop::WindowEdge;

// Which band a point of a window of that size lies in (maximised or not).
[[nodiscard]] std::optional<WindowEdge> window_edge_at(double x, double y, int width, int height);
// Whether the window can be resized by the band at all.
[[nodiscard]] bool band_resizes(bool maximised, bool fullscreen);
// Both: the rule the desktop layer's band asks (Application::set_resize_rule).
[[nodiscard]] std::optional<WindowEdge> resize_edge(const PointerOnWindow& pointer);

// After the web process that shows the page has ended, the page is loaded anew; a web process that
// keeps ending right after each load would make the window flicker between a blank view and a
// reload for ever, so the third end within a minute stops the reloading and the window shows its
// own text instead.
enum class RecoveryAction : std::uint8_t { Reload, GiveUp };

class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int ends_to_give_up = 3;
  static constexpr Clock::duration window = std::chrono::minutes(1);

  // `within`: how close together the ends must come, the product's minute; a test build gives a
  // longer one, so that a slow machine's three reloads still fall inside it.
  explicit WebProcessRecovery(Clock::duration within = window) : within_(within) {}

  [[nodiscard]] RecoveryAction on_end(Clock::time_point now, desktop::WebProcessEnd end);
  // How the ends within the last minute came about, oldest first (once given up: the three that
  // made it give up).
  [[nodiscard]] std::vector<desktop::WebProcessEnd> ends() const;
  [[nodiscard]] bool given_up() const { return given_up_; }

  // The ends as a text for a new start of the program (restart.hpp), which goes on counting them:
  // "<0 or 1: given up>;<kind><time>,..." with the kind c (crashed), m (memory limit) or t (stopped)
  // and the time in nanoseconds of the steady clock, which is the machine's monotonic clock and
  // goes on across the new start. from_carried reads it back, counting within `within` as the
  // constructor does; any other text is no end at all.
  [[nodiscard]] std::string carried() const;
  [[nodiscard]] static WebProcessRecovery from_carried(std::string_view text, Clock::duration within = window);

 private:
  struct End {
    Clock::time_point at;
    desktop::WebProcessEnd how;
  };
  Clock::duration within_;
  std::deque<End> recent_;
  bool given_up_ = false;
};

// The console line for one end of the web process and what follows it.
[[nodiscard]] std::string web_process_end_line(desktop::WebProcessEnd end, RecoveryAction action);
// The console line for a web process that ended before it had told WebKit its id, which WebKit
// does not survive: the program starts anew, on its page or (given up) on its own text.
[[nodiscard]] std::string lost_at_start_line(RecoveryAction action);

// The window's own text once the reloading has stopped, naming how the page's process ended (the
// ends of WebProcessRecovery::ends()), and the label of the button below it, which ends the
// program: on a desktop without a tray it is the only way out of a window whose page, and with it
// the title bar, is gone.
[[nodiscard]] std::string page_failure_text(std::span<const desktop::WebProcessEnd> ends);
inline constexpr std::string_view page_failure_button = "Закрыть программу";

}  // namespace korvenna::shell
