// NetClient: one logged-in session over one transport connection.
//
//   std::shared_ptr<NetClient> client = start_net_client(ex, std::move(connection));
//   auto pushes = co_await client->take_pushes();          // once per connection
//   auto who = co_await client->login(protocol::LoginKind::Nickname, "anna", "secret", "");
//   if (!who) log(who.error().display());
//
// Requests are numbered from 1 by an atomic counter; each waiting request has a one-shot reply
// slot in `pending`, each waiting upload chunk one in `pending_ranges`. The session's reader task
// (net_reader_task) takes every incoming frame in arrival order: answers (0x11) complete the slot
// of their req_id, pushes (0x12) go to the unbounded push channel, range replies (0x41) complete
// the slot of their transfer id; anything unreadable, unknown or of another type is dropped and
// the session goes on. When the connection's incoming channel ends, every waiting request and
// chunk ends with Closed as posted (closed_after_post: the server may have carried it out) and
// the push channel ends after the pushes already queued. From then on the session has ended:
// every later request and chunk fails at once with Closed as never posted (closed), without being
// posted (nothing could answer it). A typing notice, which waits for no answer, is still posted.
//
// Waiting: a request waits for its answer at most `reply_timeout` (60 s) counted from the moment
// its frame was accepted by the outgoing channel. The wait for room in a full outgoing channel is
// bounded by the same duration, and its expiry is reported as Timeout as well. A request whose
// frame would exceed the connection's payload limit fails at once with Protocol carrying the
// transport's FrameTooLarge text; the connection and every other request go on. An answer the
// reader has matched before the time-out withdrew its entry is returned, not a Timeout.
//
// Lifetime: the caller holds the shared_ptr for the duration of every call it awaits. Dropping
// the last reference releases the outgoing sender; the reader task runs on until the connection
// ends. Every awaitable here must be awaited from a task on a strand (async::spawn gives one).
//
// Threading contract: every member may be called from any number of tasks and threads at once.
// The tables sit behind std::mutex, held only to insert, remove or clear, never across a wait or
// while JSON is read or written.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvenna/async/channel.hpp"
#include "korvenna/async/mutex.hpp"
#include "korvenna/async/oneshot.hpp"
#include "korvenna/async/timer.hpp"
#include "korvenna/client_core/error.hpp"
#include "korvenna/protocol/push.hpp"
#include "korvenna/protocol/range.hpp"
#include "korvenna/protocol/request.hpp"
#include "korvenna/protocol/response.hpp"
#include "korvenna/transport/connection.hpp"

namespace korvenna::client_core {

namespace asio = boost::asio;

struct NetSettings {
  // The wait for an answer or a range reply after the frame was queued, and the bound on the
  // wait for room in the outgoing channel.
  async::Clock::duration reply_timeout = std::chrono::seconds(60);
};

// A table of waiting reply slots keyed by request or transfer number. Closed once the session's
// reader has ended: its slots are dropped and it takes no new ones, so no waiter can slip in
// after the last answer could have come.
template <class T>
struct ReplyTable {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, async::OneShotSender<T>> slots;
  bool closed = false;

  // False when the table is closed; the slot is then dropped (its waiter learns that no value
  // will come).
  [[nodiscard]] bool insert(std::uint64_t id, async::OneShotSender<T> slot) {
    std::optional<async::OneShotSender<T>> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex);
    if (closed) {
      dropped.emplace(std::move(slot));
      return false;
    }
    auto [it, inserted] = slots.try_emplace(id, std::move(slot));
    if (!inserted) {
      dropped.emplace(std::move(it->second));
      it->second = std::move(slot);
    }
    return true;
  }
  [[nodiscard]] std::optional<async::OneShotSender<T>> take(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = slots.find(id);
    if (it == slots.end()) return std::nullopt;
    std::optional<async::OneShotSender<T>> slot(std::move(it->second));
    slots.erase(it);
    return slot;
  }
  // Drops every slot and refuses every later one: each waiter learns that no value will come.
  void close() {
    std::unordered_map<std::uint64_t, async::OneShotSender<T>> dropped;
    {
      std::lock_guard lock(mutex);
      closed = true;
      dropped.swap(slots);
    }
  }
  [[nodiscard]] bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return slots.size();
  }
};

using PendingTable = ReplyTable<protocol::ResponseBody>;
using PendingRangeTable = ReplyTable<protocol::RangeReply>;

