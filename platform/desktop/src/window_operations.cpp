// The window operations the page asks for through /ipc/window/..., and the pointer presses on the
// view that a window drag starts from.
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

// Starts the armed move once the pointer is past the threshold, from the point of the press, so
// that the window keeps its place under the pointer; a release of the button disarms it.
void ApplicationImpl::follow_drag(double x, double y, guint state, guint32 time) {
  if (!drag_armed || !window) return;
  if (!(state & (GDK_BUTTON1_MASK << (press_button - 1)))) {
    drag_armed = false;
    return;
  }
  if (!gtk_drag_check_threshold(GTK_WIDGET(view), static_cast<gint>(press_x), static_cast<gint>(press_y),
                                static_cast<gint>(x), static_cast<gint>(y))) {
    return;
  }
  drag_armed = false;
  press_held = false;  // the window manager has the button from here on
  gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press_button), static_cast<gint>(press_x),
                             static_cast<gint>(press_y), time);
}

gboolean ApplicationImpl::on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<ApplicationImpl*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->press_button = event->button;
    self->press_x = event->x_root;
    self->press_y = event->y_root;
    self->press_held = true;
    self->drag_armed = false;
  }
  return FALSE;
}

gboolean ApplicationImpl::on_view_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<ApplicationImpl*>(data);
  if (event->button == self->press_button) {
    self->press_held = false;
    self->drag_armed = false;
  }
  return FALSE;
}

gboolean ApplicationImpl::on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  static_cast<ApplicationImpl*>(data)->follow_drag(event->x_root, event->y_root, event->state, event->time);
  return FALSE;
}

}  // namespace korvenna::desktop
