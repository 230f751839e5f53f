/*
 * Drives a GTK window through an interface that counts in physical pixels, while GTK counts in
 * logical ones: values are multiplied by the scale factor on the way out and divided by it on the
 * way in. Each operation first asks alive(), so a window destroyed behind the port's back gives a
 * WindowError instead of a call on a dead pointer. The second half turns GTK's configure and
 * destroy signals into Moved, Resized and Destroyed events, reading the values back through the
 * port. The port does not own the window.
 */
#include "korvenna/desktop/gtk_window_port.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvenna::desktop {

GtkWindowPort::GtkWindowPort(GtkWindow* window, std::string label) : window_(window), label_(std::move(label)) {
  // GObject sets window_ to null when the window is disposed of. It is the address of this member
  // that is registered, so the port must stay where it was built.
  if (window_) g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

GtkWindowPort::~GtkWindowPort() {
  // Without this, GObject would later write null into the memory of a port that no longer exists.
  // If the window went first, window_ is null and nothing is left to remove.
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

// Also refuses a window whose destruction has begun but whose pointer is not yet cleared. `what`
// names the operation in the message, as in "show: the window is gone".
std::expected<GtkWindow*, WindowError> GtkWindowPort::alive(const char* what) const {
  if (!window_ || gtk_widget_in_destruction(GTK_WIDGET(window_))) {
    return std::unexpected(WindowError{std::string(what) + ": the window is gone"});
  }
  return window_;
}

// At least 1, with or without a window, because the setters divide by it.
int GtkWindowPort::scale() const {
  const int s = window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
  return s > 0 ? s : 1;
}

// A window not yet realised has no GdkWindow, and so has none of the flags.
bool GtkWindowPort::state_has(unsigned flag) const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

std::expected<PhysicalSize, WindowError> GtkWindowPort::inner_size() {
  auto w = alive("inner_size");
  if (!w) return std::unexpected(w.error());
  int width = 0, height = 0;
  gtk_window_get_size(*w, &width, &height);
  // 800 x 600 logical at scale 2 gives 1600 x 1200. Negative values are raised to 0 before the
  // cast, which would otherwise wrap them to huge unsigned numbers.
  return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale()),
                      static_cast<std::uint32_t>(std::max(height, 0) * scale())};
}

std::expected<PhysicalPosition, WindowError> GtkWindowPort::outer_position() {
  auto w = alive("outer_position");
  if (!w) return std::unexpected(w.error());
  int x = 0, y = 0;
  gtk_window_get_position(*w, &x, &y);
  return PhysicalPosition{x * scale(), y * scale()};
}

std::expected<bool, WindowError> GtkWindowPort::is_maximized() {
  auto w = alive("is_maximized");
  if (!w) return std::unexpected(w.error());
  return gtk_window_is_maximized(*w) != FALSE;
}

std::expected<bool, WindowError> GtkWindowPort::is_minimized() {
  auto w = alive("is_minimized");
  if (!w) return std::unexpected(w.error());
  // Read from the GDK state, which follows what the window manager reports, so it can lag behind a
  // request just made.
  return state_has(GDK_WINDOW_STATE_ICONIFIED);
}

std::expected<bool, WindowError> GtkWindowPort::is_visible() {
  auto w = alive("is_visible");
  if (!w) return std::unexpected(w.error());
  return gtk_widget_get_visible(GTK_WIDGET(*w)) != FALSE;
}

std::expected<bool, WindowError> GtkWindowPort::is_decorated() {
  auto w = alive("is_decorated");
  if (!w) return std::unexpected(w.error());
  return gtk_window_get_decorated(*w) != FALSE;
}

std::expected<bool, WindowError> GtkWindowPort::is_fullscreen() {
  auto w = alive("is_fullscreen");
  if (!w) return std::unexpected(w.error());
  return state_has(GDK_WINDOW_STATE_FULLSCREEN);
}

// Each rectangle is scaled by its own monitor's factor, not the window's: a monitor at logical x
// 1920 with scale 2 is listed at x 3840. Without a display the list is empty, which is not an
// error.
std::expected<std::vector<MonitorRect>, WindowError> GtkWindowPort::available_monitors() {
  auto w = alive("available_monitors");
  if (!w) return std::unexpected(w.error());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(*w));
  std::vector<MonitorRect> out;
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    const int s = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    out.push_back(MonitorRect{g.x * s, g.y * s, static_cast<std::uint32_t>(std::max(g.width, 0) * s),
                              static_cast<std::uint32_t>(std::max(g.height, 0) * s)});
  }
  return out;
}

std::expected<void, WindowError> GtkWindowPort::set_decorated(bool decorated) {
  auto w = alive("set_decorated");
  if (!w) return std::unexpected(w.error());
  gtk_window_set_decorated(*w, decorated ? TRUE : FALSE);
  return {};
}

