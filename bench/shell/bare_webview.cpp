// The shell benchmarks' reference: the least a WebKitGTK 4.1 window costs. One GTK window with one
// WebKitWebView in WebKit's default web context, every setting at WebKit's default, showing an
// empty page; nothing of the program's own.
//
//   bare_webview [--paint] [uri]      (default "about:blank")
//
// Writes "bare_webview: loaded <uri>" on standard output once the page has loaded, then runs until
// it is ended (SIGTERM or the window closed). With --paint it then also writes the page's own
// navigation start and first paint, in milliseconds since the epoch, as the program's start
// timeline does: "bare_webview: navigation=<ms> first-paint=<ms>" (a page with content is needed
// for a paint entry).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char paint_probe[] = R"(return await new Promise((done) => {
  const look = () => {
    const p = performance.getEntriesByType('paint');
    const e = p.find((x) => x.name === 'first-contentful-paint') || p.find((x) => x.name === 'first-paint');
    if (e) done([performance.timeOrigin, e.startTime]); else requestAnimationFrame(look);
  };
  look();
});)";

bool report_paint = false;

void on_painted(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value || !jsc_value_is_array(value)) {
    std::printf("bare_webview: no paint (%s)\n", error ? error->message : "not an array");
  } else {
    JSCValue* origin = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* paint = jsc_value_object_get_property_at_index(value, 1);
    std::printf("bare_webview: navigation=%.1f first-paint=%.1f\n", jsc_value_to_double(origin),
                jsc_value_to_double(origin) + jsc_value_to_double(paint));
    g_object_unref(origin);
    g_object_unref(paint);
  }
  std::fflush(stdout);
  if (value) g_object_unref(value);
  g_clear_error(&error);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("bare_webview: loaded %s\n", webkit_web_view_get_uri(view));
  std::fflush(stdout);
  if (report_paint) {
    report_paint = false;
    webkit_web_view_call_async_javascript_function(view, paint_probe, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_painted, nullptr);
  }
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
  int first = 1;
  if (argc > first && std::strcmp(argv[first], "--paint") == 0) {
    report_paint = true;
    ++first;
  }
  const char* uri = argc > first ? argv[first] : "about:blank";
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