namespace detail {

// The end of a wait whose time-out has expired. An entry still in the table is withdrawn: the
// wait ends with Timeout, and an answer coming later finds nobody. An entry the reader has
// already taken out means its answer is being handed over (or the session has just ended), so
// that answer is awaited; it comes at once.
template <class T>
[[nodiscard]] asio::awaitable<NetResult<T>> settle_timed_out(ReplyTable<T>& table, std::uint64_t id,
                                                             async::OneShotReceiver<T>& slot) {
  if (table.take(id)) co_return std::unexpected(NetError::timeout());
  auto late = co_await slot.receive();
  if (!late) co_return std::unexpected(NetError::closed_after_post());
  co_return std::move(*late);
}

}  // namespace detail

// What the message-sending requests return.
using MessageAccepted = protocol::ResponseBody::MessageAccepted;
using LoggedIn = protocol::ResponseBody::LoggedIn;
using Profile = protocol::ResponseBody::Profile;
using ChatInfo = protocol::ResponseBody::ChatInfo;
using MediaUploaded = protocol::ResponseBody::MediaUploaded;

class NetClient {
 public:
  NetClient(transport::OutgoingSender sender, std::shared_ptr<PendingTable> pending,
            std::shared_ptr<PendingRangeTable> pending_ranges, async::Receiver<protocol::ServerPush> pushes,
            NetSettings settings);
  NetClient(const NetClient&) = delete;
  NetClient& operator=(const NetClient&) = delete;

  // One numbered round trip: the answer of any kind (Error included) or a NetError.
  [[nodiscard]] asio::awaitable<NetResult<protocol::ResponseBody>> send_request(protocol::RequestBody body);

  // The push receiver, the first time; nullopt afterwards.
  [[nodiscard]] asio::awaitable<std::optional<async::Receiver<protocol::ServerPush>>> take_pushes();

  // Posts a Close frame: the connection's writer writes it, shuts the connection down and ends,
  // which ends this session as described above. The wait for room in the outgoing channel is
  // bounded like a request's; its expiry is reported as Closed (nothing was posted).
  [[nodiscard]] asio::awaitable<std::expected<void, transport::TransportError>> close_connection();

  // Ends the session from this side at once, whatever the connection does: every waiting request
  // and chunk ends with Closed (as posted), a request still waiting for room in a full outgoing
  // channel among them (as not posted: it never was), and every later one fails at once with
  // Closed (not posted), as after the end of the reader. The connection itself is left to
  // close_connection.
  void end();
  // True once the session has ended (its reader has ended, or end() was called).
  [[nodiscard]] bool ended() const { return pending_->is_closed(); }

  // The request methods. Each sends its request and checks the answer's kind: the expected
  // kind gives its fields, Error gives Server, any other kind unexpected_response.
  [[nodiscard]] asio::awaitable<NetResult<LoggedIn>> login(protocol::LoginKind kind, std::string login,
                                                           std::string password, std::string contour);
  [[nodiscard]] asio::awaitable<NetResult<std::vector<protocol::ChatSummary>>> list_chats();
  [[nodiscard]] asio::awaitable<NetResult<std::vector<protocol::MessageView>>> open_chat(
      std::int64_t container_tenant_id, std::uint32_t limit);
  [[nodiscard]] asio::awaitable<NetResult<MessageAccepted>> send_message(std::int64_t container_tenant_id,
                                                                         std::string text,
                                                                         std::optional<std::int64_t> reply_to);
  [[nodiscard]] asio::awaitable<NetResult<MessageAccepted>> send_media_message(std::int64_t container_tenant_id,
                                                                               std::int64_t upload_id,
                                                                               std::string caption,
                                                                               std::optional<std::int64_t> reply_to,
                                                                               std::optional<std::string> blurhash);
  [[nodiscard]] asio::awaitable<NetResult<MessageAccepted>> send_album_message(std::int64_t container_tenant_id,
                                                                               std::vector<protocol::AlbumItem> items,
                                                                               std::string caption,
                                                                               std::optional<std::int64_t> reply_to);
  [[nodiscard]] asio::awaitable<NetResult<std::vector<protocol::UserCard>>> find_users(std::string query);
  [[nodiscard]] asio::awaitable<NetResult<std::int64_t>> start_chat(std::int64_t with_tenant_id);
  [[nodiscard]] asio::awaitable<NetResult<std::int64_t>> create_group(std::string title, std::string kind);
  [[nodiscard]] asio::awaitable<NetResult<std::int64_t>> join_group(std::int64_t container_tenant_id);
  [[nodiscard]] asio::awaitable<NetResult<std::int64_t>> leave_group(std::int64_t container_tenant_id);
  // The deleted message's id.
  [[nodiscard]] asio::awaitable<NetResult<std::int64_t>> delete_message(std::int64_t container_tenant_id,
                                                                        std::int64_t message_id);
  [[nodiscard]] asio::awaitable<NetResult<std::vector<protocol::ReactionCount>>> react(std::int64_t container_tenant_id,
                                                                                       std::int64_t message_id,
                                                                                       std::string emoji, bool on);
  [[nodiscard]] asio::awaitable<NetResult<void>> mark_read(std::int64_t container_tenant_id, std::int64_t up_to_seq);
  [[nodiscard]] asio::awaitable<NetResult<Profile>> get_profile();
  [[nodiscard]] asio::awaitable<NetResult<Profile>> update_profile(std::string bio);
  [[nodiscard]] asio::awaitable<NetResult<ChatInfo>> chat_info(std::int64_t container_tenant_id);
  [[nodiscard]] asio::awaitable<NetResult<MediaUploaded>> upload_media(std::int64_t container_tenant_id,
                                                                       std::string media_kind,
                                                                       std::optional<std::string> filename,
                                                                       std::vector<std::uint8_t> bytes);
  // Takes a number and queues the notice; waits for no answer.
  [[nodiscard]] asio::awaitable<NetResult<void>> typing(std::int64_t container_tenant_id, bool typing);

