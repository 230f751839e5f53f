/*
 * Derives two direction keys from a session secret and runs a connection as three tasks over the
 * two halves of one TLS stream. The writer drains the outgoing channel, seals each frame, records
 * it for replay and writes it. The reader opens what arrives, hands it to the incoming channel and
 * answers pings through the outgoing one. The keepalive task queues pings and aborts the reader
 * when Pongs stop coming. The tasks share the immutable keys, the time of the last Pong and the
 * replay buffer, whose counter numbers sent frames and must be used under its mutex.
 */
#include "korvenna/transport/connection.hpp"

#include <limits>

#include "korvenna/async/task.hpp"
#include "korvenna/async/timer.hpp"
#include "korvenna/bytes/cursor.hpp"

namespace korvenna::transport {

namespace {

std::span<const std::uint8_t> label_bytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

// The cipher nonce is the sequence number alone, as eight big-endian bytes: 258 gives 00 00 00 00
// 00 00 01 02. Two payloads under one key must therefore not share a number, or they would share a
// keystream.
std::array<std::uint8_t, 8> nonce_of(std::uint64_t seq) {
  std::array<std::uint8_t, 8> n{};
  bytes::ByteWriter(n).put_u64be(seq);
  return n;
}

// Counter mode combines the data with a keystream, so this one function serves both to seal and to
// open.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, crypto::CryptoError> ctr(const SecretBytes<32>& key,
                                                                                std::uint64_t seq,
                                                                                std::span<const std::uint8_t> data) {
  const auto nonce = nonce_of(seq);
  return crypto::gost_suite_ctr(crypto::GostSuite{}, key.span(), std::span<const std::uint8_t, 8>(nonce), data);
}

// What every task copies out of the configuration.
struct TaskSettings {
  std::uint64_t max_frame_payload;
  std::chrono::steady_clock::duration keepalive_interval;
  std::chrono::steady_clock::duration pong_timeout;
};

const std::vector<std::uint8_t>& keepalive_payload() {
  static const std::vector<std::uint8_t> ka{'k', 'a'};
  return ka;
}

// Sealing and writing happen one frame at a time here, so numbers reach the wire in queue order.
// The task ends when the channel yields nothing more, when sealing or writing fails, or after a
// Close.
asio::awaitable<void> writer_task(async::Receiver<OutgoingFrame> rx, TlsWriteHalf stream,
                                  std::shared_ptr<const TrafficKeys> keys, std::shared_ptr<SharedReplayBuffer> replay,
                                  TaskSettings settings) {
  for (;;) {
    std::optional<OutgoingFrame> next = co_await rx.receive();
    if (!next) co_return;
    // send_frame refuses these before they are queued; a frame that got here anyway takes no
    // sequence number, so the numbering the server sees stays without gaps.
    if (next->payload.size() > settings.max_frame_payload) continue;
    Frame sealed;
    {
      // Taking the number and advancing it must be one step under the lock. The scope ends before
      // the write, so a slow peer does not keep the mutex held. A frame whose write then fails has
      // already been recorded.
      async::LockGuard guard = co_await replay->mutex.lock();
      auto s = seal_and_record(replay->buffer, *keys, next->frame_type, next->payload);
      if (!s) co_return;
      sealed = std::move(*s);
    }
    // Frees the unsealed payload before the write, which may stay suspended for long.
    next.reset();
    auto written = co_await write_frame(stream, sealed, settings.max_frame_payload);
    if (!written) co_return;
    // Our own Close ends the connection: the server then sees the end of the stream, and the
    // reader stops at once instead of running on until the server decides to close.
    if (sealed.frame_type == static_cast<std::uint8_t>(FrameType::Close)) {
      stream.shutdown_connection();
      co_return;
    }
  }
}

// Incoming types that end the connection when they arrive without the sealed flag. Other types,
// unknown ones included, pass either way, and open_frame then goes by the flag.
bool sealed_type_needs_flag(std::uint8_t type) {
  switch (static_cast<FrameType>(type)) {
    case FrameType::Request:
    case FrameType::Response:
    case FrameType::Push:
    case FrameType::Ping:
    case FrameType::Pong:
    case FrameType::RangeRequest:
    case FrameType::RangeReply:
      return true;
    default:
      return false;
  }
}

asio::awaitable<void> reader_task(TlsReadHalf stream, std::shared_ptr<const TrafficKeys> keys, OutgoingSender out,
                                  async::Sender<IncomingFrame> in, std::shared_ptr<LastPong> last_pong,
                                  TaskSettings settings) {
  for (;;) {
    auto frame = co_await read_frame(stream, settings.max_frame_payload);
    if (!frame) co_return;
    const std::uint8_t type = frame->frame_type;
    if (sealed_type_needs_flag(type) && !frame->sealed()) co_return;
    if (type == static_cast<std::uint8_t>(FrameType::Close)) co_return;
    // A Ping is answered here and not forwarded. Its opened payload is echoed, and the writer
    // seals it again with this side's key and a fresh number.
    if (type == static_cast<std::uint8_t>(FrameType::Ping)) {
      auto opened = open_frame(*keys, *frame);
      if (!opened) co_return;
      OutgoingFrame pong(FrameType::Pong, std::move(*opened));
      auto posted = co_await send_frame(out, std::move(pong));
      if (!posted) co_return;
      continue;
    }
    // A Pong is noted and then falls through, so the consumer of the incoming channel receives it
    // as well.
    if (type == static_cast<std::uint8_t>(FrameType::Pong)) last_pong->set(std::chrono::steady_clock::now());
    auto opened = open_frame(*keys, *frame);
    if (!opened) co_return;
    IncomingFrame forwarded(type, frame->seq, std::move(*opened));
    const bool delivered = co_await in.send(std::move(forwarded));
    if (!delivered) co_return;
  }
}

asio::awaitable<void> keepalive_task(OutgoingSender out, std::shared_ptr<const LastPong> last_pong,
                                     async::TaskHandle reader, TaskSettings settings) {
  async::IntervalTimer ticks(co_await asio::this_coro::executor, settings.keepalive_interval);
  // The first tick completes at once and is not a ping.
  auto first = co_await ticks.tick();
  if (!first) co_return;
  for (;;) {
    auto tick = co_await ticks.tick();
    if (!tick) co_return;
    const auto elapsed = std::chrono::steady_clock::now() - last_pong->get();
    // Tested only on ticks, before the next ping. With an interval of 10 s, a timeout of 25 s and
    // no Pong at all, pings go out at about 10 s and 20 s, and the tick at 30 s aborts the reader.
    if (elapsed > settings.pong_timeout) {
      reader.abort();
      co_return;
    }
    OutgoingFrame ping(FrameType::Ping, keepalive_payload());
    auto posted = co_await send_frame(out, std::move(ping));
    if (!posted) co_return;
  }
}

}  // namespace

