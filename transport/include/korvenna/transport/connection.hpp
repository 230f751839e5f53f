// A running connection: sealing and opening of frames, the replay buffer, and the three tasks
// (writer, reader, keepalive) that carry frames between the TLS stream and the session.
//
//   // after the handshake (handshake.hpp) has agreed `secret` on `reader` / `writer`:
//   StartedConnection c = start_connection(ex, config, std::move(reader), std::move(writer), secret);
//   OutgoingFrame request(FrameType::Request, json_bytes);      // built first: coroutine rule C1
//   auto posted = co_await send_frame(c.outgoing, std::move(request));
//   if (!posted) { /* Closed: the writer has ended; FrameTooLarge: only this frame refused */ }
//   while (auto in = co_await c.incoming.receive()) { route(*in); }   // nullopt: reader ended
//
// The session talks to the connection only through the two channel ends:
// - OutgoingSender (copyable; any number of tasks may post through copies or one shared value).
//   send_frame waits while 64 frames are queued and answers Closed at once once the writer has
//   ended. A payload above the connection's max_frame_payload is refused by send_frame itself
//   with FrameTooLarge{size, max} and never queued, so the writer and every other frame go on.
// - The incoming Receiver: every frame the reader forwards, in order; its end (nullopt) comes
//   after the queued frames once the reader has ended.
//
// Ending a connection from this side: post a Close frame (send_close). The writer seals and
// writes it like any other frame, shuts the TCP connection down in both directions and ends, so
// every later send_frame answers Closed, the keepalive ends at its next ping and the reader ends
// at once with the end of the stream (frames the server sends after that are not read).
//
// The writer: takes a frame, then under the replay buffer's asynchronous mutex takes next_seq,
// seals with the client-to-server key (nonce = seq big-endian) and records a copy; then writes.
// It ends on a write error, a sealing error, after writing Close, or when every sender is gone.
// The reader: a sealed type (0x10, 0x11, 0x12, 0x20, 0x21, 0x40, 0x41) without the sealed flag
// or a Close ends it, as do read errors and the end of the stream; a Ping is answered with a Pong
// of the same opened payload through the outgoing channel and not forwarded; a Pong sets
// last_pong and is forwarded; every other frame is opened and forwarded.
// The keepalive: an interval timer of keepalive_interval whose first, immediate tick is ignored;
// on every later tick, more than pong_timeout since last_pong aborts the reader and ends the
// task; otherwise it posts Ping "ka" and ends when that fails.
// The errors the tasks end with are not reported anywhere; the session sees only their effects.
//
// Key material: TrafficKeys and every session secret held here wipe themselves when released.
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "korvenna/async/channel.hpp"
#include "korvenna/async/mutex.hpp"
#include "korvenna/crypto/error.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/crypto/suite.hpp"
#include "korvenna/crypto/wipe.hpp"
#include "korvenna/transport/error.hpp"
#include "korvenna/transport/frame.hpp"
#include "korvenna/transport/tls.hpp"

namespace korvenna::transport {

// Bytes that wipe themselves whenever a copy of them is destroyed or overwritten.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t, N> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  ~SecretBytes() { crypto::secure_wipe(bytes_.data(), bytes_.size()); }

  [[nodiscard]] std::span<const std::uint8_t, N> span() const { return bytes_; }
  [[nodiscard]] std::span<std::uint8_t, N> mutable_span() { return bytes_; }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] static constexpr std::size_t size() { return N; }
  [[nodiscard]] std::vector<std::uint8_t> to_vector() const { return {bytes_.begin(), bytes_.end()}; }

  friend bool operator==(const SecretBytes&, const SecretBytes&) = default;

 private:
  std::array<std::uint8_t, N> bytes_{};
};

using SessionSecret = SecretBytes<32>;

inline constexpr std::size_t kChannelCapacity = 64;
// The replay buffer's bound on the payload bytes it holds, beside its frame count. A resume needs
// only the frames the server may not have received when the connection broke: those still in the
// socket's send buffer, which Linux caps at 4 MiB by default (net.ipv4.tcp_wmem); anything older
// the server's end has acknowledged. 4 MiB is also four of an upload's 1 MiB chunks, so the
// buffer no longer keeps most of a large upload alive after it has gone out.
inline constexpr std::uint64_t kReplayByteLimit = 4ull * 1024 * 1024;

