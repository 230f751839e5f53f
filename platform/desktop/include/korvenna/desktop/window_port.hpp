// WindowPort: the part of a native top-level window that the window-state store needs.
//
// The shell's window-state store restores a window's geometry, tracks it and reads it back at the
// exit, all through this interface, so its rules run the same on a GTK window
// (korvenna/desktop/gtk_window_port.hpp) and on the fake window of its tests. A desktop backend
// wraps its window in a WindowPort and reports the window's events as WindowEvent values.
// Nothing here needs GTK: the header belongs to desktop_core.
//
// Units: every size and position is in physical pixels (device pixels, the logical value times
// the scale factor), positions in desktop coordinates, so that the numbers in the stored file
// mean the same thing on every run.
//
// Every operation can fail (the window is gone, the backend refuses); the store stops at the
// first failure and never reports it, so the error only says what failed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace korvenna::desktop {

struct WindowError {
  std::string what;  // which operation failed and why, for a developer's eyes only

  friend bool operator==(const WindowError&, const WindowError&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// One connected monitor's whole area on the desktop (not its work area): its top-left corner
// and its size.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // The window's label (the application has one window, "main"); the store's key for it.
  [[nodiscard]] virtual std::string label() const = 0;

  // Queries. "Inner" is the client area without the native frame; "outer" the whole window,
  // frame included (the same when the window is undecorated).
  [[nodiscard]] virtual std::expected<PhysicalSize, WindowError> inner_size() = 0;
  [[nodiscard]] virtual std::expected<PhysicalPosition, WindowError> outer_position() = 0;
  [[nodiscard]] virtual std::expected<bool, WindowError> is_maximized() = 0;
  [[nodiscard]] virtual std::expected<bool, WindowError> is_minimized() = 0;
  [[nodiscard]] virtual std::expected<bool, WindowError> is_visible() = 0;
  [[nodiscard]] virtual std::expected<bool, WindowError> is_decorated() = 0;
  [[nodiscard]] virtual std::expected<bool, WindowError> is_fullscreen() = 0;
  [[nodiscard]] virtual std::expected<std::vector<MonitorRect>, WindowError> available_monitors() = 0;

  // Operations. Each may make the backend emit Moved or Resized events, at once or later.
  [[nodiscard]] virtual std::expected<void, WindowError> set_decorated(bool decorated) = 0;
  [[nodiscard]] virtual std::expected<void, WindowError> set_outer_position(PhysicalPosition position) = 0;
  [[nodiscard]] virtual std::expected<void, WindowError> set_inner_size(PhysicalSize size) = 0;
  [[nodiscard]] virtual std::expected<void, WindowError> maximize() = 0;
  [[nodiscard]] virtual std::expected<void, WindowError> set_fullscreen(bool fullscreen) = 0;
  [[nodiscard]] virtual std::expected<void, WindowError> show() = 0;
  [[nodiscard]] virtual std::expected<void, WindowError> set_focus() = 0;
};

// What happened to a window, as the backend reports it to the store.
namespace window_event {
struct Moved {
  PhysicalPosition position;  // the new outer position
};
struct Resized {
  PhysicalSize size;  // the new inner size
};
struct CloseRequested {};
struct Destroyed {};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Moved, window_event::Resized, window_event::CloseRequested, window_event::Destroyed>;

}  // namespace korvenna::desktop
