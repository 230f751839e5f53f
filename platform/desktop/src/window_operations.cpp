// The window's operations: those the page asks for through /ipc/window/..., and the shell's hide,
// show and minimise, which keep the window's place. The pointer presses a drag starts from are in
// window_input.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "application_impl.hpp"

namespace korvenna::desktop {

namespace {

std::string json_bool(bool value) {
  return value ? "true" : "false";
}

}  // namespace

Response ApplicationImpl::window_operation(WindowOp op, const std::vector<std::uint8_t>& body) {
  if (!window) return text_response(500, "there is no window");
  GtkWindow* w = GTK_WINDOW(window);
  switch (op) {
    case WindowOp::Minimize:
      gtk_window_iconify(w);
      return json_response("null");
    case WindowOp::ToggleMaximize:
      if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
      return json_response("null");
    case WindowOp::Close:
      gtk_window_close(w);
      return json_response("null");
    case WindowOp::IsMaximized:
      return json_response(json_bool(gtk_window_is_maximized(w)));
    case WindowOp::StartDrag: {
      const auto button = parse_drag_button(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
      if (!button) return text_response(400, "start_drag needs {\"button\": 1..5}");
      GdkDisplay* display = gtk_widget_get_display(window);
      GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return text_response(500, "there is no pointer to drag with");
      GdkModifierType state{};
      gdk_device_get_state(pointer, gtk_widget_get_window(window), nullptr, &state);
      gdouble x = 0;
      gdouble y = 0;
      gdk_device_get_position_double(pointer, nullptr, &x, &y);
      if (!press_held || press_button != static_cast<guint>(*button)) {
        // No press of that button held on the view: the move starts from where the pointer is now.
        press_button = static_cast<guint>(*button);
        press_held = true;
        press_x = x;
        press_y = y;
      }
      drag_armed = true;
      // The pointer may be past the threshold already, or the button released (a click: no move).
      follow_drag(x, y, state, GDK_CURRENT_TIME);
      return json_response("null");
    }
  }
  return text_response(500, "unknown window operation");
}

// Called for each configure event of the window: its place while it is a plain window, which a
// hidden window comes back to.
void ApplicationImpl::note_normal_place() {
  if (!window) return;
  GtkWindow* w = GTK_WINDOW(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !gtk_widget_get_mapped(window)) return;
  const GdkWindowState state = gdk_window_get_state(gdk);
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED |
               GDK_WINDOW_STATE_TILED)) {
    return;
  }
  gtk_window_get_position(w, &normal_x, &normal_y);
  gtk_window_get_size(w, &normal_width, &normal_height);
  normal_known = true;
}

void ApplicationImpl::hide_window() {
  if (!window) return;
  note_normal_place();  // the latest, should no configure event have come since the last move
  gtk_widget_hide(window);
}

// GTK forgets a hidden window's place, so that the window manager places it anew when it is shown
// again (openbox: at the screen's centre); the place noted last is given back before it maps. A
// window that was maximised comes back maximised (GTK keeps that), over that place.
void ApplicationImpl::present_window() {
  if (!window) return;
  GtkWindow* w = GTK_WINDOW(window);
  if (!gtk_widget_get_visible(window) && normal_known) {
    gtk_window_move(w, normal_x, normal_y);
    gtk_window_resize(w, normal_width, normal_height);
  }
  gtk_widget_show(window);
  gtk_window_deiconify(w);
  gtk_window_present(w);
  focus_content();
}

void ApplicationImpl::minimise_window() {
  if (window) gtk_window_iconify(GTK_WINDOW(window));
}

}  // namespace korvenna::desktop
