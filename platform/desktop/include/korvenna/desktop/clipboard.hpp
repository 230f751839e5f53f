// The picture on the desktop's clipboard, for the page. WebKitGTK 2.50 hands the page's paste
// event nothing of a picture on the clipboard (no file, no item, not even a type), as a screenshot
// tool's or an image viewer's "Copy" leaves it; a text it hands over. So the shell reads the
// picture itself when the page asks (the `read_clipboard_image` command, docs/page-bridge.md).
//
//   read_clipboard_image([](std::optional<std::vector<std::uint8_t>> png) {
//     if (!png) ...;  // no picture on the clipboard (a text, nothing, an owner that never answered)
//   });
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace korvenna::desktop {

using ClipboardImageDone = std::function<void(std::optional<std::vector<std::uint8_t>>)>;

// The clipboard's picture as PNG bytes: its owner's own "image/png" data when it offers that, else
// any picture format GDK reads, written as PNG; none when it holds no picture, when what it gave
// is empty or unreadable, or when its owner does not answer (GTK gives up on a silent owner). Asked
// on the main thread (a call from another thread is handed there); `done` runs once, on the main
// thread, and not at all when the main loop has ended first.
void read_clipboard_image(ClipboardImageDone done);

}  // namespace korvenna::desktop