// Both keys are derived whatever the role, so two ends holding the same secret get the same pair.
// The role is only stored, and later picks which key seals and which opens.
TrafficKeys derive_traffic_keys(std::span<const std::uint8_t, 32> secret, std::uint8_t role) {
  const crypto::GostSuite suite;
  TrafficKeys keys;
  keys.role = role;
  auto c2s = crypto::gost_suite_kdf(suite, secret, label_bytes(kClientToServerLabel), {});
  auto s2c = crypto::gost_suite_kdf(suite, secret, label_bytes(kServerToClientLabel), {});
  std::copy(c2s.begin(), c2s.end(), keys.c2s.mutable_span().begin());
  std::copy(s2c.begin(), s2c.end(), keys.s2c.mutable_span().begin());
  // The derived arrays would otherwise leave key bytes in memory after return.
  crypto::secure_wipe(c2s.data(), c2s.size());
  crypto::secure_wipe(s2c.data(), s2c.size());
  return keys;
}

// Anything not listed is sealed, so a new frame type is encrypted by default; one that must travel
// in clear has to be added here.
bool travels_sealed(std::uint8_t frame_type) {
  switch (frame_type) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x30:
    case 0x31:
      return false;
    default:
      return true;
  }
}

// The number goes into the frame as well as the nonce, so the receiver can rebuild the nonce from
// the frame itself. Clear types carry a number too, with flags 0.
std::expected<Frame, crypto::CryptoError> seal_frame(const TrafficKeys& keys, std::uint8_t frame_type,
                                                     std::uint64_t seq, std::span<const std::uint8_t> payload) {
  if (!travels_sealed(frame_type)) {
    return Frame(frame_type, 0, seq, std::vector<std::uint8_t>(payload.begin(), payload.end()));
  }
  const SecretBytes<32>& key = keys.role == kRoleClient ? keys.c2s : keys.s2c;
  auto sealed = ctr(key, seq, payload);
  if (!sealed) return std::unexpected(sealed.error());
  return Frame(frame_type, kFlagSealed, seq, std::move(*sealed));
}

