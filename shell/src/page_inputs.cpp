/*
 * Lets the page read the clipboard image and files dropped on the window. A drop is stored in the
 * shared DroppedFiles and announced to the page with its number; the page then asks for one file
 * by drop number and index.
 */
#include "korvenna/shell/page_inputs.hpp"

#include <boost/asio/post.hpp>
#include <cmath>
#include <utility>

#include "korvenna/commands/args.hpp"
#include "korvenna/desktop/clipboard.hpp"

namespace korvenna::shell {

void register_page_inputs(commands::CommandTable& table, desktop::Application& app,
                          boost::asio::any_io_executor runtime, std::shared_ptr<DroppedFiles> drops) {
  table.add("read_clipboard_image", [](commands::Invocation& inv) {
    // The reply is copied into the callback because inv is only a reference that may be gone when
    // the image arrives.
    desktop::read_clipboard_image([reply = inv.reply](std::optional<std::vector<std::uint8_t>> png) {
      if (png) {
        reply.ok_bytes(std::move(*png));
      } else {
        reply.ok_json("null");
      }
    });
  });

  table.add("read_dropped_file", [runtime, drops](commands::Invocation& inv) {
    commands::StickyArgReader args(inv.payload, inv.name);
    const auto drop = args.i64("drop");
    const auto index = args.i64("index");
    // The reader remembers a refusal, so one check covers both arguments.
    if (!args.ok()) {
      inv.reply.refuse(args.refusal());
      return;
    }
    // Off the main thread: a large file takes a while to read.
    boost::asio::post(runtime, [drops, drop, index, reply = inv.reply] {
      auto bytes = drops->read(drop, index);
      if (bytes) {
        reply.ok_bytes(std::move(*bytes));
      } else {
        reply.fail(bytes.error());
      }
    });
  });

  app.on_files_dropped([drops, handle = app.handle()](desktop::FileDrop drop) {
    auto [number, files] = drops->add(drop.paths);
    // lround gives whole coordinates, halves away from zero: 10.5 becomes 11.
    handle.emit("files-dropped", files_dropped_event(number, std::lround(drop.x), std::lround(drop.y), files));
  });
}

}  // namespace korvenna::shell