// The connection's settings. Every field has the production value except server_key, which the
// caller sets (the pinned key). The two reserved durations are carried and never read.
struct TransportConfig {
  crypto::PublicKey server_key;
  std::uint64_t max_frame_payload = kMaxFramePayload;
  std::uint64_t replay_capacity = 1024;
  std::chrono::steady_clock::duration keepalive_interval = std::chrono::seconds(20);
  std::chrono::steady_clock::duration reserved_timeout_1 = std::chrono::seconds(10);
  std::chrono::steady_clock::duration reserved_timeout_2 = std::chrono::seconds(300);
  std::chrono::steady_clock::duration pong_timeout = std::chrono::seconds(31'536'000);
  crypto::GostSuite suite;
  // The bound on the replay buffer's payload bytes.
  std::uint64_t replay_byte_limit = kReplayByteLimit;
  // The bound on one connect (TCP, TLS, the KTP1 exchange); its expiry is Io with a time-out text.
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(30);
};

inline constexpr std::uint8_t kRoleClient = 0;
inline constexpr std::uint8_t kRoleServer = 1;

inline constexpr std::string_view kClientToServerLabel = "korvenna-transport-c2s";
inline constexpr std::string_view kServerToClientLabel = "korvenna-transport-s2c";

struct TrafficKeys {
  std::uint8_t role = kRoleClient;  // 0: the client; anything else seals like the server
  SecretBytes<32> c2s;
  SecretBytes<32> s2c;
};

// Both keys from the session secret (the KDF of the suite with the two labels, empty seed); the
// role is stored unchanged.
[[nodiscard]] TrafficKeys derive_traffic_keys(std::span<const std::uint8_t, 32> secret, std::uint8_t role);

// Whether a frame of this type travels sealed when this side sends it (all but 0x01, 0x02, 0x03,
// 0x30, 0x31).
[[nodiscard]] bool travels_sealed(std::uint8_t frame_type);

// A clear type: the payload copied, flags 0. Any other type: Kuznyechik-CTR under the own
// direction's key with the nonce seq (big-endian), flags 1; same length, no tag.
[[nodiscard]] std::expected<Frame, crypto::CryptoError> seal_frame(const TrafficKeys& keys, std::uint8_t frame_type,
                                                                   std::uint64_t seq,
                                                                   std::span<const std::uint8_t> payload);

// Flags bit 0 clear: the payload copied. Set: decrypted under the other direction's key with the
// nonce = the frame's seq. The seq is compared with nothing.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, crypto::CryptoError> open_frame(const TrafficKeys& keys,
                                                                                       const Frame& frame);

// The frames the writer has written (sealed, whole), oldest first, and the next sequence number.
// At most `limit` frames and `byte_limit` payload bytes are kept; the oldest go first, so what is
// kept is always the newest run of frames without a gap. A frame larger than `byte_limit` is
// not kept at all (nor anything before it).
struct ReplayBuffer {
  std::deque<Frame> frames;
  std::uint64_t limit = 0;
  std::uint64_t byte_limit = kReplayByteLimit;
  std::uint64_t bytes = 0;     // payload bytes in `frames`
  std::uint64_t next_seq = 0;  // saturates at 2^64 - 1
};

[[nodiscard]] ReplayBuffer replay_buffer_new(std::uint64_t capacity, std::uint64_t byte_limit = kReplayByteLimit);
// next_seq + 1 (saturating), append, then drop from the front while above either bound.
void replay_buffer_push(ReplayBuffer& buffer, Frame frame);

// The writer's step for one frame, with the buffer's mutex held: seals it under next_seq and
// records the sealed frame (replay_buffer_push), which it also returns for writing. Nothing is
// recorded and next_seq stays when sealing fails.
[[nodiscard]] std::expected<Frame, crypto::CryptoError> seal_and_record(ReplayBuffer& buffer, const TrafficKeys& keys,
                                                                        std::uint8_t frame_type,
                                                                        std::span<const std::uint8_t> payload);

// The replay buffer as the writer and the Connection share it: touch `buffer` only while
// holding `mutex`.
struct SharedReplayBuffer {
  async::AsyncMutex mutex;
  ReplayBuffer buffer;
};

