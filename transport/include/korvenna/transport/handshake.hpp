// The KTP1 handshake inside the TLS connection, and transport_connect, which takes a connection
// from nothing to running.
//
//   TransportConfig config;
//   config.server_key = pinned;                       // the build setting, decoded
//   auto conn = co_await transport_connect("host:443", "host", config);
//   if (!conn) { show(conn.error().display()); }      // every failure is a TransportError
//
// The exchange (all integers big-endian, keys x then y):
//   client -> ClientHello frame {0x01, flags 0, seq 0}: "KTP1", 0x00 0x01, ephemeral key (64),
//             nonce (16) - 86 bytes
//   server -> ServerHello frame {0x02}: "KTP1", version, static key (64), ephemeral key (64),
//             nonce (16), sig_len (2), signature (sig_len); the signature covers the ClientHello
//             as sent followed by the first 150 bytes, rebuilt from the parsed fields
//   client -> ClientFinished frame {0x03, flags 0, seq 0}, empty
// The server is authenticated only by its signature under the pinned key (TLS accepts any
// certificate). session_secret = KDF(VKO(d, server ephemeral, "korvenna-transport-vko-v1"),
// "korvenna-transport-session", client nonce | server nonce); session_id = the first 16 bytes of
// Streebog-256(client nonce | server nonce).
//
// transport_connect is bounded by config.connect_timeout (TCP, TLS and the KTP1 exchange
// together); its expiry is Io{timed_out, "истекло время ожидания соединения (N с)"}. The
// ephemeral private key is wiped when the connect ends, whatever the outcome. It must be awaited
// in a task (korvenna::async::spawn); the connection's tasks are spawned on the executor under
// that task's strand, so they run on the runtime's worker threads in parallel.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/crypto/error.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/crypto/suite.hpp"
#include "korvenna/transport/connection.hpp"
#include "korvenna/transport/error.hpp"

namespace korvenna::transport {

inline constexpr std::size_t kClientHelloSize = 86;
inline constexpr std::size_t kServerTranscriptSize = 150;
inline constexpr std::size_t kServerHelloMinSize = 152;
inline constexpr std::string_view kHandshakeMagic = "KTP1";
inline constexpr std::uint16_t kHandshakeVersion = 1;
inline constexpr std::string_view kVkoUkm = "korvenna-transport-vko-v1";
inline constexpr std::string_view kSessionLabel = "korvenna-transport-session";

using Nonce = std::array<std::uint8_t, 16>;

struct ServerHello {
  std::uint16_t version = 0;
  std::array<std::uint8_t, 64> server_static_key{};
  std::array<std::uint8_t, 64> server_ephemeral_key{};  // not yet validated
  Nonce server_nonce{};
  std::vector<std::uint8_t> signature;  // sig_len bytes, possibly none
};

// 16 bytes from the current random source; RandomSource when it fails (no second attempt).
[[nodiscard]] std::expected<Nonce, crypto::CryptoError> generate_nonce();

[[nodiscard]] std::array<std::uint8_t, kClientHelloSize> build_client_hello(std::span<const std::uint8_t, 64> key,
                                                                            const Nonce& nonce);

// Checks in this order: fewer than 152 bytes UnexpectedFrame; magic BadMagic; version (only 1)
// BadVersion; a length other than 152 + sig_len UnexpectedFrame.
[[nodiscard]] std::expected<ServerHello, HandshakeError> parse_server_hello(std::span<const std::uint8_t> payload);

[[nodiscard]] std::array<std::uint8_t, kServerTranscriptSize> build_server_transcript(
    std::span<const std::uint8_t, 64> static_key, std::span<const std::uint8_t, 64> ephemeral_key, const Nonce& nonce);

// Checks in this order: the static key equals the pinned key's wire form (ServerKeyMismatch);
// a signature at all (EmptySignature); 64 signature bytes that verify under the pinned key over
// ClientHello | transcript (BadSignature); the ephemeral key a valid point (BadKeyMaterial).
// Returns the server's ephemeral key.
[[nodiscard]] std::expected<crypto::PublicKey, HandshakeError> verify_server_hello(
    const crypto::GostSuite& suite, const crypto::PublicKey& pinned, std::span<const std::uint8_t> client_hello,
    const ServerHello& hello);

[[nodiscard]] std::expected<SessionSecret, crypto::CryptoError> derive_session_secret(
    const crypto::GostSuite& suite, const crypto::PrivateKey& d, const crypto::PublicKey& server_ephemeral,
    const Nonce& client_nonce, const Nonce& server_nonce);

[[nodiscard]] std::array<std::uint8_t, 16> derive_session_id(const Nonce& client_nonce, const Nonce& server_nonce);

[[nodiscard]] asio::awaitable<std::expected<Connection, TransportError>> transport_connect(std::string address,
                                                                                           std::string host,
                                                                                           TransportConfig config);

}  // namespace korvenna::transport
