#include "korvenna/desktop/permission_hook.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {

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
    case PermissionKind::Microphone:
      return "microphone";
    case PermissionKind::Camera:
      return "camera";
    case PermissionKind::MicrophoneAndCamera:
      return "microphone and camera";
    case PermissionKind::Display:
      return "screen capture";
    case PermissionKind::Other:
      break;
  }
  return "permission";
}

gboolean on_permission_requested(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  if (!request) return FALSE;
  const auto& rule = *static_cast<const PermissionRule*>(data);
  const PermissionKind kind = kind_of(request);
  // WebKit tells the hook nothing of the requesting frame: the document shown in the view decides.
  // A foreign frame inside our page is refused by WebKit's permissions policy before it gets here,
  // unless the page grants the frame capture with an `allow` attribute, which ours never does.
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const std::string_view page = uri ? uri : "";
  if (rule(kind, page) == PermissionDecision::Allow) {
    webkit_permission_request_allow(request);
  } else {
    diagnostic(std::string("[shell] refused a ") + kind_name(kind) + " request of " + std::string(page));
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void install_permission_hook(WebKitWebView* view, PermissionRule rule) {
  if (!view || !rule) return;
  // Without it the page has no getUserMedia at all.
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect_data(
      view, "permission-request", G_CALLBACK(on_permission_requested), new PermissionRule(std::move(rule)),
      [](gpointer data, GClosure*) { delete static_cast<PermissionRule*>(data); }, GConnectFlags(0));
}

}  // namespace korvenna::desktop
