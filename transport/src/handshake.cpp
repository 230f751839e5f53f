/*
 * Opens a connection: TLS first, then a three-message handshake that proves the server holds the
 * pinned key and yields a shared session secret. The client sends an ephemeral public key and a
 * nonce, the server answers with its keys, nonce and signature, and the client confirms with an
 * empty frame. transport_connect puts one time limit around run_handshake and starts the
 * connection's tasks only once it has succeeded. The builders and parsers fix the byte layout that
 * both sides sign and hash, so their field order is part of the protocol.
 */
#include "korvenna/transport/handshake.hpp"

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/errc.hpp>
#include <memory>

#include "korvenna/async/timer.hpp"
#include "korvenna/bytes/cursor.hpp"
#include "korvenna/crypto/random.hpp"
#include "korvenna/crypto/sign.hpp"
#include "korvenna/crypto/wipe.hpp"
#include "korvenna/transport/frame.hpp"
#include "korvenna/transport/tls.hpp"

namespace korvenna::transport {

namespace {

std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Both hellos open with the magic and the version.
void put_magic_and_version(bytes::ByteWriter& w) {
  w.put_bytes(text_bytes(kHandshakeMagic));
  w.put_u16be(kHandshakeVersion);
}

// What the bounded part of a connect hands on to start_connection.
struct Handshaken {
  Handshaken(TlsReadHalf r, TlsWriteHalf w) : reader(std::move(r)), writer(std::move(w)) {}
  TlsReadHalf reader;
  TlsWriteHalf writer;
  SessionSecret secret;
  std::array<std::uint8_t, 16> session_id{};
};

using HandshakeResult = std::expected<std::unique_ptr<Handshaken>, TransportError>;

// config is borrowed across every suspension, so it must outlive this coroutine; transport_connect
// keeps its own copy in its frame while it waits.
asio::awaitable<HandshakeResult> run_handshake(std::string address, std::string host, const TransportConfig& config) {
  std::vector<std::string> alpn{"kor"};
  // The same limit also runs in transport_connect around all the steps, so TLS and the hellos
  // share one budget and do not get connect_timeout each. Both expiries are reported by the same
  // IoError.
  auto tls = co_await tls_connect(std::move(address), std::move(host), std::move(alpn), config.connect_timeout);
  if (!tls) co_return std::unexpected(TransportError::io(std::move(tls.error())));
  auto [reader, writer] = split(std::move(*tls));

  auto d = crypto::generate_private_key();  // wipes itself when this frame ends, on any path
  if (!d) co_return std::unexpected(TransportError::crypto(d.error()));
  const crypto::PublicKey q = crypto::public_key_from_scalar(*d);
  const std::array<std::uint8_t, 64> q_wire = crypto::encode_public_key(q);
  // Drawn after the scalar. A replayed random source depends on that order: its first 32 bytes
  // become the key and the next 16 the nonce.
  auto client_nonce = generate_nonce();
  if (!client_nonce) {
    crypto::zeroize_scalar(*d);
    co_return std::unexpected(TransportError::crypto(client_nonce.error()));
  }
  // Kept until the answer arrives, because the server's signature covers these exact bytes.
  const auto hello_bytes = build_client_hello(q_wire, *client_nonce);

  Frame hello_frame(FrameType::ClientHello, 0, 0, std::vector<std::uint8_t>(hello_bytes.begin(), hello_bytes.end()));
  auto sent = co_await write_frame(writer, hello_frame, config.max_frame_payload);
  if (!sent) co_return std::unexpected(std::move(sent.error()));

  auto answer = co_await read_frame(reader, config.max_frame_payload);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->frame_type != static_cast<std::uint8_t>(FrameType::ServerHello)) {
    co_return std::unexpected(TransportError::handshake(HandshakeError::UnexpectedFrame));
  }
  auto parsed = parse_server_hello(answer->payload);
  if (!parsed) co_return std::unexpected(TransportError::handshake(parsed.error()));
  // Has to pass before ClientFinished goes out, so a server whose hello is refused never sees the
  // handshake confirmed.
  auto server_ephemeral = verify_server_hello(config.suite, config.server_key, hello_bytes, *parsed);
  if (!server_ephemeral) co_return std::unexpected(TransportError::handshake(server_ephemeral.error()));

  // Handshake frames carry seq 0 without using up a number: the first frame sealed afterwards is
  // numbered 0 too.
  Frame finished(FrameType::ClientFinished, 0, 0, {});
  auto fin = co_await write_frame(writer, finished, config.max_frame_payload);
  if (!fin) co_return std::unexpected(std::move(fin.error()));

