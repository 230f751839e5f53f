/*
 * Drives the client end of the KTP1 handshake over TLS and computes the key agreement, key
 * derivation, signature check and sealing through libgcrypt and the single-block cipher call.
 * After connect, send_hello keeps the scalar, the nonce and the hello it sent,
 * classify_server_hello judges the answer, and finish combines them into the keys that send_sealed
 * and read_opened use, so the calls must come in that order. Scalars and coordinates travel as
 * 32-byte big-endian strings and points as x followed by y; only vko switches to little-endian.
 * Each network operation passes through run_bounded, which makes an asynchronous call behave as a
 * blocking one with a deadline.
 */
#include "test_client.hpp"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "korvenna/peer/gost.hpp"

namespace korvenna::peer::testclient {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kCurveName = "GOST2001-CryptoPro-A";

void ensure_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The version call also initialises libgcrypt, so it has to come before the other calls.
    // Secure memory is switched off while initialisation is still open, and the last control
    // closes it.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// Reads the bytes as unsigned, so a set top bit does not make the number negative. The result is a
// new MPI that the caller must release.
gcry_mpi_t mpi_be(std::span<const std::uint8_t> b) {
  gcry_mpi_t m = nullptr;
  gcry_mpi_scan(&m, GCRYMPI_FMT_USG, b.data(), b.size(), nullptr);
  return m;
}

Bytes be32(gcry_mpi_t m) {
  unsigned char buf[64];
  std::size_t n = 0;
  gcry_mpi_print(GCRYMPI_FMT_USG, buf, sizeof buf, &n, m);
  // libgcrypt prints no leading zeros, so a coordinate that fits in 31 bytes would come out short
  // and shift everything after it. One zero byte is put in front in that case.
  Bytes out(32 - std::min<std::size_t>(n, 32), 0);
  out.insert(out.end(), buf, buf + n);
  return out;
}

// Owns one curve context for the length of a scope, and makes sure the library is initialised
// before the context is created.
struct Curve {
  gcry_ctx_t ctx = nullptr;
  Curve() {
    ensure_gcrypt();
    gcry_mpi_ec_new(&ctx, nullptr, kCurveName);
  }
  ~Curve() { gcry_ctx_release(ctx); }
  // The final 1 asks for a copy, so the caller owns the returned MPI and must release it.
  gcry_mpi_t get(const char* name) const { return gcry_mpi_ec_get_mpi(name, ctx, 1); }
};

// Needs at least 64 bytes and does not check that the point lies on the curve; on_curve does that.
// A z of 1 makes the affine pair a valid projective point, and the point keeps its own copies, so
// the three MPIs can go at once.
gcry_mpi_point_t point_from(std::span<const std::uint8_t> xy) {
  gcry_mpi_t x = mpi_be(xy.first(32)), y = mpi_be(xy.subspan(32, 32));
  gcry_mpi_t one = gcry_mpi_set_ui(nullptr, 1);
  gcry_mpi_point_t p = gcry_mpi_point_new(0);
  gcry_mpi_point_set(p, x, y, one);
  gcry_mpi_release(x);
  gcry_mpi_release(y);
  gcry_mpi_release(one);
  return p;
}

Bytes be64(std::uint64_t v) {
  Bytes out(8);
  // Fills from the last byte backwards, so 0x0102 becomes six zero bytes, then 01 and 02.
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  return out;
}

}  // namespace

Bytes unhex(std::string_view text) {
  Bytes out;
  // Works on whole pairs only: "abc" gives the single byte ab. A pair such as "zz" makes std::stoi
  // throw.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The counter moves once per 32-byte block and the unused end of a block is dropped. A request for
// 40 bytes takes one full block and 8 bytes of the next, and the following call starts with a
// third. The same bytes therefore come back only when the calls ask for the same sizes in the same
// order.
void SeededRandom::operator()(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    Bytes block = text_bytes(seed_);
    Bytes c = be64(counter_++);
    block.insert(block.end(), c.begin(), c.end());
    Bytes h = hash256(block);
    std::size_t take = std::min(h.size(), out.size() - done);
    std::memcpy(out.data() + done, h.data(), take);
    done += take;
  }
}

Bytes hash256(std::span<const std::uint8_t> data) {
  ensure_gcrypt();
  Bytes out(32);
  gcry_md_hash_buffer(GCRY_MD_STRIBOG256, out.data(), data.data(), data.size());
  return out;
}

