#pragma once
// The decisions behind the window, the tray and the permission hook, apart from GTK and WebKit so
// that each can be checked as a table:
//
//   tray_menu_action("quit")           -> TrayMenuAction::Quit
//   icon_event_shows_window(event)     -> true only for the left button's release
//   close_action(tray.shown())         -> Hide with a tray to come back from, else Minimise
//   decide_permission(kind, page_uri)  -> Allow only for microphone or camera of our own page
//   recovery.on_end(now)               -> Reload, or GiveUp at the third end within a minute

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "korvenna/desktop/http.hpp"
#include "korvenna/desktop/permission.hpp"
#include "korvenna/desktop/tray.hpp"
#include "korvenna/desktop/web_process.hpp"

namespace korvenna::shell {

// The tray menu's items, by identifier.
inline constexpr std::string_view tray_item_show = "show";
inline constexpr std::string_view tray_item_quit = "quit";

enum class TrayMenuAction : std::uint8_t { ShowWindow, Quit, Nothing };
// The identifier compared whole and case-sensitively; anything else does nothing.
[[nodiscard]] TrayMenuAction tray_menu_action(std::string_view item_id);

[[nodiscard]] bool icon_event_shows_window(const desktop::TrayIconEvent& event);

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

  [[nodiscard]] RecoveryAction on_end(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
  bool given_up_ = false;
};

// The console line for one end of the web process and what follows it, and the window's own text
// once the reloading has stopped.
[[nodiscard]] std::string web_process_end_line(desktop::WebProcessEnd end, RecoveryAction action);
inline constexpr std::string_view page_failure_text =
    "Страница Корвенны перестала работать: её процесс трижды за минуту завершился сбоем. "
    "Перезапустите программу (пункт «Выход» в меню значка в трее).";

}  // namespace korvenna::shell
