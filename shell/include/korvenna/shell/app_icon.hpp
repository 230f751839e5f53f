#pragma once
// The program's icon for the window and the tray: the page's logo as raw pixels, 256 x 256, 8 bits
// per channel in the order red, green, blue, alpha, rows from top to bottom without padding. It is
// made from the logo when the program is built and used in place.
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvenna::shell {

inline constexpr int app_icon_size = 256;
inline constexpr std::size_t app_icon_bytes = std::size_t{app_icon_size} * app_icon_size * 4;

extern const std::uint8_t app_icon_pixels[app_icon_bytes];

inline std::span<const std::uint8_t> app_icon_rgba() {
  return {app_icon_pixels, app_icon_bytes};
}

}  // namespace korvenna::shell
