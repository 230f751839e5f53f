/*
 * Decides how the shell's window answers tray clicks, quitting, closing, permission requests,
 * pointer positions at its border and ends of the page's web process. The free functions keep no
 * state: each answer follows from the arguments alone. WebProcessRecovery does keep state: it
 * counts the recent ends and answers Reload until too many fall close together, then GiveUp for
 * good. Its carried text and from_carried take that count through a restart of the program, and
 * the functions at the end put the ends and the action into words.
 */
#include "korvenna/shell/window_rules.hpp"

#include <algorithm>
#include <charconv>

#include "korvenna/desktop/http.hpp"

namespace korvenna::shell {

// An id that is neither of the two items gives Nothing, so a menu item added later does nothing
// until it gets a line here.
TrayMenuAction tray_menu_action(std::string_view item_id) {
  if (item_id == tray_item_show) return TrayMenuAction::ShowWindow;
  if (item_id == tray_item_quit) return TrayMenuAction::Quit;
  return TrayMenuAction::Nothing;
}

// Only the release of the left button counts. The press belongs to the same click, and accepting
// both would show the window twice.
bool icon_event_shows_window(const desktop::TrayIconEvent& event) {
  return event.kind == desktop::TrayIconEvent::Kind::Click && event.button == desktop::MouseButton::Left &&
         event.state == desktop::ButtonState::Up;
}

// Work still under way is asked about first: with two sends running and unsent true, the user sees
// only the first question. None means that there is nothing to lose and no question to ask.
std::optional<QuitQuestion> quit_question(std::size_t under_way, bool unsent) {
  if (under_way > 0) {
    return QuitQuestion{"Выйти из Корвенны?",
                        "Сообщения или файлы ещё отправляются. Если выйти сейчас, они могут не дойти до сервера."};
  }
  if (unsent) {
    return QuitQuestion{"Выйти из Корвенны?",
                        "На отправку некоторых сообщений сервер не ответил: они могли не дойти. Если выйти "
                        "сейчас, их текст и вложения, оставленные в поле ввода, пропадут."};
  }
  return std::nullopt;
}

// Without a tray icon a hidden window would leave the user no icon to bring it back with, so it is
// minimised instead.
CloseAction close_action(bool tray_shown) {
  return tray_shown ? CloseAction::Hide : CloseAction::Minimise;
}

// The asking origin matters for the microphone and camera only. Display and Other are denied even
// to the page's own origin.
PermissionDecision decide_permission(PermissionKind kind, std::string_view requesting_uri) {
  switch (kind) {
    case PermissionKind::Microphone:
    case PermissionKind::Camera:
    case PermissionKind::MicrophoneAndCamera:
      return is_page_origin(requesting_uri) ? PermissionDecision::Allow : PermissionDecision::Deny;
    case PermissionKind::Display:
    case PermissionKind::Other:
      return PermissionDecision::Deny;
  }
  // Reached only by a value outside the enumerators; it is denied too.
  return PermissionDecision::Deny;
}

// Coordinates count from the window's top left corner, and width and height are already outside.
// As an example, take a band of 5 and a corner stretch of 20: the point (10, 2) lies in the north
// band and near the west side, so it is NorthWest, while (100, 2) is plain North in a wide window.
std::optional<WindowEdge> window_edge_at(double x, double y, int width, int height) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool west = x < resize_band_px;
  const bool east = x >= width - resize_band_px;
  const bool north = y < resize_band_px;
  const bool south = y >= height - resize_band_px;
  // Along an edge, the last stretch before a corner is the corner's.
  const bool near_west = x < resize_corner_px;
  const bool near_east = x >= width - resize_corner_px;
  const bool near_north = y < resize_corner_px;
  const bool near_south = y >= height - resize_corner_px;
  // Corners go before sides, because a point in a corner also passes a side's test. In a window so
  // small that the corner stretches overlap, the earlier line wins: north before south, and west
  // before east.
  if ((north && near_west) || (west && near_north)) return WindowEdge::NorthWest;
  if ((north && near_east) || (east && near_north)) return WindowEdge::NorthEast;
  if ((south && near_west) || (west && near_south)) return WindowEdge::SouthWest;
  if ((south && near_east) || (east && near_south)) return WindowEdge::SouthEast;
  if (north) return WindowEdge::North;
  if (south) return WindowEdge::South;
  if (west) return WindowEdge::West;
  if (east) return WindowEdge::East;
  return std::nullopt;
}

