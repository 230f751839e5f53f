/*
 * Ties the page's login commands to the functions that work on the shared ServerState. A login
 * handler awaits the matching function and answers through the invocation's reply, with JSON text
 * on success and, for connect_and_login, the error text on failure. The handlers hold the state by
 * shared_ptr, so it lives as long as they do. The wider register function adds the chat, media,
 * message and profile groups over the same state.
 */
#include "korvenna/commands/session_commands.hpp"

#include <string>
#include <utility>

#include "command_support.hpp"
#include "korvenna/commands/args.hpp"
#include "korvenna/commands/page_records.hpp"

namespace korvenna::commands {

namespace asio = boost::asio;

void register_login_commands(CommandTable& table, const asio::any_io_executor& runtime,
                             const std::shared_ptr<ServerState>& state, const EventSink& sink) {
  table.add_task("connect_and_login", runtime, [state, sink](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto kind = args.text("login_kind");
    auto login = args.text("login");
    auto password = args.text("password");
    auto contour = args.text("contour");
    // One check covers the four reads above, since the reader keeps its first refusal: with both
    // login_kind and password missing, login_kind is the one named.
    if (refused(inv, args)) co_return;
    auto result = co_await connect_and_login(sink, *state, std::move(kind), std::move(login), std::move(password),
                                             std::move(contour));
    if (!result) {
      inv.reply.fail(std::move(result.error()));
      co_return;
    }
    inv.reply.ok_json(write_login_result(*result));
  });

  table.add_task("logout", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    co_await logout(*state);
    inv.reply.ok_json("null");
  });

  table.add_task("live_session", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const std::optional<LoginResultDto> record = co_await live_session(*state);
    // The page gets the JSON text null both when no client is held and when one is held but its
    // login has not been recorded.
    inv.reply.ok_json(record ? write_login_result(*record) : std::string("null"));
  });
}

void register_session_commands(CommandTable& table, asio::any_io_executor runtime, std::shared_ptr<ServerState> state,
                               EventSink sink) {
  register_login_commands(table, runtime, state, sink);
  register_chat_commands(table, runtime, state);
  register_media_commands(table, runtime, state);
  register_message_commands(table, runtime, state);
  register_profile_and_group_commands(table, runtime, state);
}

}  // namespace korvenna::commands
