// A KTP1 client written for the peer's tests, apart from the peer's own code: its GOST operations
// are libgcrypt calls of its own (HMAC through gcry_md, not gcry_mac), and its counter mode is
// built here from single Kuznyechik blocks, so the peer's counter layout is checked, not trusted.
// The single block is the one thing it takes from the peer's wrapper: the GOST provider may be
// loaded only once per process (a second instance leaks the first one's tables), and the block
// itself is checked against RFC 7801's example.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvenna::peer::testclient {

using Bytes = std::vector<std::uint8_t>;

Bytes unhex(std::string_view text);
std::string hex(std::span<const std::uint8_t> bytes);
Bytes text_bytes(std::string_view text);

// Deterministic bytes for reproducible handshakes: Streebog-256 of (seed, counter) blocks.
class SeededRandom {
 public:
  explicit SeededRandom(std::string seed) : seed_(std::move(seed)) {}
  void operator()(std::span<std::uint8_t> out);

 private:
  std::string seed_;
  std::uint64_t counter_ = 0;
};

// Independent primitives.
Bytes hash256(std::span<const std::uint8_t> data);
Bytes hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Bytes kdf(std::span<const std::uint8_t> key, std::string_view label, std::span<const std::uint8_t> seed);
Bytes ctr(std::span<const std::uint8_t> key, std::uint64_t seq, std::span<const std::uint8_t> data);
Bytes point_of(std::span<const std::uint8_t> d);  // x | y of d·G, big-endian
[[nodiscard]] bool verify(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> sig);
[[nodiscard]] bool on_curve(std::span<const std::uint8_t> xy);
Bytes vko(std::span<const std::uint8_t> d, std::span<const std::uint8_t> peer_xy, std::string_view ukm);

struct RawFrame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint64_t seq = 0;
  Bytes payload;
};

struct ReadResult {
  std::optional<RawFrame> frame;
  boost::system::error_code error;  // set when no frame came; eof means a clean TLS close
};

// The client's view of a ServerHello: the kind of refusal a correct client gives, or "Ok".
std::string classify_server_hello(const RawFrame& frame, std::span<const std::uint8_t> pinned,
                                  std::span<const std::uint8_t> client_hello);

struct ClientKeys {
  Bytes session_secret;
  Bytes session_id;
  Bytes c2s;
  Bytes s2c;
};

class TestClient {
 public:
  // TLS to 127.0.0.1:port offering the one ALPN identifier (none when empty); nullptr when the TLS
  // handshake fails
  // (the error in `failure`).
  static std::unique_ptr<TestClient> connect(std::uint16_t port, const std::string& alpn = "kor",
                                             boost::system::error_code* failure = nullptr);
  ~TestClient();

  void write_frame(std::uint8_t type, std::uint8_t flags, std::uint64_t seq, const Bytes& payload,
                   boost::system::error_code& ec);
  void write_frame(std::uint8_t type, std::uint8_t flags, std::uint64_t seq, const Bytes& payload);
  ReadResult read_frame();
  void write_raw(const std::string& bytes);
  std::string read_all();  // until the connection ends
  // Ends the TCP stream (FIN) without a TLS close_notify.
  void end_tcp();
  std::string alpn() const;

  // The client side of the handshake: ClientHello with this ephemeral scalar and nonce (random when
  // empty), returns the ServerHello frame as read.
  ReadResult send_hello(Bytes d = {}, Bytes nonce = {});
  // After an accepted ServerHello: ClientFinished and the derived keys.
  ClientKeys finish(const RawFrame& server_hello);
  // Both in a row against the pinned key; fails the calling test on any refusal.
  ClientKeys handshake(std::span<const std::uint8_t> pinned);

  // Seals with c2s under the client's next sequence number.
  void send_sealed(std::uint8_t type, const Bytes& plain);
  // Reads one frame and opens it with s2c when it is sealed.
  ReadResult read_opened();

  const Bytes& client_hello() const { return client_hello_; }
  const Bytes& client_nonce() const { return nonce_; }
  const ClientKeys& keys() const { return keys_; }
  std::uint64_t next_seq = 0;

 private:
  TestClient();
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  Bytes d_;
  Bytes nonce_;
  Bytes client_hello_;
  ClientKeys keys_;
};

}  // namespace korvenna::peer::testclient
