// The files dropped on the view from another program. WebKit asks for a drag's data when the drag
// first moves over the view and keeps it for the drop; the view's drag-data-received shows the
// shell the same data, and its local files are noted with the drag. WebKit's own drop handler ends
// the drop signal, so an emission hook (run before any handler) sees the drop, and the handler
// hears of it once the drop is done.
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "application_impl.hpp"

namespace korvenna::desktop {

namespace {

std::vector<std::string> local_files(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    // Only a file: URI of this machine gives a file name; anything else (http:, another host) none.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

void Application::on_files_dropped(std::function<void(FileDrop)> handler) {
  impl_->drop_handler = std::move(handler);
}

void ApplicationImpl::watch_drops() {
  g_signal_connect(view, "drag-data-received", G_CALLBACK(ApplicationImpl::on_drag_data), this);
  drop_hook = g_signal_add_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0,
                                         &ApplicationImpl::on_drop_hook, this, nullptr);
}

void ApplicationImpl::unwatch_drops() {
  if (drop_hook != 0) g_signal_remove_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), drop_hook);
  drop_hook = 0;
  g_clear_object(&drag_seen);
  drag_paths.clear();
}

void ApplicationImpl::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                   guint, gpointer user) {
  auto* self = static_cast<ApplicationImpl*>(user);
  if (!data || gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
  g_set_object(&self->drag_seen, context);
  self->drag_paths = local_files(data);
}

gboolean ApplicationImpl::on_drop_hook(GSignalInvocationHint*, guint count, const GValue* values, gpointer user) {
  auto* self = static_cast<ApplicationImpl*>(user);
  if (count < 4 || g_value_get_object(&values[0]) != static_cast<gpointer>(self->view)) return TRUE;
  auto* context = static_cast<GdkDragContext*>(g_value_get_object(&values[1]));
  FileDrop drop;
  drop.x = g_value_get_int(&values[2]);
  drop.y = g_value_get_int(&values[3]);
  if (context && context == self->drag_seen) drop.paths = std::move(self->drag_paths);
  g_clear_object(&self->drag_seen);
  self->drag_paths.clear();
  // After the drop's own handlers, WebKit's among them, have run.
  if (self->drop_handler) {
    post_to_main([handler = self->drop_handler, drop = std::move(drop)]() mutable { handler(std::move(drop)); });
  }
  return TRUE;  // stays installed
}

}  // namespace korvenna::desktop
