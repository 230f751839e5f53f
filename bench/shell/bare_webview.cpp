// The memory benchmark's reference: the least a WebKitGTK 4.1 window costs. One GTK window with one
// WebKitWebView in WebKit's default web context, every setting at WebKit's default, showing an
// empty page; nothing of the program's own.
//
//   bare_webview [uri]      (default "about:blank")
//
// Writes "bare_webview: loaded <uri>" on standard output once the page has loaded, then runs until
// it is ended (SIGTERM or the window closed).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("bare_webview: loaded %s\n", webkit_web_view_get_uri(view));
  std::fflush(stdout);
}

gboolean on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_webview: cannot open a display\n");
    return 1;
  }
  const char* uri = argc > 1 ? argv[1] : "about:blank";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
