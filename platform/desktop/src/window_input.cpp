// The pointer and the keyboard on the window: the press on the view that a window drag of the page
// starts from, the resize band along the edges of the frameless window, and the keyboard focus of
// what the window shows.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "application_impl.hpp"

namespace korvenna::desktop {

namespace {

constexpr GdkWindowEdge gdk_edge(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::NorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::North:
      return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::NorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::West:
      return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::East:
      return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::SouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case WindowEdge::South:
      return GDK_WINDOW_EDGE_SOUTH;
    case WindowEdge::SouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The cursor theme's names (GDK falls back to the X cursor font's sides and corners without one).
constexpr const char* cursor_name(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::NorthWest:
      return "nw-resize";
    case WindowEdge::North:
      return "n-resize";
    case WindowEdge::NorthEast:
      return "ne-resize";
    case WindowEdge::West:
      return "w-resize";
    case WindowEdge::East:
      return "e-resize";
    case WindowEdge::SouthWest:
      return "sw-resize";
    case WindowEdge::South:
      return "s-resize";
    case WindowEdge::SouthEast:
      return "se-resize";
  }
  return "default";
}

constexpr guint any_button_held =
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

}  // namespace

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

// The rule's answer for the pointer at a point of the screen, taken against the window's own
// area (the window has no frame: its area is the view's).
std::optional<WindowEdge> ApplicationImpl::band_edge(double root_x, double root_y) const {
  if (!resize_rule || !window) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk) return std::nullopt;
  gint origin_x = 0;
  gint origin_y = 0;
  gdk_window_get_origin(gdk, &origin_x, &origin_y);
  PointerOnWindow pointer;
  pointer.x = root_x - origin_x;
  pointer.y = root_y - origin_y;
  gtk_window_get_size(GTK_WINDOW(window), &pointer.width, &pointer.height);
  const GdkWindowState state = gdk_window_get_state(gdk);
  pointer.maximised = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  pointer.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return resize_rule(pointer);
}

// The page's cursor back once the pointer has left the band: WebKit sets its cursor only when the
// page's changes, so the one it set last is kept here while the band's shows.
void ApplicationImpl::leave_band() {
  if (!in_band) return;
  in_band = false;
  if (GdkWindow* gdk = view ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr) {
    gdk_window_set_cursor(gdk, cursor_before_band);
  }
  g_clear_object(&cursor_before_band);
}

void ApplicationImpl::focus_content() {
  if (!stack) return;
  GtkWidget* shown = gtk_stack_get_visible_child(GTK_STACK(stack));
  if (shown == GTK_WIDGET(view)) {
    gtk_widget_grab_focus(shown);
  } else if (shown == notice && notice_button) {
    gtk_widget_grab_focus(notice_button);
  }
}

gboolean ApplicationImpl::on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<ApplicationImpl*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == 1) {
    if (const auto edge = self->band_edge(event->x_root, event->y_root)) {
      // The window manager takes the pointer until the button is released; the page sees nothing.
      self->press_held = false;
      self->drag_armed = false;
      self->leave_band();
      gtk_window_begin_resize_drag(GTK_WINDOW(self->window), gdk_edge(*edge), static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
  }
  self->press_button = event->button;
  self->press_x = event->x_root;
  self->press_y = event->y_root;
  self->press_held = true;
  self->drag_armed = false;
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

// A move without a button held shows the band's cursor inside the band, and the page gets it only
// outside; with a button held (a selection, a drag of the page's) the page has the pointer.
gboolean ApplicationImpl::on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<ApplicationImpl*>(data);
  if (!(event->state & any_button_held)) {
    if (const auto edge = self->band_edge(event->x_root, event->y_root)) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(self->view));
      if (gdk) {
        if (!self->in_band) {
          GdkCursor* before = gdk_window_get_cursor(gdk);
          self->cursor_before_band = before ? GDK_CURSOR(g_object_ref(before)) : nullptr;
          self->in_band = true;
        }
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*edge));
        gdk_window_set_cursor(gdk, cursor);
        if (cursor) g_object_unref(cursor);
      }
      return TRUE;
    }
  }
  self->leave_band();
  self->follow_drag(event->x_root, event->y_root, event->state, event->time);
  return FALSE;
}

gboolean ApplicationImpl::on_view_leave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  static_cast<ApplicationImpl*>(data)->leave_band();
  return FALSE;
}

// Each map: the first show, a show after a hide, a restore from the minimised state.
gboolean ApplicationImpl::on_window_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<ApplicationImpl*>(data)->focus_content();
  return FALSE;
}

void ApplicationImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<ApplicationImpl*>(data)->focus_content();
}

}  // namespace korvenna::desktop
