/*
 * Reads a picture from the clipboard and hands it on as PNG bytes, or as nullopt when there is
 * none. It goes in asynchronous steps: ask which targets the owner offers, then request either its
 * PNG or a decoded picture, which is encoded here. A heap-allocated Request carries the caller's
 * callback from step to step, and each path through the steps calls it once, on the main thread.
 */
#include "korvenna/desktop/clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "korvenna/desktop/application.hpp"
#include "main_thread.hpp"

namespace korvenna::desktop {

namespace {

struct Request {
  ClipboardImageDone done;
};

// Takes back ownership of the pointer GTK carried, so that each callback frees the request on
// every return unless it releases it to the next step.
std::unique_ptr<Request> taken(gpointer data) {
  return std::unique_ptr<Request>(static_cast<Request*>(data));
}

void on_png(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  const auto request = taken(user);
  // GTK reports a failed conversion as a negative length; that and an empty reply both end as
  // nullopt.
  const gint length = data ? gtk_selection_data_get_length(data) : -1;
  const guchar* bytes = length > 0 ? gtk_selection_data_get_data(data) : nullptr;
  if (!bytes) {
    request->done(std::nullopt);
    return;
  }
  // Copied, since the selection data belongs to GTK and is gone after this callback.
  request->done(std::vector<std::uint8_t>(bytes, bytes + length));
}

void on_image(GtkClipboard*, GdkPixbuf* picture, gpointer user) {
  const auto request = taken(user);
  if (!picture) {
    request->done(std::nullopt);
    return;
  }
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(picture, &png, &size, "png", &error, nullptr)) {
    diagnostic(std::string("[desktop] the clipboard's picture cannot be written as PNG: ") +
               (error ? error->message : "no reason given"));
    g_clear_error(&error);
    request->done(std::nullopt);
    return;
  }
  std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png),
                                  reinterpret_cast<const std::uint8_t*>(png) + size);
  g_free(png);
  request->done(std::move(bytes));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer user) {
  auto request = taken(user);
  if (!targets || count <= 0) {
    request->done(std::nullopt);
    return;
  }
  // The owner's own PNG needs no decoding here; the page decodes and re-encodes it anyway.
  const GdkAtom png = gdk_atom_intern_static_string("image/png");
  for (gint i = 0; i < count; ++i) {
    if (targets[i] == png) {
      // release() passes ownership on to on_png; keeping it here would free the request before the
      // answer arrives.
      gtk_clipboard_request_contents(clipboard, png, on_png, request.release());
      return;
    }
  }
  // No PNG by name, but perhaps another format GdkPixbuf can load, such as JPEG; on_image then
  // encodes it.
  if (gtk_targets_include_image(targets, count, FALSE)) {
    gtk_clipboard_request_image(clipboard, on_image, request.release());
    return;
  }
  request->done(std::nullopt);
}

void ask_clipboard(ClipboardImageDone done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) {
    done(std::nullopt);
    return;
  }
  gtk_clipboard_request_targets(clipboard, on_targets, new Request{std::move(done)});
}

}  // namespace

// May be called from any thread: GTK's clipboard is used on the main thread only, so a call from
// elsewhere is posted there. The callback may run before this returns if no clipboard is
// available.
void read_clipboard_image(ClipboardImageDone done) {
  if (on_main_thread()) {
    ask_clipboard(std::move(done));
  } else {
    post_to_main([done = std::move(done)]() mutable { ask_clipboard(std::move(done)); });
  }
}

}  // namespace korvenna::desktop
