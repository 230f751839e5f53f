/*
 * Holds the tray's pure conversions, which need no bus: pixels into the byte order the item's icon
 * uses, and method names of the item into click events.
 */
#include "korvenna/desktop/tray.hpp"

namespace korvenna::desktop {

std::expected<std::vector<std::uint8_t>, TrayError> rgba_to_argb32_network(std::span<const std::uint8_t> rgba,
                                                                           int width, int height) {
  if (width <= 0 || height <= 0) return std::unexpected(TrayError{"the tray icon has no pixels"});
  // Widened before multiplying, so large sizes do not overflow int. A 2 by 2 icon needs 16 bytes.
  const auto expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (rgba.size() != expected) {
    return std::unexpected(TrayError{"the tray icon has " + std::to_string(rgba.size()) + " bytes instead of " +
                                     std::to_string(expected)});
  }
  std::vector<std::uint8_t> out(rgba.size());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // Alpha moves to the front and the colours shift by one: 10, 20, 30, 255 becomes 255, 10, 20,
    // 30.
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

std::optional<TrayIconEvent> tray_event_for_call(std::string_view method, int x, int y) {
  MouseButton button;
  if (method == "Activate") {
    button = MouseButton::Left;
  } else if (method == "SecondaryActivate") {
    button = MouseButton::Middle;
  } else if (method == "ContextMenu") {
    button = MouseButton::Right;
  } else {
    return std::nullopt;
  }
  // A call stands for a whole click with no separate press, so one event with the button up is
  // given.
  return TrayIconEvent{TrayIconEvent::Kind::Click, button, ButtonState::Up, x, y};
}

}  // namespace korvenna::desktop
