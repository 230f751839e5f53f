#include "korvenna/shell/setup_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "korvenna/shell/app_icon.hpp"
#include "korvenna/shell/window_rules.hpp"

namespace korvenna::shell {

namespace {

PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return PermissionKind::Other;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::Display;
  const bool audio = webkit_user_media_permission_is_for_audio_device(media);
  const bool video = webkit_user_media_permission_is_for_video_device(media);
  if (audio && video) return PermissionKind::MicrophoneAndCamera;
  if (audio) return PermissionKind::Microphone;
  if (video) return PermissionKind::Camera;
  return PermissionKind::Other;
}

const char* kind_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone: return "microphone";
    case PermissionKind::Camera: return "camera";
    case PermissionKind::MicrophoneAndCamera: return "microphone and camera";
    case PermissionKind::Display: return "screen capture";
    case PermissionKind::Other: break;
  }
  return "permission";
}

}  // namespace

std::expected<void, desktop::StartError> setup_app(desktop::Application& app) {
  if (GtkWindow* window = app.window()) {
    // The window keeps its own reference; the pixels are the program's and never freed.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(app_icon_pixels, GDK_COLORSPACE_RGB, TRUE, 8, app_icon_size,
                                               app_icon_size, app_icon_size * 4, nullptr, nullptr);
    if (icon) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    gtk_window_set_decorated(window, FALSE);
    if (WebKitWebView* view = app.web_view()) install_permission_handler(view);
  }

  desktop::TraySettings tray;
  tray.id = tray_id;
  tray.rgba = app_icon_rgba();
  tray.width = app_icon_size;
  tray.height = app_icon_size;
  tray.tooltip = tray_tooltip;
  tray.menu = {{std::string(tray_item_show), tray_text_show}, {std::string(tray_item_quit), tray_text_quit}};
  tray.menu_on_left_click = false;
  tray.on_menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  tray.on_icon_event = [&app](const desktop::TrayIconEvent& event) { on_tray_icon_event(app, event); };
  if (auto built = app.add_tray(std::move(tray)); !built) {
    return std::unexpected(desktop::StartError{"the tray icon cannot be built: " + built.error().text});
  }
  return {};
}

void close_to_tray(desktop::Application& app) {
  GtkWindow* window = app.window();
  if (!window) return;
  const desktop::TrayIcon* tray = app.tray();
  switch (close_action(tray && tray->shown())) {
    case CloseAction::Hide:
      gtk_widget_hide(GTK_WIDGET(window));
      break;
    case CloseAction::Minimise:
      gtk_window_iconify(window);
      break;
  }
}

void show_main_window(desktop::Application& app) {
  GtkWindow* window = app.window();
  if (!window) return;
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

void on_tray_menu_event(desktop::Application& app, const std::string& item_id) {
  switch (tray_menu_action(item_id)) {
    case TrayMenuAction::ShowWindow:
      show_main_window(app);
      break;
    case TrayMenuAction::Quit:
      app.exit(0);
      break;
    case TrayMenuAction::Nothing:
      break;
  }
}

void on_tray_icon_event(desktop::Application& app, const desktop::TrayIconEvent& event) {
  if (icon_event_shows_window(event)) show_main_window(app);
}

void install_permission_handler(WebKitWebView* view) {
  if (!view) return;
  // Without it the page has no getUserMedia at all.
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_requested), nullptr);
}

int on_permission_requested(WebKitWebView* view, WebKitPermissionRequest* request, void*) {
  if (!request) return FALSE;
  const PermissionKind kind = kind_of(request);
  // WebKit tells the hook nothing of the requesting frame: the document shown in the view decides.
  // A foreign frame inside our page is refused by WebKit's permissions policy before it gets here,
  // unless the page grants the frame capture with an `allow` attribute, which ours never does.
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const std::string_view page = uri ? uri : "";
  if (decide_permission(kind, page) == PermissionDecision::Allow) {
    webkit_permission_request_allow(request);
  } else {
    desktop::diagnostic(std::string("[shell] refused a ") + kind_name(kind) + " request of " + std::string(page));
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace korvenna::shell