struct OutgoingFrame {
  std::uint8_t frame_type = 0;
  std::vector<std::uint8_t> payload;

  OutgoingFrame() = default;
  OutgoingFrame(std::uint8_t type, std::vector<std::uint8_t> p) : frame_type(type), payload(std::move(p)) {}
  OutgoingFrame(FrameType type, std::vector<std::uint8_t> p)
      : OutgoingFrame(static_cast<std::uint8_t>(type), std::move(p)) {}
};

struct IncomingFrame {
  std::uint8_t frame_type = 0;
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> payload;  // opened when the frame was sealed

  IncomingFrame() = default;
  IncomingFrame(std::uint8_t type, std::uint64_t s, std::vector<std::uint8_t> p)
      : frame_type(type), seq(s), payload(std::move(p)) {}
};

// The sending end of a connection's outgoing channel, with the payload limit its writer obeys.
class OutgoingSender {
 public:
  OutgoingSender(async::Sender<OutgoingFrame> channel, std::uint64_t max_payload)
      : channel_(std::move(channel)), max_payload_(max_payload) {}

  [[nodiscard]] std::uint64_t max_payload() const { return max_payload_; }
  // True once the writer has ended: every later send_frame answers Closed.
  [[nodiscard]] bool is_closed() const { return channel_.is_closed(); }

 private:
  friend asio::awaitable<std::expected<void, TransportError>> send_frame(const OutgoingSender&, OutgoingFrame);
  // Sender::send is safe from many tasks at once on one Sender; it only reads the handle.
  mutable async::Sender<OutgoingFrame> channel_;
  std::uint64_t max_payload_;
};

// Queues `frame` for the writer, waiting while 64 are queued. FrameTooLarge{size, max} when the
// payload is above the limit (nothing queued, the connection unaffected); Closed when the writer
// has ended (at once) or ends while this send waits. The frame is dropped on either error.
[[nodiscard]] asio::awaitable<std::expected<void, TransportError>> send_frame(const OutgoingSender& sender,
                                                                              OutgoingFrame frame);

// Posts an empty Close frame: the writer writes it and ends.
[[nodiscard]] asio::awaitable<std::expected<void, TransportError>> send_close(const OutgoingSender& sender);

// The monotonic time of the last Pong the reader received (the start time before the first).
// The reader writes it, the keepalive reads it; it is exposed for tests and diagnostics only.
class LastPong {
 public:
  explicit LastPong(std::chrono::steady_clock::time_point t) : time_(t) {}
  [[nodiscard]] std::chrono::steady_clock::time_point get() const {
    std::lock_guard lock(mutex_);
    return time_;
  }
  void set(std::chrono::steady_clock::time_point t) {
    std::lock_guard lock(mutex_);
    time_ = t;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point time_;
};

struct StartedConnection {
  OutgoingSender outgoing;
  async::Receiver<IncomingFrame> incoming;
  std::shared_ptr<SharedReplayBuffer> replay;
  std::shared_ptr<const LastPong> last_pong;
};

// Derives the client's traffic keys, makes the replay buffer, both channels and last_pong, and
// starts the writer, the reader and the keepalive as tasks on `ex` (each on its own strand).
// Cannot fail.
[[nodiscard]] StartedConnection start_connection(const asio::any_io_executor& ex, const TransportConfig& config,
                                                 TlsReadHalf reader, TlsWriteHalf writer,
                                                 std::span<const std::uint8_t, 32> session_secret);

// The result of a connect. `session_id` and `session_secret` are not used after the start;
// `last_pong` is for tests and diagnostics.
struct Connection {
  OutgoingSender outgoing;
  async::Receiver<IncomingFrame> incoming;
  std::shared_ptr<SharedReplayBuffer> replay;
  std::array<std::uint8_t, 16> session_id{};
  SessionSecret session_secret;
  std::shared_ptr<const LastPong> last_pong;

  Connection(StartedConnection started, std::array<std::uint8_t, 16> id, SessionSecret secret)
      : outgoing(std::move(started.outgoing)),
        incoming(std::move(started.incoming)),
        replay(std::move(started.replay)),
        session_id(id),
        session_secret(secret),
        last_pong(std::move(started.last_pong)) {}
};

}  // namespace korvenna::transport