// Uses the key opposite to the one seal_frame picks for the same role. The flag decides, not the
// type: an unflagged payload is returned as it came.
std::expected<std::vector<std::uint8_t>, crypto::CryptoError> open_frame(const TrafficKeys& keys, const Frame& frame) {
  if (!frame.sealed()) return frame.payload;
  const SecretBytes<32>& key = keys.role == kRoleClient ? keys.s2c : keys.c2s;
  return ctr(key, frame.seq, frame.payload);
}

ReplayBuffer replay_buffer_new(std::uint64_t capacity, std::uint64_t byte_limit) {
  ReplayBuffer b;
  b.limit = capacity;
  b.byte_limit = byte_limit;
  return b;
}

// Appends first, then drops the oldest frames until both limits hold. With a byte limit of 100 and
// frames of 60 and 30 held, pushing 50 makes 140, and dropping the 60 leaves 80. Pushing 120
// instead empties the buffer, the new frame included, yet its number stays used.
void replay_buffer_push(ReplayBuffer& buffer, Frame frame) {
  if (buffer.next_seq != std::numeric_limits<std::uint64_t>::max()) ++buffer.next_seq;
  buffer.bytes += frame.payload.size();
  buffer.frames.push_back(std::move(frame));
  while (!buffer.frames.empty() && (buffer.frames.size() > buffer.limit || buffer.bytes > buffer.byte_limit)) {
    buffer.bytes -= buffer.frames.front().payload.size();
    buffer.frames.pop_front();
  }
}

// A failed seal leaves the buffer untouched, so its number goes to the next frame. For a shared
// buffer the caller must hold the mutex throughout.
std::expected<Frame, crypto::CryptoError> seal_and_record(ReplayBuffer& buffer, const TrafficKeys& keys,
                                                          std::uint8_t frame_type,
                                                          std::span<const std::uint8_t> payload) {
  auto sealed = seal_frame(keys, frame_type, buffer.next_seq, payload);
  if (sealed) replay_buffer_push(buffer, *sealed);
  return sealed;
}

// Success means queued, not written. The coroutine keeps only a reference to the sender, which
// must outlive the await.
asio::awaitable<std::expected<void, TransportError>> send_frame(const OutgoingSender& sender, OutgoingFrame frame) {
  if (frame.payload.size() > sender.max_payload_) {
    co_return std::unexpected(TransportError::frame_too_large(frame.payload.size(), sender.max_payload_));
  }
  // Named before it is tested: coroutine rule C2 (docs/conventions.md).
  const bool queued = co_await sender.channel_.send(std::move(frame));
  if (!queued) co_return std::unexpected(TransportError::closed());
  co_return std::expected<void, TransportError>();
}

asio::awaitable<std::expected<void, TransportError>> send_close(const OutgoingSender& sender) {
  OutgoingFrame close(FrameType::Close, {});
  co_return co_await send_frame(sender, std::move(close));
}

// The secret is read only during this call; the tasks share the derived keys. The reader is
// spawned before the keepalive task, which needs its handle.
StartedConnection start_connection(const asio::any_io_executor& ex, const TransportConfig& config, TlsReadHalf reader,
                                   TlsWriteHalf writer, std::span<const std::uint8_t, 32> session_secret) {
  auto keys = std::make_shared<const TrafficKeys>(derive_traffic_keys(session_secret, kRoleClient));
  auto replay = std::make_shared<SharedReplayBuffer>();
  replay->buffer = replay_buffer_new(config.replay_capacity, config.replay_byte_limit);
  auto [out_tx, out_rx] = async::make_channel<OutgoingFrame>(kChannelCapacity);
  auto [in_tx, in_rx] = async::make_channel<IncomingFrame>(kChannelCapacity);
  // Starting from now gives the server a full pong_timeout before its first Pong is due.
  auto last_pong = std::make_shared<LastPong>(std::chrono::steady_clock::now());
  const TaskSettings settings{config.max_frame_payload, config.keepalive_interval, config.pong_timeout};
  OutgoingSender outgoing(std::move(out_tx), config.max_frame_payload);

  async::spawn(ex, writer_task(std::move(out_rx), std::move(writer), keys, replay, settings));
  async::TaskHandle reader_handle =
      async::spawn(ex, reader_task(std::move(reader), keys, outgoing, std::move(in_tx), last_pong, settings));
  async::spawn(ex, keepalive_task(outgoing, last_pong, reader_handle, settings));

  return StartedConnection{std::move(outgoing), std::move(in_rx), std::move(replay), std::move(last_pong)};
}

}  // namespace korvenna::transport
