// A GTK window as a WindowPort (korvenna/desktop/window_port.hpp), and the wiring of its events.
//
//   auto port = std::make_shared<GtkWindowPort>(window, "main");
//   store.restore(port);                 // before the window is first shown
//   track_window_events(port, [&store](WindowPort& w, const WindowEvent& e) {
//     store.on_window_event(w, e);       // Moved / Resized / Destroyed from GTK's signals
//   });
//
// Sizes and positions are GTK's logical values times the window's scale factor (physical
// pixels, as the store keeps them). All of it runs on the main thread. Once the GTK window is
// destroyed every operation fails with a WindowError.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvenna/desktop/window_port.hpp"

typedef struct _GtkWindow GtkWindow;

namespace korvenna::desktop {

class GtkWindowPort final : public WindowPort {
 public:
  GtkWindowPort(GtkWindow* window, std::string label);
  ~GtkWindowPort() override;
  GtkWindowPort(const GtkWindowPort&) = delete;
  GtkWindowPort& operator=(const GtkWindowPort&) = delete;

  [[nodiscard]] std::string label() const override { return label_; }
  [[nodiscard]] std::expected<PhysicalSize, WindowError> inner_size() override;
  [[nodiscard]] std::expected<PhysicalPosition, WindowError> outer_position() override;
  [[nodiscard]] std::expected<bool, WindowError> is_maximized() override;
  [[nodiscard]] std::expected<bool, WindowError> is_minimized() override;
  [[nodiscard]] std::expected<bool, WindowError> is_visible() override;
  [[nodiscard]] std::expected<bool, WindowError> is_decorated() override;
  [[nodiscard]] std::expected<bool, WindowError> is_fullscreen() override;
  [[nodiscard]] std::expected<std::vector<MonitorRect>, WindowError> available_monitors() override;
  [[nodiscard]] std::expected<void, WindowError> set_decorated(bool decorated) override;
  [[nodiscard]] std::expected<void, WindowError> set_outer_position(PhysicalPosition position) override;
  [[nodiscard]] std::expected<void, WindowError> set_inner_size(PhysicalSize size) override;
  [[nodiscard]] std::expected<void, WindowError> maximize() override;
  [[nodiscard]] std::expected<void, WindowError> set_fullscreen(bool fullscreen) override;
  [[nodiscard]] std::expected<void, WindowError> show() override;
  [[nodiscard]] std::expected<void, WindowError> set_focus() override;

  // The GTK window, or null once it is destroyed.
  [[nodiscard]] GtkWindow* window() const { return window_; }

 private:
  std::expected<GtkWindow*, WindowError> alive(const char* what) const;
  int scale() const;
  bool state_has(unsigned flag) const;

  GtkWindow* window_;  // a weak pointer: cleared by GTK when the window is finalised
  std::string label_;
};

// Where a window's events go; called on the main thread.
using WindowEventSink = std::function<void(WindowPort& window, const WindowEvent& event)>;

// Reports the window's moves, resizes and its destruction to `sink` while the port exists; the
// sink must stay usable until the window is destroyed.
void track_window_events(const std::shared_ptr<GtkWindowPort>& port, WindowEventSink sink);

}  // namespace korvenna::desktop