  // Announces the file with BeginUpload, then sends it in chunks of the server's size, one in
  // flight, each with its Streebog-256, the last one with the whole file's. The upload key.
  // A chunk size of 0, or one whose chunks cannot fit one frame of the connection, is refused
  // with Protocol before any chunk is sent.
  // The hashing is done while chunks are on their way: once a chunk is queued, its bytes are
  // absorbed into the file's checksum and the next chunk's checksum is computed, and only then
  // is its reply awaited. What goes on the wire, and when, is the same as hashing first.
  [[nodiscard]] asio::awaitable<NetResult<std::int64_t>> upload_chunked(std::int64_t container_tenant_id,
                                                                        std::string media_kind,
                                                                        std::optional<std::string> filename,
                                                                        std::vector<std::uint8_t> file);
  // One chunk's exchange; `request.transfer_id` is set here. `data` must stay alive until the
  // call completes.
  [[nodiscard]] asio::awaitable<NetResult<void>> upload_range_chunk(protocol::RangeRequest request,
                                                                    std::span<const std::uint8_t> data);
  // The bytes of one stored media object, exactly as the answer carried them.
  [[nodiscard]] asio::awaitable<NetResult<std::vector<std::uint8_t>>> fetch_media(std::int64_t container_tenant_id,
                                                                                  std::string storage_ref);

  // Entries now waiting in either table (for tests and diagnostics).
  [[nodiscard]] std::size_t pending_count() const { return pending_->size(); }
  [[nodiscard]] std::size_t pending_range_count() const { return pending_ranges_->size(); }

 private:
  // Queues one frame, bounding the wait for room; Protocol for a frame above the payload limit.
  [[nodiscard]] asio::awaitable<NetResult<void>> post(transport::OutgoingFrame frame);

  // A chunk whose frame is queued and whose reply is awaited until `deadline`.
  struct PostedChunk {
    std::uint64_t transfer_id;
    async::OneShotReceiver<protocol::RangeReply> slot;
    async::Clock::time_point deadline;
  };
  // The two halves of upload_range_chunk, so that an upload can prepare its next chunk's checksum
  // while a chunk's reply is on its way.
  [[nodiscard]] asio::awaitable<NetResult<PostedChunk>> post_range_chunk(protocol::RangeRequest request,
                                                                         std::span<const std::uint8_t> data);
  [[nodiscard]] asio::awaitable<NetResult<void>> await_range_reply(PostedChunk posted);

  // Ends the posts still waiting for room in the outgoing channel, from any thread (end()).
  async::StopSignal posts_stop_;

  transport::OutgoingSender sender_;
  std::shared_ptr<PendingTable> pending_;
  std::shared_ptr<PendingRangeTable> pending_ranges_;
  std::atomic<std::uint64_t> next_req_id_{1};
  std::atomic<std::uint64_t> next_transfer_id_{1};
  async::AsyncMutex pushes_mutex_;
  std::optional<async::Receiver<protocol::ServerPush>> pushes_;
  NetSettings settings_;
};

// Starts the session's reader task on `ex` (detached) and returns the session. Cannot fail. The
// connection's replay buffer handle, session id and secret are released.
[[nodiscard]] std::shared_ptr<NetClient> start_net_client(const asio::any_io_executor& ex,
                                                          transport::Connection connection, NetSettings settings = {});

// The session's reader task: routes every incoming frame until the channel ends, then closes
// both tables (their waiters end with Closed, later requests fail with Closed) and drops the push
// sender.
asio::awaitable<void> net_reader_task(async::Receiver<transport::IncomingFrame> incoming,
                                      std::shared_ptr<PendingTable> pending,
                                      std::shared_ptr<PendingRangeTable> pending_ranges,
                                      async::Sender<protocol::ServerPush> pushes);

}  // namespace korvenna::client_core