Bytes hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  ensure_gcrypt();
  gcry_md_hd_t h = nullptr;
  gcry_md_open(&h, GCRY_MD_STRIBOG256, GCRY_MD_FLAG_HMAC);
  gcry_md_setkey(h, key.data(), key.size());
  gcry_md_write(h, data.data(), data.size());
  const unsigned char* r = gcry_md_read(h, GCRY_MD_STRIBOG256);
  // The digest belongs to the handle, so it is copied out before the handle is closed.
  Bytes out(r, r + 32);
  gcry_md_close(h);
  return out;
}

// The HMAC input is 01, the label, 00, the seed, then 01 00. The zero byte marks where the label
// ends. An empty seed is allowed: the 22-character c2s label then gives a 26-byte input.
Bytes kdf(std::span<const std::uint8_t> key, std::string_view label, std::span<const std::uint8_t> seed) {
  Bytes in{0x01};
  in.insert(in.end(), label.begin(), label.end());
  in.push_back(0x00);
  in.insert(in.end(), seed.begin(), seed.end());
  in.push_back(0x01);
  in.push_back(0x00);
  return hmac(key, in);
}

// XOR with the keystream is its own inverse, so this one function both seals and opens. The
// sequence number fills the first half of each counter block, which keeps the keystreams of
// different frames under one key apart.
Bytes ctr(std::span<const std::uint8_t> key, std::uint64_t seq, std::span<const std::uint8_t> data) {
  Bytes out(data.begin(), data.end());
  const Bytes nonce = be64(seq);
  // Every counter block (nonce, then the block's number) first, so the cipher is keyed once.
  Bytes counters;
  // Rounds up to whole blocks: 20 bytes of data need 32 bytes of counters, and the last 12 bytes
  // of keystream go unused.
  counters.reserve((data.size() + 15) / 16 * 16);
  for (std::uint64_t block = 0; block * 16 < data.size(); ++block) {
    const Bytes b = be64(block);
    counters.insert(counters.end(), nonce.begin(), nonce.end());
    counters.insert(counters.end(), b.begin(), b.end());
  }
  const Bytes ks = gost::kuznyechik_blocks(key, counters).value();
  for (std::size_t i = 0; i < data.size(); ++i) out[i] ^= ks[i];
  return out;
}

Bytes point_of(std::span<const std::uint8_t> d) {
  Curve curve;
  gcry_mpi_t k = mpi_be(d);
  gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", curve.ctx, 1);
  gcry_mpi_point_t r = gcry_mpi_point_new(0);
  gcry_mpi_ec_mul(r, k, g, curve.ctx);
  gcry_mpi_t x = gcry_mpi_new(0), y = gcry_mpi_new(0);
  // The product is held in projective form, so x and y can be read only after this conversion.
  gcry_mpi_ec_get_affine(x, y, r, curve.ctx);
  Bytes out = be32(x);
  Bytes yb = be32(y);
  out.insert(out.end(), yb.begin(), yb.end());
  gcry_mpi_release(k);
  gcry_mpi_release(x);
  gcry_mpi_release(y);
  gcry_mpi_point_release(g);
  gcry_mpi_point_release(r);
  return out;
}

bool verify(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> sig) {
  ensure_gcrypt();
  if (pub.size() != 64 || sig.size() != 64) return false;
  // libgcrypt expects an uncompressed point, which is the byte 04 followed by x and y.
  Bytes q{0x04};
  q.insert(q.end(), pub.begin(), pub.end());
  gcry_sexp_t key = nullptr, s = nullptr, data = nullptr;
  // The %b format takes an int length and then a pointer from the variable arguments, so the size
  // has to be cast from size_t.
  gcry_sexp_build(&key, nullptr, "(public-key(ecc(curve %s)(q %b)))", kCurveName, static_cast<int>(q.size()), q.data());
  gcry_sexp_build(&s, nullptr, "(sig-val(gost(r %b)(s %b)))", 32, sig.data(), 32, sig.data() + 32);
  Bytes digest = hash256(message);
  gcry_mpi_t e = mpi_be(digest);
  // The raw flag makes libgcrypt take the value as it is, so the message must already have been
  // hashed.
  gcry_sexp_build(&data, nullptr, "(data(flags raw)(value %m))", e);
  bool ok = gcry_pk_verify(s, data, key) == 0;
  gcry_sexp_release(key);
  gcry_sexp_release(s);
  gcry_sexp_release(data);
  gcry_mpi_release(e);
  return ok;
}

