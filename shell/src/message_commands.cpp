// Writing to a chat: text, media and album messages, deleting a message, reacting to one.
// Arguments reach the server unchanged: nothing is trimmed, limited or checked here.
#include <utility>
#include <vector>

#include "command_support.hpp"
#include "korvenna/shell/page_records.hpp"

namespace korvenna::shell::detail {

namespace asio = boost::asio;

// Each command here reads its arguments in a fixed order and stops at the first one refused()
// turns down. Only then does it wait for the session, call the server and hand the outcome to
// answer_json. The five tasks share one ServerState, each through its own copy of the shared_ptr.
void register_message_commands(CommandTable& table, const asio::any_io_executor& runtime,
                               const std::shared_ptr<ServerState>& state) {
  // The Invocation is taken by value, so it lives in the coroutine's frame and is still there for
  // the answer after each co_await.
  table.add_task("send_message", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (refused(inv, chat)) co_return;
    auto text = args.text("text");
    if (refused(inv, text)) co_return;
    auto reply_to = args.optional_i64("reply_to");
    if (refused(inv, reply_to)) co_return;
    // Taken after the last argument check, so a malformed request ends without waiting for a
    // session. With no session the command ends here and nothing is sent.
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    std::string body = std::move(*text);
    // One dereference takes off only the outcome of reading the argument. What remains is still
    // optional, so a message that replies to nothing goes out with an empty target.
    std::optional<std::int64_t> target = *reply_to;
    auto sent = co_await session->send_message(*chat, std::move(body), target);
    answer_json(inv, session, sent, [](const auto& v) { return page_json(v); });
  });

  table.add_task("send_media_message", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (refused(inv, chat)) co_return;
    // The media is named by the id of an upload; no media bytes pass through this command.
    auto upload_id = args.i64("upload_id");
    if (refused(inv, upload_id)) co_return;
    auto caption = args.text("caption");
    if (refused(inv, caption)) co_return;
    auto reply_to = args.optional_i64("reply_to");
    if (refused(inv, reply_to)) co_return;
    auto blurhash = args.optional_text("blurhash");
    if (refused(inv, blurhash)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    std::string text = std::move(*caption);
    std::optional<std::int64_t> target = *reply_to;
    std::optional<std::string> preview = std::move(*blurhash);
    auto sent = co_await session->send_media_message(*chat, *upload_id, std::move(text), target, std::move(preview));
    answer_json(inv, session, sent, [](const auto& v) { return page_json(v); });
  });

  // Element i of the request's items is element i of the page's: same order, nothing merged or
  // dropped, a missing preview stays absent.
  table.add_task("send_album_message", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (refused(inv, chat)) co_return;
    auto items = args.album_items("items");
    if (refused(inv, items)) co_return;
    auto caption = args.text("caption");
    if (refused(inv, caption)) co_return;
    auto reply_to = args.optional_i64("reply_to");
    if (refused(inv, reply_to)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    // The parsed items are turned into the protocol's own type one by one: three items give three
    // elements. Each blurhash is moved out, so the previews in items must not be read after the
    // loop; upload_id is merely copied.
    std::vector<protocol::AlbumItem> album;
    album.reserve(items->size());
    for (auto& item : *items) {
      protocol::AlbumItem element;
      element.upload_id = item.upload_id;
      element.blurhash = std::move(item.blurhash);
      album.push_back(std::move(element));
    }
    std::string text = std::move(*caption);
    std::optional<std::int64_t> target = *reply_to;
    auto sent = co_await session->send_album_message(*chat, std::move(album), std::move(text), target);
    answer_json(inv, session, sent, [](const auto& v) { return page_json(v); });
  });

  // The deleted message's id as a bare number; the answer's chat id is not passed on.
  table.add_task("delete_message", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (refused(inv, chat)) co_return;
    auto message = args.i64("message_id");
    if (refused(inv, message)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto deleted = co_await session->delete_message(*chat, *message);
    answer_json(inv, session, deleted, bare_number);
  });

  // The message's reactions after the change, as the server counts them.
  table.add_task("react", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (refused(inv, chat)) co_return;
    auto message = args.i64("message_id");
    if (refused(inv, message)) co_return;
    auto emoji = args.text("emoji");
    if (refused(inv, emoji)) co_return;
    // Refusal depends on whether the boolean could be read, not on its value, so both true and
    // false go on to the server. The call below needs *on: on by itself would tell only that
    // reading succeeded.
    auto on = args.boolean("on");
    if (refused(inv, on)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    std::string mark = std::move(*emoji);
    auto reactions = co_await session->react(*chat, *message, std::move(mark), *on);
    answer_json(inv, session, reactions, [](const auto& v) { return page_json(v); });
  });
}

}  // namespace korvenna::shell::detail
