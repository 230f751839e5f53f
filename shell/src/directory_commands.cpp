// The user directory, direct chats, groups, the own profile and the one-request upload.
// Texts and ids go to the server as the page gave them; the server alone decides what a group
// kind or a media kind means.
#include <utility>
#include <vector>

#include "command_support.hpp"
#include "korvenna/shell/page_records.hpp"

namespace korvenna::shell::detail {

namespace asio = boost::asio;

namespace {

// join_group and leave_group answer the container id the server names, compared with nothing.
void register_group_membership(CommandTable& table, const asio::any_io_executor& runtime,
                               const std::shared_ptr<ServerState>& state) {
  // The coroutine reaches state through the closure, not through a copy in its own frame, so the
  // closure must stay alive until take_session is done with it. The invocation is taken by value
  // and so survives each suspension.
  table.add_task("join_group", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (refused(inv, chat)) co_return;
    // The argument is checked before this point, so a bad id ends the command without a session
    // being taken.
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto joined = co_await session->join_group(*chat);
    // The result is not tested here: answer_json receives it whole, with bare_number as the form
    // for the value.
    answer_json(inv, session, joined, bare_number);
  });

  table.add_task("leave_group", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (refused(inv, chat)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto left = co_await session->leave_group(*chat);
    answer_json(inv, session, left, bare_number);
  });
}

void register_profile_commands(CommandTable& table, const asio::any_io_executor& runtime,
                               const std::shared_ptr<ServerState>& state) {
  // Takes no arguments, so there is nothing to refuse and the command starts with the session.
  table.add_task("get_profile", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto profile = co_await session->get_profile();
    answer_json(inv, session, profile, [](const auto& v) { return page_json(v); });
  });

  // An empty bio is sent as an empty text, not as null.
  table.add_task("update_profile", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto bio = args.text("bio");
    if (refused(inv, bio)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    // Moved into a local that lives in the coroutine frame; bio holds a moved-from string from
    // here on, so nothing below may read it.
    std::string text = std::move(*bio);
    auto profile = co_await session->update_profile(std::move(text));
    answer_json(inv, session, profile, [](const auto& v) { return page_json(v); });
  });
}

}  // namespace

// Fills the table with commands of one shape: read and check the arguments one by one, take a
// session, make a single server call, answer with its result. Each early co_return leaves before
// the server call, so a refused argument or an absent session changes nothing on the server. A new
// command should keep that order.
void register_directory_commands(CommandTable& table, const asio::any_io_executor& runtime,
                                 const std::shared_ptr<ServerState>& state) {
  table.add_task("find_users", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto query = args.text("query");
    if (refused(inv, query)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    // Safe to dereference only because refused has already let query through; the same holds for
    // the other arguments unpacked after their check.
    std::string text = std::move(*query);
    auto users = co_await session->find_users(std::move(text));
    answer_json(inv, session, users, [](const auto& v) { return page_json(v); });
  });

  table.add_task("start_chat", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto with = args.i64("with_tenant_id");
    if (refused(inv, with)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    // The id was read as a signed 64-bit number and goes on with no range check of its own.
    auto started = co_await session->start_chat(*with);
    answer_json(inv, session, started, bare_number);
  });

  table.add_task("create_group", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto title = args.text("title");
    if (refused(inv, title)) co_return;
    // Read only after title has passed: with both arguments wrong, the command ends at title and
    // kind is never looked at.
    auto kind = args.text("kind");
    if (refused(inv, kind)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    std::string name = std::move(*title);
    std::string group_kind = std::move(*kind);
    auto created = co_await session->create_group(std::move(name), std::move(group_kind));
    answer_json(inv, session, created, bare_number);
  });

  // These helpers add to the same table, so the group and profile commands exist only once this
  // function has run.
  register_group_membership(table, runtime, state);
  register_profile_commands(table, runtime, state);

  // The whole file in one request, as a JSON array of numbers; the page itself uploads in
  // chunks, this stays for callers that want one round trip.
  table.add_task("upload_media", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const ArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (refused(inv, chat)) co_return;
    auto media_kind = args.text("media_kind");
    if (refused(inv, media_kind)) co_return;
    // The name may be left out, yet its check can still refuse the call; it is handed on as an
    // optional, so the session can tell no name from an empty one.
    auto filename = args.optional_text("filename");
    if (refused(inv, filename)) co_return;
    // Read last, so a call refused for its chat, kind or name never pays for converting the number
    // array.
    auto bytes = args.bytes("bytes");
    if (refused(inv, bytes)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    std::string kind = std::move(*media_kind);
    std::optional<std::string> name = std::move(*filename);
    // The file is moved at each step from here to the session call, which spares copying its whole
    // content in memory.
    std::vector<std::uint8_t> file = std::move(*bytes);
    auto uploaded = co_await session->upload_media(*chat, std::move(kind), std::move(name), std::move(file));
    answer_json(inv, session, uploaded, [](const auto& v) { return page_json(v); });
  });
}

}  // namespace korvenna::shell::detail