bool band_resizes(bool maximised, bool fullscreen) {
  return !maximised && !fullscreen;
}

std::optional<WindowEdge> resize_edge(const PointerOnWindow& pointer) {
  if (!band_resizes(pointer.maximised, pointer.fullscreen)) return std::nullopt;
  return window_edge_at(pointer.x, pointer.y, pointer.width, pointer.height);
}

// Giving up is final: later ends are not even recorded, so ends() keeps telling which ones led to
// it. With a span of 60 s and a limit of three, ends at 0, 30 and 59 s give up. At 0, 30 and 60 s
// the first is exactly 60 s old and is dropped, which leaves two and a Reload.
RecoveryAction WebProcessRecovery::on_end(Clock::time_point now, desktop::WebProcessEnd end) {
  if (given_up_) return RecoveryAction::GiveUp;
  // The new end goes in before the old ones are dropped, so it counts itself, and the loop below
  // leaves at least this one.
  recent_.push_back(End{now, end});
  while (recent_.size() > 1 && now - recent_.front().at >= within_) recent_.pop_front();
  if (static_cast<int>(recent_.size()) < ends_to_give_up) return RecoveryAction::Reload;
  given_up_ = true;
  return RecoveryAction::GiveUp;
}

// Oldest first, the order in which page_failure_text lists them.
std::vector<desktop::WebProcessEnd> WebProcessRecovery::ends() const {
  std::vector<desktop::WebProcessEnd> out;
  for (const End& e : recent_) out.push_back(e.how);
  return out;
}

// Written as the given-up flag, a semicolon, then the ends from oldest to newest, each a letter
// and its time in nanoseconds: "0;c1000,m2500" is a crash followed by a memory limit. The times
// count from the epoch of Clock, so they mean something only to a reader whose clock has the same
// epoch.
std::string WebProcessRecovery::carried() const {
  std::string text = given_up_ ? "1;" : "0;";
  for (std::size_t i = 0; i < recent_.size(); ++i) {
    if (i > 0) text += ',';
    const End& e = recent_[i];
    text += e.how == desktop::WebProcessEnd::OutOfMemory  ? 'm'
            : e.how == desktop::WebProcessEnd::Terminated ? 't'
                                                          : 'c';
    text += std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(e.at.time_since_epoch()).count());
  }
  return text;
}

// All or nothing: text that breaks the form anywhere gives a fresh recovery with no ends, never a
// partly filled one. "0;" is valid and means no ends so far.
WebProcessRecovery WebProcessRecovery::from_carried(std::string_view text, Clock::duration within) {
  WebProcessRecovery out(within);
  if (text.size() < 2 || (text[0] != '0' && text[0] != '1') || text[1] != ';') return WebProcessRecovery(within);
  out.given_up_ = text[0] == '1';
  for (std::string_view rest = text.substr(2); !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // A comma with nothing after it. Without this test the loop would simply stop and "0;c5,"
    // would pass.
    if (comma != std::string_view::npos && rest.empty()) return WebProcessRecovery(within);
    if (item.size() < 2) return WebProcessRecovery(within);
    desktop::WebProcessEnd how{};
    switch (item[0]) {
      case 'c':
        how = desktop::WebProcessEnd::Crashed;
        break;
      case 'm':
        how = desktop::WebProcessEnd::OutOfMemory;
        break;
      case 't':
        how = desktop::WebProcessEnd::Terminated;
        break;
      default:
        return WebProcessRecovery(within);
    }
    std::int64_t ns = 0;
    const auto digits = item.substr(1);
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), ns);
    // The number must fill the whole item. from_chars accepts a minus sign, hence the separate
    // test for a negative time.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || ns < 0)
      return WebProcessRecovery(within);
    const Clock::time_point at{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns))};
    // on_end drops old ends from the front only, so the times must not go backwards; equal ones
    // are fine.
    if (!out.recent_.empty() && at < out.recent_.back().at) return WebProcessRecovery(within);
    out.recent_.push_back(End{at, how});
  }
  // on_end stops recording once the limit is reached, so carried does not write a longer list.
  if (out.recent_.size() > static_cast<std::size_t>(ends_to_give_up)) return WebProcessRecovery(within);
  return out;
}

