// Reading the chats: the chat list, a chat's latest messages, the read mark, the typing notice
// and a chat's information.
#include <utility>

#include "command_support.hpp"
#include "korvenna/commands/page_records.hpp"

namespace korvenna::commands {

namespace asio = boost::asio;

void register_chat_commands(CommandTable& table, const asio::any_io_executor& runtime,
                            const std::shared_ptr<ServerState>& state) {
  // Reads no page argument, so any payload runs it.
  table.add_task("list_chats", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto chats = co_await session->list_chats();
    answer_json(inv, session, chats, [](const auto& v) { return page_json(v); });
  });

  // The limit goes to the server as given (0 included); the answer's own chat id is not looked at.
  table.add_task("open_chat", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    auto limit = args.u32("limit");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto messages = co_await session->open_chat(chat, limit);
    answer_json(inv, session, messages, [](const auto& v) { return page_json(v); });
  });

  table.add_task("mark_read", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    auto up_to = args.i64("up_to_seq");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto marked = co_await session->mark_read(chat, up_to);
    answer_null(inv, session, marked);
  });

  // Answered once the notice is queued: the server's answer, if any, is waited for by nobody.
  table.add_task("typing", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    auto typing = args.boolean("typing");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto queued = co_await session->typing(chat, typing);
    answer_null(inv, session, queued);
  });

  table.add_task("chat_info", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto info = co_await session->chat_info(chat);
    answer_json(inv, session, info, [](const auto& v) { return page_json(v); });
  });
}

}  // namespace korvenna::commands