bool on_curve(std::span<const std::uint8_t> xy) {
  if (xy.size() != 64) return false;
  Curve curve;
  gcry_mpi_t p = curve.get("p");
  gcry_mpi_t x = mpi_be(xy.first(32)), y = mpi_be(xy.subspan(32));
  // A coordinate of p or more is refused even if its remainder would satisfy the curve equation,
  // which leaves one accepted encoding for each point.
  bool ok = gcry_mpi_cmp(x, p) < 0 && gcry_mpi_cmp(y, p) < 0;
  gcry_mpi_point_t pt = point_from(xy);
  ok = ok && gcry_mpi_ec_curve_point(pt, curve.ctx);
  gcry_mpi_point_release(pt);
  gcry_mpi_release(p);
  gcry_mpi_release(x);
  gcry_mpi_release(y);
  return ok;
}

// Computes the hash of (ukm · d mod n) · Q. Both sides reach the same point, since each multiplies
// the other's public point by its own scalar and the shared ukm.
Bytes vko(std::span<const std::uint8_t> d, std::span<const std::uint8_t> peer_xy, std::string_view ukm) {
  Curve curve;
  gcry_mpi_t n = curve.get("n");
  // The ukm counts as a little-endian number, so it is reversed before the big-endian read.
  Bytes reversed(ukm.rbegin(), ukm.rend());
  gcry_mpi_t u = mpi_be(reversed), dm = mpi_be(d), k = gcry_mpi_new(0);
  gcry_mpi_mod(u, u, n);
  gcry_mpi_mulm(k, u, dm, n);
  gcry_mpi_point_t q = point_from(peer_xy);
  gcry_mpi_point_t r = gcry_mpi_point_new(0);
  gcry_mpi_ec_mul(r, k, q, curve.ctx);
  gcry_mpi_t x = gcry_mpi_new(0), y = gcry_mpi_new(0);
  gcry_mpi_ec_get_affine(x, y, r, curve.ctx);
  Bytes xb = be32(x), yb = be32(y);
  // Each coordinate is reversed by itself. Reversing the joined 64 bytes would put y before x and
  // change the hash.
  std::reverse(xb.begin(), xb.end());
  std::reverse(yb.begin(), yb.end());
  xb.insert(xb.end(), yb.begin(), yb.end());
  for (auto m : {n, u, dm, k, x, y}) gcry_mpi_release(m);
  gcry_mpi_point_release(q);
  gcry_mpi_point_release(r);
  return hash256(xb);
}

std::string classify_server_hello(const RawFrame& frame, std::span<const std::uint8_t> pinned,
                                  std::span<const std::uint8_t> client_hello) {
  if (frame.type != 0x02) return "UnexpectedFrame";
  const Bytes& p = frame.payload;
  // The fixed part is magic 4, version 2, static key 64, ephemeral point 64, nonce 16 and
  // signature length 2, together 152 bytes. Every fixed offset used below relies on this check.
  // The first test that fails decides the verdict, so the order of the tests matters.
  if (p.size() < 152) return "UnexpectedFrame";
  if (std::memcmp(p.data(), "KTP1", 4) != 0) return "BadMagic";
  if (p[4] != 0 || p[5] != 1) return "BadVersion";
  std::size_t sig_len = std::size_t{p[150]} << 8 | p[151];
  // The length must match exactly, so bytes after the signature are refused as well as a cut one.
  if (p.size() != 152 + sig_len) return "UnexpectedFrame";
  if (!std::equal(pinned.begin(), pinned.end(), p.begin() + 6)) return "ServerKeyMismatch";
  if (sig_len == 0) return "EmptySignature";
  if (sig_len != 64) return "BadSignature";
  // The signature covers the whole ClientHello, then the ServerHello up to its signature length.
  // An answer signed for another ClientHello therefore fails here.
  Bytes message(client_hello.begin(), client_hello.end());
  message.insert(message.end(), {'K', 'T', 'P', '1', 0x00, 0x01});
  message.insert(message.end(), p.begin() + 6, p.begin() + 150);
  if (!verify(pinned, message, std::span(p).subspan(152, 64))) return "BadSignature";
  // Checked after the signature, so BadKeyMaterial means that the pinned key did sign this
  // unusable point.
  if (!on_curve(std::span(p).subspan(70, 64))) return "BadKeyMaterial";
  return "Ok";
}

namespace {

// Runs one asynchronous operation to completion, bounded so that a test never hangs.
template <typename Start>
boost::system::error_code run_bounded(asio::io_context& io, asio::ssl::stream<tcp::socket>& stream, Start start,
                                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  bool done = false;
  boost::system::error_code result;
  // The defaulted second argument lets one handler serve connects and handshakes, which report
  // only an error, and reads and writes, which also report a byte count.
  start([&](boost::system::error_code ec, std::size_t = 0) {
    done = true;
    result = ec;
  });
  // An io_context that has run out of work stays stopped, so it needs a restart before each run.
  io.restart();
  io.run_for(bound);
  if (!done) {
    boost::system::error_code ignored;
    // The pending operation still refers to the locals here and to the caller's buffers. It is
    // cancelled and then run to its end before returning, or its handler would write to a dead
    // stack frame.
    stream.lowest_layer().cancel(ignored);
    io.restart();
    io.run();
    return asio::error::timed_out;
  }
  return result;
}

}  // namespace

