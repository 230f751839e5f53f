// The server side of the KTP1 handshake as pure functions: answering a ClientHello (with the
// deliberate faults the client's tests need) and deriving the session values afterwards.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvenna/peer/bytes.hpp"
#include "korvenna/peer/frame.hpp"
#include "korvenna/peer/gost.hpp"

namespace korvenna::peer {

inline constexpr std::string_view kMagic = "KTP1";
inline constexpr std::size_t kClientHelloSize = 86;
inline constexpr std::size_t kTranscriptSize = 150;
inline constexpr std::string_view kVkoUkm = "korvenna-transport-vko-v1";
inline constexpr std::string_view kSessionLabel = "korvenna-transport-session";
inline constexpr std::string_view kClientToServerLabel = "korvenna-transport-c2s";
inline constexpr std::string_view kServerToClientLabel = "korvenna-transport-s2c";

// The server's long-term key: d (32 bytes, big-endian) and its public key x | y (64 bytes).
struct StaticKey {
  Bytes d;
  Bytes pub;
};

[[nodiscard]] std::expected<StaticKey, std::string> static_key_from_private(ByteView d);
StaticKey generate_static_key(const gost::RandomSource& random);

// What the peer does instead of an honest ServerHello. Each one makes a correct client refuse
// the answer in one particular way; SealedFlag is the exception a client must accept.
enum class HelloFault {
  None,
  CloseBeforeAnswer,       // close the connection instead of answering
  WrongFrameType,          // the ServerHello payload in a frame of type 0x11
  SealedFlag,              // a correct ServerHello with flags 1
  Short151,                // only the first 151 bytes
  BadMagic,                // 200 bytes, magic and version both wrong
  BadVersion,              // version 2, otherwise correct
  EmptySignature,          // sig_len 0, the right static key
  EmptySignatureWrongKey,  // sig_len 0 and a static key other than the peer's
  TrailingByte,            // sig_len 64 followed by 65 signature bytes
  ShortSignature63,        // sig_len 63 with 63 bytes
  ForeignKeyAsStatic,      // signed by another key that is also named as the static key
  ForeignSignature,        // signed by another key, the peer's key named as the static key
  EphemeralOffCurve,       // correctly signed, but the ephemeral key is not a curve point
};

std::string_view hello_fault_name(HelloFault fault);
[[nodiscard]] std::optional<HelloFault> hello_fault_from_name(std::string_view name);

struct ClientHelloFields {
  Bytes ephemeral_key;  // 64 bytes, a valid curve point
  Bytes nonce;          // 16 bytes
};

[[nodiscard]] std::expected<ClientHelloFields, std::string> parse_client_hello(ByteView payload);

Bytes build_server_transcript(ByteView static_key, ByteView ephemeral_key, ByteView nonce);

// Everything the peer computed in one handshake, for tests to compare byte for byte.
struct HandshakeRecord {
  Bytes client_hello;          // the 86 bytes as received
  Bytes client_ephemeral_key;  // 64
  Bytes client_nonce;          // 16
  Bytes server_static_key;     // 64, as sent
  Bytes server_ephemeral_key;  // 64, as sent
  Bytes server_nonce;          // 16
  Bytes transcript;            // the 150 signed ServerHello bytes
  Bytes signed_message;        // ClientHello | transcript (236 bytes)
  Bytes signature;             // as sent, sig_len bytes
  Frame server_hello;          // the frame as written
  Bytes session_secret;        // 32; empty until derive_session
  Bytes session_id;            // 16
  Bytes c2s_key;               // 32
  Bytes s2c_key;               // 32
};

struct ServerHelloPlan {
  HandshakeRecord record;
  Bytes ephemeral_private;  // the server's ephemeral d; the caller wipes it after derive_session
};

// Builds the answer to a parsed ClientHello. Random draws, in this order: the ephemeral scalar,
// the 16-byte nonce, the foreign key (only for the two foreign-key faults), then the signature's k
// (each scalar drawn again while out of range). CloseBeforeAnswer builds the honest answer too;
// the caller just does not send it.
ServerHelloPlan answer_client_hello(ByteView client_hello, const ClientHelloFields& client, const StaticKey& key,
                                    HelloFault fault, const gost::RandomSource& random);

// Session secret, session id and both traffic keys into `record`.
[[nodiscard]] std::expected<void, std::string> derive_session(HandshakeRecord& record, ByteView ephemeral_private);

struct TrafficKeys {
  Bytes c2s;
  Bytes s2c;
};
TrafficKeys derive_traffic_keys(ByteView session_secret);

}  // namespace korvenna::peer
