// A window for the store's tests: it keeps its state in plain fields, logs every operation it is
// asked for, can be told to fail one operation or query, and can deliver the events a real
// backend would send straight back into a store while the operation is still running.
#pragma once

#include <string>
#include <vector>

#include "korvenna/shell/window_state.hpp"

namespace korvenna::shell::testing {

class FakeWindow : public WindowPort {
 public:
  std::string name = "main";
  PhysicalSize size{1100, 760};
  PhysicalPosition position{40, 30};
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  std::vector<MonitorRect> monitors{{0, 0, 1920, 1080}};

  std::vector<std::string> operations;  // e.g. "set_inner_size 800x600", in call order
  std::vector<std::string> queries;     // e.g. "is_maximized", in call order
  std::string failing;                  // the operation or query that fails, if any
  WindowStateStore* echo_to = nullptr;  // receives this window's events during operations

  [[nodiscard]] std::string label() const override { return name; }

  std::expected<PhysicalSize, WindowError> inner_size() override {
    if (!query("inner_size")) return std::unexpected(WindowError{"inner_size"});
    return size;
  }
  std::expected<PhysicalPosition, WindowError> outer_position() override {
    if (!query("outer_position")) return std::unexpected(WindowError{"outer_position"});
    return position;
  }
  std::expected<bool, WindowError> is_maximized() override { return flag("is_maximized", maximized); }
  std::expected<bool, WindowError> is_minimized() override { return flag("is_minimized", minimized); }
  std::expected<bool, WindowError> is_visible() override { return flag("is_visible", visible); }
  std::expected<bool, WindowError> is_decorated() override { return flag("is_decorated", decorated); }
  std::expected<bool, WindowError> is_fullscreen() override { return flag("is_fullscreen", fullscreen); }
  std::expected<std::vector<MonitorRect>, WindowError> available_monitors() override {
    if (!query("available_monitors")) return std::unexpected(WindowError{"available_monitors"});
    return monitors;
  }

  std::expected<void, WindowError> set_decorated(bool on) override {
    if (!operation("set_decorated", on ? "true" : "false")) return fail("set_decorated");
    decorated = on;
    return {};
  }
  std::expected<void, WindowError> set_outer_position(PhysicalPosition p) override {
    if (!operation("set_outer_position", std::to_string(p.x) + "," + std::to_string(p.y))) {
      return fail("set_outer_position");
    }
    position = p;
    send(window_event::Moved{p});
    return {};
  }
  std::expected<void, WindowError> set_inner_size(PhysicalSize s) override {
    if (!operation("set_inner_size", std::to_string(s.width) + "x" + std::to_string(s.height))) {
      return fail("set_inner_size");
    }
    size = s;
    send(window_event::Resized{s});
    return {};
  }
  std::expected<void, WindowError> maximize() override {
    if (!operation("maximize", "")) return fail("maximize");
    // A maximised window fills the first monitor, as a window manager would place it.
    const MonitorRect m = monitors.empty() ? MonitorRect{} : monitors.front();
    send(window_event::Moved{{m.x, m.y}});
    send(window_event::Resized{{m.width, m.height}});
    maximized = true;
    position = {m.x, m.y};
    size = {m.width, m.height};
    return {};
  }
  std::expected<void, WindowError> set_fullscreen(bool on) override {
    if (!operation("set_fullscreen", on ? "true" : "false")) return fail("set_fullscreen");
    fullscreen = on;
    return {};
  }
  std::expected<void, WindowError> show() override {
    if (!operation("show", "")) return fail("show");
    visible = true;
    return {};
  }
  std::expected<void, WindowError> set_focus() override {
    if (!operation("set_focus", "")) return fail("set_focus");
    return {};
  }

 private:
  bool query(const std::string& what) {
    queries.push_back(what);
    return failing != what;
  }
  std::expected<bool, WindowError> flag(const std::string& what, bool value) {
    if (!query(what)) return std::unexpected(WindowError{what});
    return value;
  }
  bool operation(const std::string& what, const std::string& argument) {
    operations.push_back(argument.empty() ? what : what + " " + argument);
    return failing != what;
  }
  static std::unexpected<WindowError> fail(const std::string& what) { return std::unexpected(WindowError{what}); }
  void send(const WindowEvent& event) {
    if (echo_to != nullptr) echo_to->on_window_event(*this, event);
  }
};

}  // namespace korvenna::shell::testing
