// Other people and groups, and the own profile: finding users, starting a direct chat, creating,
// joining and leaving groups, reading and changing the profile. Texts and ids go to the server as
// the page gave them; the server alone decides what a group kind means.
#include <string>
#include <utility>

#include "command_support.hpp"
#include "korvenna/commands/page_records.hpp"

namespace korvenna::commands {

namespace asio = boost::asio;

namespace {

// join_group and leave_group answer the container id the server names, compared with nothing.
void register_group_membership(CommandTable& table, const asio::any_io_executor& runtime,
                               const std::shared_ptr<ServerState>& state) {
  // inv is taken by value so that it lives in the coroutine frame across suspensions. The captured
  // state lives in the closure instead, which therefore has to outlive the coroutine.
  table.add_task("join_group", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    // Arguments are judged before the session is taken, so a bad one is reported even when there
    // is no session. Should a path return here without an answer, the dropped Reply would deliver
    // a Failed one.
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto joined = co_await session->join_group(chat);
    // bare_number makes the answer the number itself, not an object around it.
    answer_json(inv, session, joined, bare_number);
  });

  table.add_task("leave_group", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto left = co_await session->leave_group(chat);
    answer_json(inv, session, left, bare_number);
  });
}

void register_profile_commands(CommandTable& table, const asio::any_io_executor& runtime,
                               const std::shared_ptr<ServerState>& state) {
  // Takes no arguments, so there is no reader and no refusal step; whatever the payload holds is
  // ignored.
  table.add_task("get_profile", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto profile = co_await session->get_profile();
    // page_json is a set of overloads and cannot be passed by name alone; the generic lambda lets
    // the result's type choose one.
    answer_json(inv, session, profile, [](const auto& v) { return page_json(v); });
  });

  // An empty bio is sent as an empty text, not as null.
  table.add_task("update_profile", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto bio = args.text("bio");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto profile = co_await session->update_profile(std::move(bio));
    // The page gets the profile that the call returned, not an echo of the bio it sent, so it
    // needs no get_profile afterwards.
    answer_json(inv, session, profile, [](const auto& v) { return page_json(v); });
  });
}

}  // namespace

// The results of add_task are ignored here, so a name already in the table would keep its earlier
// body without notice. Names must therefore be unique among all functions that fill the same
// table.
void register_profile_and_group_commands(CommandTable& table, const asio::any_io_executor& runtime,
                                         const std::shared_ptr<ServerState>& state) {
  table.add_task("find_users", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto query = args.text("query");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto users = co_await session->find_users(std::move(query));
    answer_json(inv, session, users, [](const auto& v) { return page_json(v); });
  });

  table.add_task("start_chat", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto with = args.i64("with_tenant_id");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto started = co_await session->start_chat(with);
    // Only a number goes back, so a page that wants more about the chat has to ask with another
    // command.
    answer_json(inv, session, started, bare_number);
  });

  table.add_task("create_group", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto title = args.text("title");
    auto kind = args.text("kind");
    // One check after the last read covers both arguments. A read added below this line would go
    // unchecked.
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    // Both strings are moved into the call and must not be used after it.
    auto created = co_await session->create_group(std::move(title), std::move(kind));
    answer_json(inv, session, created, bare_number);
  });

  register_group_membership(table, runtime, state);
  register_profile_commands(table, runtime, state);
}

}  // namespace korvenna::commands