// The stream is built from io_ and tls_, so both must stay declared before it in the class.
TestClient::TestClient() : tls_(asio::ssl::context::tls_client), stream_(io_, tls_) {}

TestClient::~TestClient() {
  boost::system::error_code ec;
  stream_.lowest_layer().close(ec);
}

std::unique_ptr<TestClient> TestClient::connect(std::uint16_t port, const std::string& alpn,
                                                boost::system::error_code* failure) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<TestClient> c(new TestClient());
  c->tls_.set_verify_mode(asio::ssl::verify_none);
  if (!alpn.empty()) {
    // ALPN names go on the wire behind a length byte: "kor" becomes 03 6b 6f 72. OpenSSL copies
    // the list, so the local string may end with this block.
    std::string wire(1, static_cast<char>(alpn.size()));
    wire += alpn;
    SSL_set_alpn_protos(c->stream_.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned>(wire.size()));
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  boost::system::error_code ec = run_bounded(c->io_, c->stream_, [&](auto handler) {
    c->stream_.lowest_layer().async_connect(ep, [handler](boost::system::error_code e) mutable { handler(e); });
  });
  // One error variable serves both steps, so a refused TCP connection also ends in nullptr and
  // reaches the caller through failure.
  if (!ec) {
    ec = run_bounded(c->io_, c->stream_, [&](auto handler) {
      c->stream_.async_handshake(asio::ssl::stream_base::client,
                                 [handler](boost::system::error_code e) mutable { handler(e); });
    });
  }
  if (ec) {
    if (failure) *failure = ec;
    return nullptr;
  }
  return c;
}

void TestClient::end_tcp() {
  boost::system::error_code ec;
  stream_.lowest_layer().shutdown(tcp::socket::shutdown_send, ec);
}

std::string TestClient::alpn() const {
  const unsigned char* p = nullptr;
  unsigned int n = 0;
  SSL_get0_alpn_selected(const_cast<TestClient*>(this)->stream_.native_handle(), &p, &n);
  return std::string(reinterpret_cast<const char*>(p), n);
}

void TestClient::write_frame(std::uint8_t type, std::uint8_t flags, std::uint64_t seq, const Bytes& payload,
                             boost::system::error_code& ec) {
  Bytes wire;
  // The length counts type, flags and the 8-byte sequence number but not its own 4 bytes. A 3-byte
  // payload gives length 13 and 17 bytes on the wire.
  std::uint32_t length = static_cast<std::uint32_t>(10 + payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) wire.push_back(static_cast<std::uint8_t>(length >> shift));
  wire.push_back(type);
  wire.push_back(flags);
  Bytes s = be64(seq);
  wire.insert(wire.end(), s.begin(), s.end());
  wire.insert(wire.end(), payload.begin(), payload.end());
  ec = run_bounded(
      io_, stream_, [&](auto handler) { asio::async_write(stream_, asio::buffer(wire), handler); },
      std::chrono::seconds(2));
}

void TestClient::write_frame(std::uint8_t type, std::uint8_t flags, std::uint64_t seq, const Bytes& payload) {
  boost::system::error_code ec;
  write_frame(type, flags, seq, payload, ec);
  // A failed ASSERT leaves only this function. The caller carries on, so send_hello would still
  // try to read an answer.
  ASSERT_FALSE(ec) << ec.message();
}

void TestClient::write_raw(const std::string& bytes) {
  boost::system::error_code ec =
      run_bounded(io_, stream_, [&](auto handler) { asio::async_write(stream_, asio::buffer(bytes), handler); });
  ASSERT_FALSE(ec) << ec.message();
}

std::string TestClient::read_all() {
  std::string out;
  // The error is dropped: the end of the stream, a failure and the 20-second limit all return what
  // has arrived so far.
  run_bounded(io_, stream_, [&](auto handler) { asio::async_read(stream_, asio::dynamic_buffer(out), handler); });
  return out;
}

