// What the page cannot take from the desktop by itself in this web view, handed over by the shell
// (docs/page-bridge.md): the picture on the clipboard, and the files dropped on the window from
// another program (a file manager). WebKitGTK 2.50 gives the page's paste event nothing of a
// picture and its drop event no file from outside.
//
// - read_clipboard_image {}: the clipboard's picture as PNG bytes, or null when it holds none.
// - files-dropped {"drop": n, "x": x, "y": y, "files": [{"name", "type", "size"}, ...]}: the
//   event after each drop on the view, where it was (the page's CSS pixels) and the regular files
//   it carried, in the drag's order ("files" empty for anything else: a text, a link, a folder).
// - read_dropped_file {"drop": n, "index": i}: the bytes of that file of that drop, read from the
//   disk then (dropped_files.hpp).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "korvenna/commands/invoke.hpp"
#include "korvenna/desktop/application.hpp"
#include "korvenna/shell/dropped_files.hpp"

namespace korvenna::shell {

// Registers read_clipboard_image and read_dropped_file (the file read on `runtime`), and sends
// files-dropped after each drop on the application's view.
void register_page_inputs(commands::CommandTable& table, desktop::Application& app,
                          boost::asio::any_io_executor runtime, std::shared_ptr<DroppedFiles> drops);

}  // namespace korvenna::shell
