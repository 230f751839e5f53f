#include "korvenna/shell/window_rules.hpp"

#include "korvenna/desktop/http.hpp"

namespace korvenna::shell {

TrayMenuAction tray_menu_action(std::string_view item_id) {
  if (item_id == tray_item_show) return TrayMenuAction::ShowWindow;
  if (item_id == tray_item_quit) return TrayMenuAction::Quit;
  return TrayMenuAction::Nothing;
}

bool icon_event_shows_window(const desktop::TrayIconEvent& event) {
  return event.kind == desktop::TrayIconEvent::Kind::Click && event.button == desktop::MouseButton::Left &&
         event.state == desktop::ButtonState::Up;
}

CloseAction close_action(bool tray_shown) {
  return tray_shown ? CloseAction::Hide : CloseAction::Minimise;
}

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
  return PermissionDecision::Deny;
}

RecoveryAction WebProcessRecovery::on_end(Clock::time_point now) {
  if (given_up_) return RecoveryAction::GiveUp;
  recent_.push_back(now);
  while (recent_.size() > 1 && now - recent_.front() >= window) recent_.pop_front();
  if (static_cast<int>(recent_.size()) < ends_to_give_up) return RecoveryAction::Reload;
  given_up_ = true;
  return RecoveryAction::GiveUp;
}

std::string web_process_end_line(desktop::WebProcessEnd end, RecoveryAction action) {
  std::string line = "[desktop] веб-процесс страницы завершился (";
  switch (end) {
    case desktop::WebProcessEnd::Crashed:
      line += "сбой";
      break;
    case desktop::WebProcessEnd::OutOfMemory:
      line += "превышен предел памяти";
      break;
    case desktop::WebProcessEnd::Terminated:
      line += "остановлен извне";
      break;
  }
  line += action == RecoveryAction::Reload ? "): страница загружается заново"
                                           : "): третий раз за минуту, страница больше не загружается";
  return line;
}

}  // namespace korvenna::shell