ReadResult TestClient::read_frame() {
  ReadResult r;
  std::uint8_t length_field[4];
  r.error =
      run_bounded(io_, stream_, [&](auto handler) { asio::async_read(stream_, asio::buffer(length_field), handler); });
  if (r.error) return r;
  std::uint32_t length = std::uint32_t{length_field[0]} << 24 | std::uint32_t{length_field[1]} << 16 |
                         std::uint32_t{length_field[2]} << 8 | length_field[3];
  // Checked before the buffer is allocated. Ten bytes are the smallest frame, one with an empty
  // payload, and the payload may reach 16 MiB.
  if (length < 10 || length > (16u << 20) + 10) {
    r.error = asio::error::message_size;
    return r;
  }
  Bytes body(length);
  r.error = run_bounded(io_, stream_, [&](auto handler) { asio::async_read(stream_, asio::buffer(body), handler); });
  if (r.error) return r;
  RawFrame f;
  f.type = body[0];
  f.flags = body[1];
  for (int i = 2; i < 10; ++i) f.seq = f.seq << 8 | body[static_cast<std::size_t>(i)];
  f.payload.assign(body.begin() + 10, body.end());
  r.frame = std::move(f);
  return r;
}

ReadResult TestClient::send_hello(Bytes d, Bytes nonce) {
  if (d.empty()) {
    Curve curve;
    gcry_mpi_t n = curve.get("n");
    d.resize(32);
    // Draws again until the scalar lies between 1 and n − 1. Reducing a larger draw modulo n
    // instead would favour some values.
    for (;;) {
      gcry_randomize(d.data(), d.size(), GCRY_STRONG_RANDOM);
      gcry_mpi_t m = mpi_be(d);
      bool ok = gcry_mpi_cmp_ui(m, 0) > 0 && gcry_mpi_cmp(m, n) < 0;
      gcry_mpi_release(m);
      if (ok) break;
    }
    gcry_mpi_release(n);
  }
  if (nonce.empty()) {
    nonce.resize(16);
    gcry_randomize(nonce.data(), nonce.size(), GCRY_STRONG_RANDOM);
  }
  d_ = d;
  nonce_ = nonce;
  client_hello_ = {'K', 'T', 'P', '1', 0x00, 0x01};
  Bytes q = point_of(d_);
  client_hello_.insert(client_hello_.end(), q.begin(), q.end());
  client_hello_.insert(client_hello_.end(), nonce_.begin(), nonce_.end());
  write_frame(0x01, 0, 0, client_hello_);
  return read_frame();
}

ClientKeys TestClient::finish(const RawFrame& server_hello) {
  write_frame(0x03, 0, 0, {});
  std::span<const std::uint8_t> p(server_hello.payload);
  Bytes kek = vko(d_, p.subspan(70, 64), "korvenna-transport-vko-v1");
  // The seed is the client nonce followed by the server's, taken at offset 134. These offsets are
  // not checked again, so the frame must already have been classified as "Ok".
  Bytes seed = nonce_;
  seed.insert(seed.end(), p.begin() + 134, p.begin() + 150);
  keys_.session_secret = kdf(kek, "korvenna-transport-session", seed);
  Bytes id = hash256(seed);
  keys_.session_id.assign(id.begin(), id.begin() + 16);
  // Separate labels give each direction its own key, so equal sequence numbers on both sides do
  // not share a keystream.
  keys_.c2s = kdf(keys_.session_secret, "korvenna-transport-c2s", {});
  keys_.s2c = kdf(keys_.session_secret, "korvenna-transport-s2c", {});
  return keys_;
}

ClientKeys TestClient::handshake(std::span<const std::uint8_t> pinned) {
  ReadResult hello = send_hello();
  if (!hello.frame) {
    // ASSERT macros need a void function, so the failure is recorded and empty keys are returned;
    // the calling test goes on.
    ADD_FAILURE() << "no ServerHello: " << hello.error.message();
    return {};
  }
  std::string verdict = classify_server_hello(*hello.frame, pinned, client_hello_);
  if (verdict != "Ok") {
    ADD_FAILURE() << "ServerHello refused: " << verdict;
    return {};
  }
  return finish(*hello.frame);
}

void TestClient::send_sealed(std::uint8_t type, const Bytes& plain) {
  // The same number goes into the header and the keystream. It is used up even when the write
  // fails, so a later frame does not repeat it.
  std::uint64_t seq = next_seq++;
  write_frame(type, 0x01, seq, ctr(keys_.c2s, seq, plain));
}

ReadResult TestClient::read_opened() {
  ReadResult r = read_frame();
  // The keystream follows the sequence number in the frame, whose order is not checked here. The
  // sealed flag stays set after the payload has been opened.
  if (r.frame && (r.frame->flags & 1)) r.frame->payload = ctr(keys_.s2c, r.frame->seq, r.frame->payload);
  return r;
}

}  // namespace korvenna::peer::testclient