std::expected<void, WindowError> GtkWindowPort::set_outer_position(PhysicalPosition position) {
  auto w = alive("set_outer_position");
  if (!w) return std::unexpected(w.error());
  // Integer division drops the remainder: x 101 at scale 2 moves to logical 50, which
  // outer_position reads back as 100.
  gtk_window_move(*w, position.x / scale(), position.y / scale());
  return {};
}

std::expected<void, WindowError> GtkWindowPort::set_inner_size(PhysicalSize size) {
  auto w = alive("set_inner_size");
  if (!w) return std::unexpected(w.error());
  // GTK refuses sizes below 1 and keeps the minimum size set on the window.
  const int width = std::max(static_cast<int>(std::min<std::uint32_t>(size.width, 1u << 20)) / scale(), 1);
  // The order matters: the cap of 1048576 comes before the cast, so that any 32-bit value fits an
  // int, and the floor of 1 comes after the division, since 1 / 2 at scale 2 would be 0.
  const int height = std::max(static_cast<int>(std::min<std::uint32_t>(size.height, 1u << 20)) / scale(), 1);
  gtk_window_resize(*w, width, height);
  return {};
}

std::expected<void, WindowError> GtkWindowPort::maximize() {
  auto w = alive("maximize");
  if (!w) return std::unexpected(w.error());
  gtk_window_maximize(*w);
  return {};
}

// Only a request to the window manager, which may carry it out later or not at all; success here
// means the window was there to ask for it.
std::expected<void, WindowError> GtkWindowPort::set_fullscreen(bool fullscreen) {
  auto w = alive("set_fullscreen");
  if (!w) return std::unexpected(w.error());
  if (fullscreen)
    gtk_window_fullscreen(*w);
  else
    gtk_window_unfullscreen(*w);
  return {};
}

std::expected<void, WindowError> GtkWindowPort::show() {
  auto w = alive("show");
  if (!w) return std::unexpected(w.error());
  gtk_widget_show(GTK_WIDGET(*w));
  return {};
}

std::expected<void, WindowError> GtkWindowPort::set_focus() {
  auto w = alive("set_focus");
  if (!w) return std::unexpected(w.error());
  // Presenting also shows a hidden window and raises it, beyond giving it the focus.
  gtk_window_present(*w);
  return {};
}

namespace {

// What the two signal handlers share for one window. The port is held weakly, so tracking does not
// keep it alive. The starting position is one no real window has, so the first configure event
// reports a move; the starting size of 0 x 0 likewise lets the first real size through.
struct Tracking {
  std::weak_ptr<GtkWindowPort> port;
  WindowEventSink sink;
  PhysicalPosition last_position{INT32_MIN, INT32_MIN};
  PhysicalSize last_size{0, 0};
};

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* t = static_cast<Tracking*>(data);
  // Locked for the whole handler, so the port outlives both calls of the sink.
  auto port = t->port.lock();
  if (!port) return FALSE;
  // A configure event does not say what changed, so both values are compared with the last ones
  // sent: a plain move gives Moved alone.
  if (auto position = port->outer_position(); position && *position != t->last_position) {
    // Noted before the sink runs, so that an event caused by the sink itself is compared with the
    // new position.
    t->last_position = *position;
    t->sink(*port, window_event::Moved{*position});
  }
  if (auto size = port->inner_size(); size && *size != t->last_size) {
    t->last_size = *size;
    t->sink(*port, window_event::Resized{*size});
  }
  // FALSE lets the other handlers of the event, GTK's own among them, run too.
  return FALSE;
}

// By now GTK has marked the window as being destroyed, so a sink that queries the port here gets a
// WindowError.
void on_destroy(GtkWidget*, gpointer data) {
  auto* t = static_cast<Tracking*>(data);
  if (auto port = t->port.lock()) t->sink(*port, window_event::Destroyed{});
}

}  // namespace

// Does nothing without a port, a window or a sink. Each call adds its own handlers, so calling it
// twice for one window would deliver every event twice.
void track_window_events(const std::shared_ptr<GtkWindowPort>& port, WindowEventSink sink) {
  GtkWindow* window = port ? port->window() : nullptr;
  if (!window || !sink) return;
  auto* t = new Tracking{port, std::move(sink)};
  // Shares `t` but does not free it: only the destroy connection below carries the deleter, as two
  // would delete it twice.
  g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure), t, nullptr, GConnectFlags(0));
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(on_destroy), t,
      [](gpointer data, GClosure*) { delete static_cast<Tracking*>(data); }, GConnectFlags(0));
}

}  // namespace korvenna::desktop