  auto secret = derive_session_secret(config.suite, *d, *server_ephemeral, *client_nonce, parsed->server_nonce);
  // The scalar has no use after the derivation. Wiping it before the result is checked covers
  // failure as well as success.
  crypto::zeroize_scalar(*d);
  if (!secret) co_return std::unexpected(TransportError::crypto(secret.error()));

  auto out = std::make_unique<Handshaken>(std::move(reader), std::move(writer));
  out->secret = *secret;
  out->session_id = derive_session_id(*client_nonce, parsed->server_nonce);
  co_return out;
}

// The executor the connection's tasks go to: under the caller's own strand, so that they do not
// all run one at a time on it.
asio::any_io_executor task_executor(const asio::any_io_executor& ex) {
  // target() gives null unless the executor is exactly this strand type; any other executor,
  // including a strand over a different type, is used as it is.
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return ex;
}

}  // namespace

std::expected<Nonce, crypto::CryptoError> generate_nonce() {
  Nonce n{};
  auto drawn = crypto::random_bytes(n);
  if (!drawn) return std::unexpected(drawn.error());
  return n;
}

// The layout is magic (4 bytes), version (2), public key (64) and nonce (16), 86 bytes in all. It
// is also the first part of the message the server signs, so a changed field breaks verification
// as well as parsing.
std::array<std::uint8_t, kClientHelloSize> build_client_hello(std::span<const std::uint8_t, 64> key,
                                                              const Nonce& nonce) {
  std::array<std::uint8_t, kClientHelloSize> out{};
  bytes::ByteWriter w(out);
  put_magic_and_version(w);
  w.put_bytes(key);
  w.put_bytes(nonce);
  return out;
}

std::expected<ServerHello, HandshakeError> parse_server_hello(std::span<const std::uint8_t> payload) {
  // The length is judged before the magic: a short hello is an unexpected frame, whatever it holds.
  if (payload.size() < kServerHelloMinSize) return std::unexpected(HandshakeError::UnexpectedFrame);
  bytes::ByteCursor c(payload);
  std::span<const std::uint8_t> magic;
  std::uint16_t version = 0;
  if (!c.get_bytes(magic, kHandshakeMagic.size()) || !std::ranges::equal(magic, text_bytes(kHandshakeMagic))) {
    return std::unexpected(HandshakeError::BadMagic);
  }
  if (!c.get_u16be(version) || version != kHandshakeVersion) return std::unexpected(HandshakeError::BadVersion);
  ServerHello h;
  std::span<const std::uint8_t> signature;
  // Fields are read in wire order, and the final empty() turns away trailing bytes. The fixed
  // fields and the signature's length prefix take 152 bytes, so a hello with a 64-byte signature
  // has 216. A signature of length 0 still parses; verify_server_hello reports it with its own
  // error.
  if (!c.copy_bytes(h.server_static_key) || !c.copy_bytes(h.server_ephemeral_key) || !c.copy_bytes(h.server_nonce) ||
      !c.get_u16be_prefixed(signature) || !c.empty()) {
    return std::unexpected(HandshakeError::UnexpectedFrame);
  }
  h.version = version;
  h.signature.assign(signature.begin(), signature.end());
  return h;
}

// Repeats the server hello up to its signature length: 4 + 2 + 64 + 64 + 16 = 150 bytes. The
// version written is our own constant, which equals the received one because parse_server_hello
// accepts no other.
std::array<std::uint8_t, kServerTranscriptSize> build_server_transcript(std::span<const std::uint8_t, 64> static_key,
                                                                        std::span<const std::uint8_t, 64> ephemeral_key,
                                                                        const Nonce& nonce) {
  std::array<std::uint8_t, kServerTranscriptSize> out{};
  bytes::ByteWriter w(out);
  put_magic_and_version(w);
  w.put_bytes(static_key);
  w.put_bytes(ephemeral_key);
  w.put_bytes(nonce);
  return out;
}

