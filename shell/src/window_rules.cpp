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

}  // namespace korvenna::shell