namespace {

// How one end is named in the console line. "сбой" is WebKit's crash, which is also a kill from
// outside: the console's readers (crash reports, the recovery scenario) look for it as it is.
std::string_view end_name(desktop::WebProcessEnd end) {
  switch (end) {
    case desktop::WebProcessEnd::Crashed:
      return "сбой";
    case desktop::WebProcessEnd::OutOfMemory:
      return "превышен предел памяти";
    case desktop::WebProcessEnd::Terminated:
      return "остановлен программой";
  }
  // A value outside the enumerators is worded as a crash, here and in ended_so.
  return "сбой";
}

// How one end is named in the window's list of ends of different kinds. WebKitGTK reports a
// process that a signal from outside ended (a kill, the kernel's out-of-memory killer) as one that
// crashed, so that kind names both.
std::string_view listed_name(desktop::WebProcessEnd end) {
  return end == desktop::WebProcessEnd::Crashed ? "сбой или остановка извне" : end_name(end);
}

// What the process did, when every end was of one kind: "её процесс трижды за минуту <...>".
std::string_view ended_so(desktop::WebProcessEnd end) {
  switch (end) {
    case desktop::WebProcessEnd::Crashed:
      return "завершился сбоем или был остановлен извне";
    case desktop::WebProcessEnd::OutOfMemory:
      return "превысил предел памяти";
    case desktop::WebProcessEnd::Terminated:
      return "был остановлен программой";
  }
  return "завершился сбоем или был остановлен извне";
}

}  // namespace

// "Third time in a minute" is fixed text here and in the two functions below. It stays true only
// while the limit is three and the span is one minute, so change them together.
std::string web_process_end_line(desktop::WebProcessEnd end, RecoveryAction action) {
  std::string line = "[desktop] веб-процесс страницы завершился (";
  line += end_name(end);
  line += action == RecoveryAction::Reload ? "): страница загружается заново"
                                           : "): третий раз за минуту, страница больше не загружается";
  return line;
}

// Both answers announce a restart of the program; giving up adds that it will then show its own
// text instead of the page.
std::string lost_at_start_line(RecoveryAction action) {
  std::string line = "[desktop] веб-процесс страницы завершился, не успев начать работу (сбой): ";
  line += action == RecoveryAction::Reload
              ? "программа запускается заново"
              : "третий раз за минуту, программа запускается заново и показывает свой текст";
  return line;
}

std::string page_failure_text(std::span<const desktop::WebProcessEnd> ends) {
  std::string text = "Страница Корвенны перестала работать: её процесс трижды за минуту ";
  // The empty list is handled first, because the comparison below reads ends[0]. Three crashes
  // give one phrase for all; a crash, a memory limit and a crash give a list in brackets.
  if (ends.empty()) {
    text += "завершился";
  } else if (std::all_of(ends.begin(), ends.end(), [&](auto e) { return e == ends[0]; })) {
    text += ended_so(ends[0]);
  } else {
    // Ends of different kinds are named each, in the order they came.
    text += "завершился (";
    for (std::size_t i = 0; i < ends.size(); ++i) {
      if (i > 0) text += ", ";
      text += listed_name(ends[i]);
    }
    text += ")";
  }
  text += ". Закройте программу кнопкой ниже и запустите её снова.";
  return text;
}

}  // namespace korvenna::shell
