// The test peer: a TLS server on 127.0.0.1 that speaks KTP1 to clients offering ALPN "kor" and
// HTTP/1.0 to clients offering "http/1.1", with fault switches for the client's tests.
//
// Threading: one Asio io_context, run by one network thread of the peer's own, with C++20
// coroutines (one reader and one writer coroutine per connection). Everything a session does runs
// on that thread, so sessions, the registry and the handlers need no locks; the only state shared
// with other threads is the report store (behind a mutex) and the fault switches (copied at
// accept). Code on other threads reaches the sessions through Peer::post.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/peer/bytes.hpp"
#include "korvenna/peer/frame.hpp"
#include "korvenna/peer/gost.hpp"
#include "korvenna/peer/handshake.hpp"

namespace korvenna::peer {

// What the peer does once the handshake is over, instead of behaving.
enum class SessionFault {
  None,
  UnsealedResponse,  // a Response (0x11) frame with flags 0
  Close,             // a sealed Close (0x7F) frame; the peer goes on reading
  Ping3,             // a sealed Ping with the 3-byte payload "abc"
  StopReading,       // the peer reads nothing more (its writer stays)
  AbruptClose,       // a TCP reset, no TLS close_notify
};

std::string_view session_fault_name(SessionFault fault);
[[nodiscard]] std::optional<SessionFault> session_fault_from_name(std::string_view name);

struct Faults {
  HelloFault hello = HelloFault::None;
  SessionFault after = SessionFault::None;
  // The session fault fires once this many client frames have been received after the
  // handshake (and handled, so a Ping's Pong goes out first); 0 fires it right after the handshake.
  std::uint64_t after_frames = 0;
};

// One frame after the handshake, with its payload opened (plain).
struct RecordedFrame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint64_t seq = 0;
  Bytes payload;
};

struct SessionReport {
  std::uint64_t id = 0;         // 1, 2, ... in the order the connections were accepted
  std::string alpn;             // the ALPN identifier the TLS handshake agreed, empty if none
  std::string tls_version;      // the agreed protocol version, as OpenSSL names it ("TLSv1.3")
  bool hello_answered = false;  // the ServerHello (or its faulty stand-in) was written
  bool established = false;     // ClientFinished read and the keys derived
  HandshakeRecord handshake;    // filled as the handshake goes
  // Frames after the handshake: every one is counted, the first PeerConfig::recorded_frames_limit
  // are kept.
  std::vector<RecordedFrame> received;  // client frames, opened
  std::vector<RecordedFrame> sent;      // frames the peer queued, with their plain payloads
  std::uint64_t frames_received = 0;
  std::uint64_t frames_sent = 0;
  bool fault_fired = false;
  std::string http_request;  // on an HTTP connection: the bytes received up to the blank line
  std::string failure;       // set when the peer refused what the client did (also written to stderr)
  std::string end;           // why the connection ended; empty while it runs
};

class SessionRegistry;

// A connection after its handshake, as the frame handlers see it. Only to be used on the
// network thread (from a handler or from a Peer::post callback).
class Session {
 public:
  virtual ~Session() = default;
  virtual std::uint64_t id() const = 0;
  virtual const HandshakeRecord& handshake() const = 0;
  virtual SessionRegistry& registry() = 0;
  // Queues a frame under the next sequence number, sealed with the server-to-client key when its
  // type travels sealed.
  virtual void send(std::uint8_t type, Bytes payload) = 0;
  // Queues a frame exactly as given (flags, sequence number and payload untouched).
  virtual void send_raw(Frame frame) = 0;
  // Writes what is queued, then ends the connection with a TLS close_notify.
  virtual void close() = 0;
  // Resets the TCP connection at once.
  virtual void abort() = 0;
  // Refuses the client: one stderr line, the report's failure, then close().
  virtual void fail(std::string why) = 0;
  // Per-session data of the handler (a logged-in account, say).
  virtual std::shared_ptr<void>& handler_state() = 0;
};

// The established connections, to address one from another (pushes).
class SessionRegistry {
 public:
  virtual ~SessionRegistry() = default;
  virtual std::shared_ptr<Session> find(std::uint64_t id) const = 0;
  virtual std::vector<std::shared_ptr<Session>> all() const = 0;
};

// The dispatch point for frames after the handshake. The session has already checked the
// frame's sequence number and seal and opened its payload.
class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  virtual void on_established(Session&) {}
  virtual void on_frame(Session& session, const RecordedFrame& frame) = 0;
  virtual void on_ended(Session&) {}
};

// Answers Ping with Pong (same payload) and leaves every other frame alone.
class PingHandler : public FrameHandler {
 public:
  void on_frame(Session& session, const RecordedFrame& frame) override;
};

// What the peer writes to an HTTP client, and how the connection ends after it.
struct HttpReply {
  enum class End {
    CloseNotify,  // a TLS close_notify, then the TCP close: the ordinary end
    TcpClose,     // the TCP connection closed without close_notify
    Silence,      // nothing is written; the connection stays open until the client closes it
  };
  std::string bytes;  // the whole response, head and body
  End end = End::CloseNotify;
  // Above zero: the response goes out one byte at a time, this far apart.
  std::chrono::milliseconds drip{0};
  // When not empty: the response goes out in writes of these sizes, in this order, and whatever
  // they leave in one last write. A write of at most 16 KiB is one TLS record, so a client's read
  // sees the pieces as they are cut here (a head split anywhere, a record that ends on any byte).
  std::vector<std::size_t> pieces;
};

// Serves connections that agreed ALPN "http/1.1": gets the request head (up to the blank line)
// and the peer's long-term key, returns the response. Called on the network thread.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual HttpReply respond(std::string_view request_head, const StaticKey& server_key) = 0;
};

// Answers every request with an empty HTTP/1.0 404.
class NotFoundHttpHandler : public HttpHandler {
 public:
  HttpReply respond(std::string_view request_head, const StaticKey& server_key) override;
};

struct PeerConfig {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;               // 0: the system picks one
  std::optional<StaticKey> static_key;  // empty: a fresh key drawn from `random`
  Faults faults;
  gost::RandomSource random;              // empty: libgcrypt's strong random
  std::shared_ptr<FrameHandler> handler;  // empty: PingHandler
  std::shared_ptr<HttpHandler> http;      // empty: NotFoundHttpHandler
  bool tls12_only = false;                // offer TLS 1.2 alone (the default is 1.2 and 1.3)
  std::uint64_t max_frame_payload = kDefaultMaxPayload;
  // Frames kept per direction in each session's report (a bulk transfer would keep gigabytes).
  std::size_t recorded_frames_limit = 1024;
};

class Peer {
 public:
  // Binds, generates the TLS certificate and starts the network thread.
  [[nodiscard]] static std::expected<std::unique_ptr<Peer>, std::string> start(PeerConfig config);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::uint16_t port() const;
  const StaticKey& static_key() const;
  std::string public_key_hex() const;  // 128 digits, x then y, big-endian

  // Applies to connections accepted from now on.
  void set_faults(const Faults& faults);

  std::vector<SessionReport> reports() const;
  [[nodiscard]] std::optional<SessionReport> report(std::uint64_t id) const;
  // Waits until `done` holds for the reports or `bound` has passed; returns whether it held.
  [[nodiscard]] bool wait_until(const std::function<bool(const std::vector<SessionReport>&)>& done,
                                std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  // Runs `fn` on the network thread (nothing after stop()).
  void post(std::function<void(SessionRegistry&)> fn);

  // Closes everything and joins the network thread; idempotent.
  void stop();

  struct State;

 private:
  explicit Peer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvenna::peer
