// The request methods: one round trip each, then the check of the answer's kind.
#include <utility>

#include "korvenna/client_core/net_client.hpp"

namespace korvenna::client_core {

using protocol::RequestBody;
using protocol::ResponseBody;

namespace {

// The expected kind's value; Server for Error; unexpected_response for anything else.
template <class Expected>
[[nodiscard]] NetResult<Expected> expect(NetResult<ResponseBody> answer) {
  // A failed round trip passes through unchanged, so time-out, closed and transport errors keep
  // their kind.
  if (!answer) return std::unexpected(std::move(answer.error()));
  // `answer` is owned here, so moving the value out affects no one else.
  if (auto* v = std::get_if<Expected>(&*answer)) return std::move(*v);
  if (auto* e = std::get_if<ResponseBody::Error>(&*answer)) {
    return std::unexpected(NetError::server(std::move(e->code), std::move(e->message)));
  }
  // Each type used as Expected must provide kind_name, which goes into the error text.
  return std::unexpected(unexpected_response(Expected::kind_name, *answer));
}

}  // namespace

// Returns the whole LoggedIn answer. Refused credentials reported as an Error answer arrive as a
// server error with the server's code, distinct from a connection failure.
asio::awaitable<NetResult<LoggedIn>> NetClient::login(protocol::LoginKind kind, std::string login, std::string password,
                                                      std::string contour) {
  RequestBody::Login r;
  r.kind = kind;
  r.login = std::move(login);
  r.password = std::move(password);
  r.contour = std::move(contour);
  RequestBody body(std::move(r));
  co_return expect<ResponseBody::LoggedIn>(co_await send_request(std::move(body)));
}

// The request carries no fields. The answer is unwrapped to its bare list, so an empty list is a
// success and not an error.
asio::awaitable<NetResult<std::vector<protocol::ChatSummary>>> NetClient::list_chats() {
  RequestBody body = RequestBody::ListChats();
  auto answer = expect<ResponseBody::Chats>(co_await send_request(std::move(body)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->chats);
}

// `limit` goes to the server as given, zero included, and the number of messages that come back is
// not checked against it.
asio::awaitable<NetResult<std::vector<protocol::MessageView>>> NetClient::open_chat(std::int64_t container_tenant_id,
                                                                                    std::uint32_t limit) {
  RequestBody::OpenChat r;
  r.container_tenant_id = container_tenant_id;
  r.limit = limit;
  RequestBody body(std::move(r));
  auto answer = expect<ResponseBody::ChatOpened>(co_await send_request(std::move(body)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->messages);
}

// Success means the server has accepted the message. After a time-out, or a close once the frame
// was posted, it may have been accepted too; a repeat goes out under a new req_id, so it could
// appear twice.
asio::awaitable<NetResult<MessageAccepted>> NetClient::send_message(std::int64_t container_tenant_id, std::string text,
                                                                    std::optional<std::int64_t> reply_to) {
  RequestBody::SendMessage r;
  r.container_tenant_id = container_tenant_id;
  r.text = std::move(text);
  r.reply_to = reply_to;
  RequestBody body(std::move(r));
  co_return expect<ResponseBody::MessageAccepted>(co_await send_request(std::move(body)));
}

// Refers to media by `upload_id`; no file bytes travel here, so the upload must have been done
// before. The optional fields are passed on as they are, absent ones staying absent.
asio::awaitable<NetResult<MessageAccepted>> NetClient::send_media_message(std::int64_t container_tenant_id,
                                                                          std::int64_t upload_id, std::string caption,
                                                                          std::optional<std::int64_t> reply_to,
                                                                          std::optional<std::string> blurhash) {
  RequestBody::SendMediaMessage r;
  r.container_tenant_id = container_tenant_id;
  r.upload_id = upload_id;
  r.caption = std::move(caption);
  r.reply_to = reply_to;
  r.blurhash = std::move(blurhash);
  RequestBody body(std::move(r));
  co_return expect<ResponseBody::MessageAccepted>(co_await send_request(std::move(body)));
}

// The items keep the caller's order and go out in one request with one caption. One
// MessageAccepted answers for the whole album, so there is no partial success to handle per item.
asio::awaitable<NetResult<MessageAccepted>> NetClient::send_album_message(std::int64_t container_tenant_id,
                                                                          std::vector<protocol::AlbumItem> items,
                                                                          std::string caption,
                                                                          std::optional<std::int64_t> reply_to) {
  RequestBody::SendAlbumMessage r;
  r.container_tenant_id = container_tenant_id;
  r.items = std::move(items);
  r.caption = std::move(caption);
  r.reply_to = reply_to;
  RequestBody body(std::move(r));
  co_return expect<ResponseBody::MessageAccepted>(co_await send_request(std::move(body)));
}

// The query is sent exactly as given: trimming or a minimum length is up to the caller or the
// server. No match and a failure stay distinct, as an empty list and an error.
asio::awaitable<NetResult<std::vector<protocol::UserCard>>> NetClient::find_users(std::string query) {
  RequestBody::FindUsers r;
  r.query = std::move(query);
  RequestBody body(std::move(r));
  auto answer = expect<ResponseBody::Users>(co_await send_request(std::move(body)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->users);
}

// Takes one kind of id and returns another: `with_tenant_id` names the other side, while the
// result is the container id that open_chat, send_message and the other chat calls take.
asio::awaitable<NetResult<std::int64_t>> NetClient::start_chat(std::int64_t with_tenant_id) {
  RequestBody::StartChat r;
  r.with_tenant_id = with_tenant_id;
  RequestBody body(std::move(r));
  auto answer = expect<ResponseBody::ChatStarted>(co_await send_request(std::move(body)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return answer->container_tenant_id;
}

// `kind` is free text here, so a value the server does not accept shows up only in its answer. The
// answer kind is the same ChatStarted as for start_chat, and the new group's container id is taken
// from it.
asio::awaitable<NetResult<std::int64_t>> NetClient::create_group(std::string title, std::string kind) {
  RequestBody::CreateGroup r;
  r.title = std::move(title);
  r.kind = std::move(kind);
  RequestBody body(std::move(r));
  auto answer = expect<ResponseBody::ChatStarted>(co_await send_request(std::move(body)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return answer->container_tenant_id;
}

// Also answered by ChatStarted. The returned id is the one the server states, not an echo of the
// argument.
asio::awaitable<NetResult<std::int64_t>> NetClient::join_group(std::int64_t container_tenant_id) {
  RequestBody::JoinGroup r;
  r.container_tenant_id = container_tenant_id;
  RequestBody body(std::move(r));
  auto answer = expect<ResponseBody::ChatStarted>(co_await send_request(std::move(body)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return answer->container_tenant_id;
}

// Unlike joining, leaving has its own answer kind, GroupLeft; a ChatStarted here would be reported
// as a protocol error.
asio::awaitable<NetResult<std::int64_t>> NetClient::leave_group(std::int64_t container_tenant_id) {
  RequestBody::LeaveGroup r;
  r.container_tenant_id = container_tenant_id;
  RequestBody body(std::move(r));
  auto answer = expect<ResponseBody::GroupLeft>(co_await send_request(std::move(body)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return answer->container_tenant_id;
}

// Returns the id of the message the server says it deleted, which lets the caller update its view
// from the answer alone.
asio::awaitable<NetResult<std::int64_t>> NetClient::delete_message(std::int64_t container_tenant_id,
                                                                   std::int64_t message_id) {
  RequestBody::DeleteMessage r;
  r.container_tenant_id = container_tenant_id;
  r.message_id = message_id;
  RequestBody body(std::move(r));
  auto answer = expect<ResponseBody::MessageDeleted>(co_await send_request(std::move(body)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return answer->message_id;
}

// `on` travels with the emoji, so one request serves both directions. The returned counts are the
// server's; nothing is added or subtracted locally, so the caller can replace its list with them.
asio::awaitable<NetResult<std::vector<protocol::ReactionCount>>> NetClient::react(std::int64_t container_tenant_id,
                                                                                  std::int64_t message_id,
                                                                                  std::string emoji, bool on) {
  RequestBody::React r;
  r.container_tenant_id = container_tenant_id;
  r.message_id = message_id;
  r.emoji = std::move(emoji);
  r.on = on;
  RequestBody body(std::move(r));
  auto answer = expect<ResponseBody::Reacted>(co_await send_request(std::move(body)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->reactions);
}

// `up_to_seq` is a position in a sequence, not a message_id as delete_message and react take. Only
// the kind of the answer matters: its content is dropped and success carries no value.
asio::awaitable<NetResult<void>> NetClient::mark_read(std::int64_t container_tenant_id, std::int64_t up_to_seq) {
  RequestBody::MarkRead r;
  r.container_tenant_id = container_tenant_id;
  r.up_to_seq = up_to_seq;
  RequestBody body(std::move(r));
  auto answer = expect<ResponseBody::ReadMarked>(co_await send_request(std::move(body)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return NetResult<void>();
}

// expect_profile takes a received body, not a NetResult, so a failed round trip has to be returned
// before it is called.
asio::awaitable<NetResult<Profile>> NetClient::get_profile() {
  RequestBody body = RequestBody::GetProfile();
  auto answer = co_await send_request(std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return expect_profile(std::move(*answer));
}

// Sends the new bio alone and returns the full profile from the answer, so no get_profile call is
// needed afterwards.
asio::awaitable<NetResult<Profile>> NetClient::update_profile(std::string bio) {
  RequestBody::UpdateProfile r;
  r.bio = std::move(bio);
  RequestBody body(std::move(r));
  auto answer = co_await send_request(std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return expect_profile(std::move(*answer));
}

// The request and the answer are two different types that share a name: RequestBody::ChatInfo is
// sent, ResponseBody::ChatInfo is expected and returned whole.
asio::awaitable<NetResult<ChatInfo>> NetClient::chat_info(std::int64_t container_tenant_id) {
  RequestBody::ChatInfo r;
  r.container_tenant_id = container_tenant_id;
  RequestBody body(std::move(r));
  co_return expect<ResponseBody::ChatInfo>(co_await send_request(std::move(body)));
}

// Puts the whole file into one request frame. If that frame exceeds the transport's limit, post()
// refuses it before queueing and only this call fails, with a protocol error; upload_chunked
// splits a file instead.
asio::awaitable<NetResult<MediaUploaded>> NetClient::upload_media(std::int64_t container_tenant_id,
                                                                  std::string media_kind,
                                                                  std::optional<std::string> filename,
                                                                  std::vector<std::uint8_t> bytes) {
  RequestBody::UploadMedia r;
  r.container_tenant_id = container_tenant_id;
  r.media_kind = std::move(media_kind);
  r.filename = std::move(filename);
  r.bytes = std::move(bytes);
  RequestBody body(std::move(r));
  co_return expect<ResponseBody::MediaUploaded>(co_await send_request(std::move(body)));
}

}  // namespace korvenna::client_core
