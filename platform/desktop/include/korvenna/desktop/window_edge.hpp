// The edges and corners a window can be resized from, and the pointer on a window as the resize
// band's rule sees it: plain values, so that the rule (the shell's) is a pure function, checked
// as a table without GTK. The band that meets GTK is the application's
// (Application::set_resize_rule, application.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace korvenna::desktop {

// In GDK's order of GdkWindowEdge.
enum class WindowEdge : std::uint8_t { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

struct PointerOnWindow {
  // The pointer from the window's top-left corner, and the window's size, in the window's pixels
  // (GTK's logical pixels).
  double x = 0;
  double y = 0;
  int width = 0;
  int height = 0;
  bool maximised = false;
  bool fullscreen = false;
};

// The edge whose resize a press at the pointer starts, or none: the press is the page's.
using ResizeRule = std::function<std::optional<WindowEdge>(const PointerOnWindow& pointer)>;

}  // namespace korvenna::desktop
