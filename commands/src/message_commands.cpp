// Writing to a chat: text, media and album messages, deleting a message, reacting to one.
// Arguments reach the server unchanged: nothing is trimmed, limited or checked here.
#include <utility>
#include <vector>

#include "command_support.hpp"
#include "korvenna/commands/page_records.hpp"

namespace korvenna::commands {

namespace asio = boost::asio;

void register_message_commands(CommandTable& table, const asio::any_io_executor& runtime,
                               const std::shared_ptr<ServerState>& state) {
  table.add_task("send_message", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    auto text = args.text("text");
    auto reply_to = args.optional_i64("reply_to");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto sent = co_await session->send_message(chat, std::move(text), reply_to);
    answer_json(inv, session, sent, [](const auto& v) { return page_json(v); });
  });

  table.add_task("send_media_message", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    auto upload_id = args.i64("upload_id");
    auto caption = args.text("caption");
    auto reply_to = args.optional_i64("reply_to");
    auto blurhash = args.optional_text("blurhash");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto sent =
        co_await session->send_media_message(chat, upload_id, std::move(caption), reply_to, std::move(blurhash));
    answer_json(inv, session, sent, [](const auto& v) { return page_json(v); });
  });

  // Element i of the request's items is element i of the page's: same order, nothing merged or
  // dropped, a missing blurhash stays absent.
  table.add_task("send_album_message", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    auto items = args.album_items("items");
    auto caption = args.text("caption");
    auto reply_to = args.optional_i64("reply_to");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    std::vector<protocol::AlbumItem> album;
    album.reserve(items.size());
    for (auto& item : items) {
      protocol::AlbumItem element;
      element.upload_id = item.upload_id;
      element.blurhash = std::move(item.blurhash);
      album.push_back(std::move(element));
    }
    auto sent = co_await session->send_album_message(chat, std::move(album), std::move(caption), reply_to);
    answer_json(inv, session, sent, [](const auto& v) { return page_json(v); });
  });

  // The deleted message's id as a bare number; the answer's chat id is not passed on.
  table.add_task("delete_message", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    auto message = args.i64("message_id");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto deleted = co_await session->delete_message(chat, message);
    answer_json(inv, session, deleted, bare_number);
  });

  // The message's reactions after the change, as the server counts them.
  table.add_task("react", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    auto message = args.i64("message_id");
    auto emoji = args.text("emoji");
    auto on = args.boolean("on");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto reactions = co_await session->react(chat, message, std::move(emoji), on);
    answer_json(inv, session, reactions, [](const auto& v) { return page_json(v); });
  });
}

}  // namespace korvenna::commands
