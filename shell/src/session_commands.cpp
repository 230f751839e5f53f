/*
 * Registers the commands that need the server: login and logout here, the chat, media, message and
 * directory commands through their own functions. They are all given the same ServerState and
 * runtime; only the login also gets the event sink.
 */
#include "korvenna/shell/session_commands.hpp"

#include <string>
#include <utility>

#include "command_support.hpp"
#include "korvenna/shell/args.hpp"
#include "korvenna/shell/page_records.hpp"

namespace korvenna::shell {

namespace asio = boost::asio;

namespace {

void register_login_commands(CommandTable& table, const asio::any_io_executor& runtime,
                             const std::shared_ptr<ServerState>& state, const EventSink& sink) {
  table.add_task("connect_and_login", runtime, [state, sink](Invocation inv) -> asio::awaitable<void> {
    ArgReader args(inv.payload, inv.name);
    auto kind = args.text("login_kind");
    // The arguments are checked one at a time, so the refusal carries the text of the first bad
    // one and no login is attempted.
    if (!kind) {
      inv.reply.refuse(kind.error().text);
      co_return;
    }
    auto login = args.text("login");
    if (!login) {
      inv.reply.refuse(login.error().text);
      co_return;
    }
    auto password = args.text("password");
    if (!password) {
      inv.reply.refuse(password.error().text);
      co_return;
    }
    auto contour = args.text("contour");
    if (!contour) {
      inv.reply.refuse(contour.error().text);
      co_return;
    }
    // The four strings are moved into the call and are spent afterwards. An error here means the
    // attempt itself went wrong, hence fail (500 at the page) and not refuse (400).
    auto result = co_await connect_and_login(sink, *state, std::move(*kind), std::move(*login), std::move(*password),
                                             std::move(*contour));
    if (!result) {
      inv.reply.fail(std::move(result.error()));
      co_return;
    }
    inv.reply.ok_json(write_login_result(*result));
  });

  table.add_task("logout", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    // logout gives no result to check: the page gets null once it has finished.
    co_await logout(*state);
    inv.reply.ok_json("null");
  });
}

}  // namespace

void register_session_commands(CommandTable& table, asio::any_io_executor runtime, std::shared_ptr<ServerState> state,
                               EventSink sink) {
  register_login_commands(table, runtime, state, sink);
  detail::register_chat_commands(table, runtime, state);
  detail::register_media_commands(table, runtime, state);
  detail::register_message_commands(table, runtime, state);
  detail::register_directory_commands(table, runtime, state);
}

}  // namespace korvenna::shell
