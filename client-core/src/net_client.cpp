#include "korvenna/client_core/net_client.hpp"

#include <utility>

#include "korvenna/async/task.hpp"
#include "korvenna/protocol/request.hpp"

namespace korvenna::client_core {

using protocol::ResponseBody;
using transport::FrameType;

NetClient::NetClient(transport::OutgoingSender sender, std::shared_ptr<PendingTable> pending,
                     std::shared_ptr<PendingRangeTable> pending_ranges, async::Receiver<protocol::ServerPush> pushes,
                     NetSettings settings)
    : sender_(std::move(sender)),
      pending_(std::move(pending)),
      pending_ranges_(std::move(pending_ranges)),
      pushes_(std::move(pushes)),
      settings_(settings) {}

std::shared_ptr<NetClient> start_net_client(const asio::any_io_executor& ex, transport::Connection connection,
                                            NetSettings settings) {
  auto [push_tx, push_rx] = async::make_unbounded_channel<protocol::ServerPush>();
  auto pending = std::make_shared<PendingTable>();
  auto pending_ranges = std::make_shared<PendingRangeTable>();
  async::spawn(ex, net_reader_task(std::move(connection.incoming), pending, pending_ranges, std::move(push_tx)));
  connection.replay.reset();
  return std::make_shared<NetClient>(std::move(connection.outgoing), std::move(pending), std::move(pending_ranges),
                                     std::move(push_rx), settings);
}

asio::awaitable<void> net_reader_task(async::Receiver<transport::IncomingFrame> incoming,
                                      std::shared_ptr<PendingTable> pending,
                                      std::shared_ptr<PendingRangeTable> pending_ranges,
                                      async::Sender<protocol::ServerPush> pushes) {
  while (auto frame = co_await incoming.receive()) {
    const std::string_view text(reinterpret_cast<const char*>(frame->payload.data()), frame->payload.size());
    switch (frame->frame_type) {
      case static_cast<std::uint8_t>(FrameType::Response): {
        auto response = protocol::deserialize_server_response(text);
        if (!response) break;
        // False when the requester has given up (its time-out settled first): the late answer is
        // dropped, which is all there is to do with it.
        if (auto slot = pending->take(response->req_id)) (void)slot->send(std::move(response->body));
        break;
      }
      case static_cast<std::uint8_t>(FrameType::Push): {
        auto push = protocol::deserialize_server_push(text);
        if (!push) break;
        // A receiver that is gone discards the push; the session goes on either way.
        (void)pushes.try_send(std::move(*push));
        break;
      }
      case static_cast<std::uint8_t>(FrameType::RangeReply): {
        auto reply = protocol::decode_range_reply(frame->payload);
        if (!reply) break;
        // As with a response: a late reply to a chunk whose sender gave up is dropped.
        if (auto slot = pending_ranges->take(reply->transfer_id)) (void)slot->send(std::move(*reply));
        break;
      }
      default:
        break;
    }
  }
  pending->close();
  pending_ranges->close();
  // `pushes` goes out of scope here: the receiver sees the end after the queued pushes.
}

void NetClient::end() {
  pending_->close();
  pending_ranges_->close();
  posts_stop_.stop();
}

asio::awaitable<NetResult<void>> NetClient::post(transport::OutgoingFrame frame) {
  // The wait for room ends with the frame queued (or refused), the reply time-out, or end(); a
  // frame let into the queue wins over either.
  auto posted = co_await async::with_timeout(transport::send_frame(sender_, std::move(frame)), settings_.reply_timeout,
                                             posts_stop_);
  if (!posted) {
    if (posted.error() == async::Unfinished::Stopped) co_return std::unexpected(NetError::closed());
    co_return std::unexpected(NetError::timeout());
  }
  if (!*posted) {
    const transport::TransportError& error = posted->error();
    // A frame above the limit was refused before it was queued: only this request fails.
    if (error.is<transport::TransportError::FrameTooLarge>())
      co_return std::unexpected(NetError::protocol(error.display()));
    co_return std::unexpected(NetError::transport(error));
  }
  co_return NetResult<void>();
}

namespace {

std::vector<std::uint8_t> to_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

}  // namespace

asio::awaitable<NetResult<ResponseBody>> NetClient::send_request(protocol::RequestBody body) {
  const std::uint64_t req_id = next_req_id_.fetch_add(1, std::memory_order_relaxed);
  auto [slot_tx, slot_rx] = async::make_oneshot<ResponseBody>();
  // An ended session answers nothing: the request is not posted.
  if (!pending_->insert(req_id, std::move(slot_tx))) co_return std::unexpected(NetError::closed());

  protocol::ClientRequest request;
  request.req_id = req_id;
  request.body = std::move(body);
  // The writer cannot fail for these types, so codec_error has no caller here.
  transport::OutgoingFrame frame(FrameType::Request, to_bytes(protocol::serialize_client_request(request)));
  request = protocol::ClientRequest();

  auto posted = co_await post(std::move(frame));
  if (!posted) {
    (void)pending_->take(req_id);
    co_return std::unexpected(posted.error());
  }

  auto answer = co_await async::with_timeout(slot_rx.receive(), settings_.reply_timeout);
  if (!answer) co_return co_await detail::settle_timed_out(*pending_, req_id, slot_rx);
  // Posted: the server may have carried it out before the connection ended.
  if (!*answer) co_return std::unexpected(NetError::closed_after_post());
  co_return std::move(**answer);
}

asio::awaitable<std::optional<async::Receiver<protocol::ServerPush>>> NetClient::take_pushes() {
  auto guard = co_await pushes_mutex_.lock();
  std::optional<async::Receiver<protocol::ServerPush>> taken;
  if (guard.owns_lock() && pushes_) {
    taken.emplace(std::move(*pushes_));
    pushes_.reset();
  }
  co_return taken;
}

asio::awaitable<std::expected<void, transport::TransportError>> NetClient::close_connection() {
  // A writer stuck on a server that no longer reads must not hold up the caller (logout) for ever.
  auto posted = co_await async::with_timeout(transport::send_close(sender_), settings_.reply_timeout);
  if (!posted) co_return std::unexpected(transport::TransportError::closed());
  co_return *posted;
}

asio::awaitable<NetResult<void>> NetClient::typing(std::int64_t container_tenant_id, bool typing) {
  protocol::ClientRequest request;
  request.req_id = next_req_id_.fetch_add(1, std::memory_order_relaxed);
  protocol::RequestBody::Typing notice;
  notice.container_tenant_id = container_tenant_id;
  notice.typing = typing;
  request.body = notice;
  transport::OutgoingFrame frame(FrameType::Request, to_bytes(protocol::serialize_client_request(request)));
  co_return co_await post(std::move(frame));
}

}  // namespace korvenna::client_core
