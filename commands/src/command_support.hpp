// What every session command body shares: refusing a bad argument, taking the session, and
// answering a session result. Private to the session commands.
//
// The shape of a body (each step answers and ends the task on failure):
//
//   StickyArgReader args(inv.payload, inv.name);
//   auto chat = args.i64("container_tenant_id");
//   auto limit = args.u32("limit");
//   if (refused(inv, args)) co_return;                       // the first refusal's text
//   auto session = co_await take_session(*state, inv);     // the not-connected text, unchanged
//   if (!session) co_return;
//   auto chats = co_await session->list_chats();           // awaited value named before use
//   answer_json(inv, session, chats, [](const auto& v) { return page_json(v); });
//
// Arguments that are not plain numbers are built into named locals before the co_await that
// takes them (g++ 12 mishandles temporaries inside a co_await operand).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "korvenna/client_core/net_client.hpp"
#include "korvenna/commands/args.hpp"
#include "korvenna/commands/invoke.hpp"
#include "korvenna/commands/server_state.hpp"

namespace korvenna::commands {

// True (and the invocation answered with the first refusal's text) when an argument was refused.
inline bool refused(const Invocation& inv, const StickyArgReader& args) {
  if (args.ok()) return false;
  inv.reply.refuse(args.refusal());
  return true;
}

// The slot's session, or null with the invocation answered by the not-connected text.
inline boost::asio::awaitable<std::shared_ptr<client_core::NetClient>> take_session(ServerState& state,
                                                                                    const Invocation& inv) {
  auto client = co_await require_client(state);
  if (!client) {
    inv.reply.fail(std::move(client.error()));
    co_return nullptr;
  }
  co_return std::move(*client);
}

// Answers with write(value) or with the failure's page text. The session reference is let go
// before the page hears of the outcome.
template <class T, class Write>
void answer_json(const Invocation& inv, std::shared_ptr<client_core::NetClient>& session,
                 const client_core::NetResult<T>& result, Write write) {
  session.reset();
  if (!result) {
    inv.reply.fail(net_error_to_ui(result.error()));
    return;
  }
  inv.reply.ok_json(write(*result));
}

// For the commands whose success answer is null.
inline void answer_null(const Invocation& inv, std::shared_ptr<client_core::NetClient>& session,
                        const client_core::NetResult<void>& result) {
  session.reset();
  if (!result) {
    inv.reply.fail(net_error_to_ui(result.error()));
    return;
  }
  inv.reply.ok_json("null");
}

// A container or message id as the page's bare JSON number.
inline std::string bare_number(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace korvenna::commands
