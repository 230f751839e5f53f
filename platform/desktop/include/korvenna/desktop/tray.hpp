#pragma once
// The tray icon: a StatusNotifierItem on the D-Bus session bus with its menu exported through
// dbusmenu (com.canonical.dbusmenu), registered with the desktop's org.kde.StatusNotifierWatcher.
//
//   TraySettings tray;
//   tray.id = "korvenna-tray";
//   tray.rgba = pixels; tray.width = tray.height = 256;   // straight RGBA, rows top to bottom
//   tray.tooltip = "Корвенна";
//   tray.menu = {{"show", "Открыть Корвенну"}, {"quit", "Выход"}};
//   tray.on_menu_event = [](const std::string& id) { ... };
//   tray.on_icon_event = [](const TrayIconEvent& e) { ... };
//   auto icon = app.add_tray(std::move(tray));            // the application keeps it
//
// What a host can tell us is narrower than a mouse: it calls Activate for the primary (left)
// click, SecondaryActivate for the middle click and ContextMenu for the right click, each once the
// click is complete, so every event here is a click with the button released. The right click's
// menu is shown by the host itself from the exported dbusmenu.
//
// A desktop without a tray host (no watcher on the bus, or a watcher that reports no host) shows
// nothing; `shown()` says so, so that the application does not hide its window where the user
// could never get it back. The item registers itself again whenever a watcher appears later.
//
// Everything here runs on the main thread; the handlers are called there by the main loop.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvenna::desktop {

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class ButtonState : std::uint8_t { Up, Down };

struct TrayIconEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  int x = 0;  // the cursor, as the host reports it
  int y = 0;

  friend bool operator==(const TrayIconEvent&, const TrayIconEvent&) = default;
};

struct TrayMenuEntry {
  std::string id;    // handed to on_menu_event when the item is chosen
  std::string text;  // shown as it is (no mnemonic underscores)
};

struct TraySettings {
  std::string id;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes; must outlive the tray icon
  int width = 0;
  int height = 0;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  // Off: a left click is reported as an icon event (the host calls Activate) instead of opening
  // the menu.
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayIconEvent& event)> on_icon_event;
};

struct TrayError {
  std::string text;  // English, one line
};

class TrayIcon {
 public:
  // Checks the settings and puts the item on the session bus. Refused settings are an error; a
  // session bus that cannot be reached is not (the icon then stays unshown, with a diagnostic).
  [[nodiscard]] static std::expected<std::unique_ptr<TrayIcon>, TrayError> build(TraySettings settings);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // A watcher accepted the item and reports a tray host that shows it.
  [[nodiscard]] bool shown() const;
  // The item's bus name ("org.kde.StatusNotifierItem-<pid>-<n>"), "" without a bus.
  [[nodiscard]] std::string bus_name() const;

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The pixels as StatusNotifierItem wants them: ARGB32 in network byte order (bytes A, R, G, B).
// Fails when the length is not width * height * 4 or a side is not positive.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, TrayError> rgba_to_argb32_network(
    std::span<const std::uint8_t> rgba, int width, int height);

// The icon event for a call of the host on the item (Activate, SecondaryActivate, ContextMenu);
// none for Scroll and anything else.
[[nodiscard]] std::optional<TrayIconEvent> tray_event_for_call(std::string_view method, int x, int y);

}  // namespace korvenna::desktop