std::expected<crypto::PublicKey, HandshakeError> verify_server_hello(const crypto::GostSuite& suite,
                                                                     const crypto::PublicKey& pinned,
                                                                     std::span<const std::uint8_t> client_hello,
                                                                     const ServerHello& hello) {
  // Judged before the signature, so a hello with both a foreign key and an empty signature is
  // reported as ServerKeyMismatch.
  if (crypto::encode_public_key(pinned) != hello.server_static_key) {
    return std::unexpected(HandshakeError::ServerKeyMismatch);
  }
  if (hello.signature.empty()) return std::unexpected(HandshakeError::EmptySignature);
  const auto transcript =
      build_server_transcript(hello.server_static_key, hello.server_ephemeral_key, hello.server_nonce);
  // The signed message is the client hello followed by the transcript, 86 + 150 = 236 bytes. Since
  // it includes our fresh nonce and key, a signature made for another client hello does not fit.
  std::vector<std::uint8_t> message(client_hello.begin(), client_hello.end());
  message.insert(message.end(), transcript.begin(), transcript.end());
  if (hello.signature.size() != 64) return std::unexpected(HandshakeError::BadSignature);
  auto signature = crypto::signature_from_bytes(hello.signature);
  // Verified against the pinned key. The left operand must stay first: it keeps an empty signature
  // from being dereferenced.
  if (!signature || !crypto::gost_suite_verify(suite, pinned, message, *signature)) {
    return std::unexpected(HandshakeError::BadSignature);
  }
  // Decoded only after the signature holds, so BadKeyMaterial means the server signed a point that
  // cannot be used.
  auto ephemeral = crypto::decode_public_key(hello.server_ephemeral_key);
  if (!ephemeral) return std::unexpected(HandshakeError::BadKeyMaterial);
  return *ephemeral;
}

// VKO over our scalar and the server's ephemeral key gives a key-encryption key, and the KDF turns
// that into the secret with both nonces as seed. The client's nonce fills bytes 0 to 15 and the
// server's 16 to 31; the peer must use the same order or the two secrets differ.
std::expected<SessionSecret, crypto::CryptoError> derive_session_secret(const crypto::GostSuite& suite,
                                                                        const crypto::PrivateKey& d,
                                                                        const crypto::PublicKey& server_ephemeral,
                                                                        const Nonce& client_nonce,
                                                                        const Nonce& server_nonce) {
  auto kek = crypto::gost_suite_vko(suite, d, server_ephemeral, text_bytes(kVkoUkm));
  if (!kek) return std::unexpected(kek.error());
  crypto::ScopedWipe kek_wipe(*kek);
  std::array<std::uint8_t, 32> seed{};
  std::copy(client_nonce.begin(), client_nonce.end(), seed.begin());
  std::copy(server_nonce.begin(), server_nonce.end(), seed.begin() + 16);
  auto secret = crypto::gost_suite_kdf(suite, *kek, text_bytes(kSessionLabel), seed);
  // The returned SessionSecret is constructed before this guard's destructor runs, so the wipe
  // clears only the local copy.
  crypto::ScopedWipe secret_wipe(secret);
  return SessionSecret(std::span<const std::uint8_t, 32>(secret));
}

// The id is the first 16 bytes of the hash of both nonces, client's first. It depends on no key,
// and it is hashed with a default GostSuite, not the configured one.
std::array<std::uint8_t, 16> derive_session_id(const Nonce& client_nonce, const Nonce& server_nonce) {
  std::array<std::uint8_t, 32> both{};
  std::copy(client_nonce.begin(), client_nonce.end(), both.begin());
  std::copy(server_nonce.begin(), server_nonce.end(), both.begin() + 16);
  const auto digest = crypto::gost_suite_hash(crypto::GostSuite{}, both);
  std::array<std::uint8_t, 16> id{};
  std::copy_n(digest.begin(), 16, id.begin());
  return id;
}

asio::awaitable<std::expected<Connection, TransportError>> transport_connect(std::string address, std::string host,
                                                                             TransportConfig config) {
  const auto ex = task_executor(co_await asio::this_coro::executor);
  auto steps = run_handshake(std::move(address), std::move(host), config);
  auto outcome = co_await async::with_timeout(std::move(steps), config.connect_timeout);
  // Two layers to unwrap: an empty outcome means the limit passed, while a filled one holds either
  // the handshake's own error or its result.
  if (!outcome) {
    co_return std::unexpected(TransportError::io(IoError::connect_timed_out(config.connect_timeout)));
  }
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  std::unique_ptr<Handshaken> done = std::move(**outcome);
  // Outside the time limit, which bounds only the connect. done stays alive to the end, since its
  // secret is used here for the tasks and again for the Connection.
  StartedConnection started =
      start_connection(ex, config, std::move(done->reader), std::move(done->writer), done->secret.span());
  co_return Connection(std::move(started), done->session_id, done->secret);
}

}  // namespace korvenna::transport
