/*
 * Supplies the peer's GOST cryptography: Streebog hashing, HMAC, key derivation, signatures and
 * key agreement through libgcrypt, and Kuznyechik through an OpenSSL provider. Both libraries are
 * set up once per process, and the operations reach that setup through require_init, directly or
 * by way of open_curve. Curve functions take and return big-endian numbers of the curve's
 * coordinate size, turn them into libgcrypt integers inside, and check points before multiplying
 * by them. The cipher functions share the fetched algorithms kept in the setup state.
 */
#include "korvenna/peer/gost.hpp"

#include <gcrypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#ifndef KORVENNA_PEER_GOSTPROV_DIR
#define KORVENNA_PEER_GOSTPROV_DIR ""
#endif

namespace korvenna::peer::gost {
namespace {

// Written by do_init under `once` and then only read until the exit handler frees it. A non-empty
// `error` means that setup failed.
struct InitState {
  std::once_flag once;
  std::string error;
  OSSL_LIB_CTX* libctx = nullptr;
  OSSL_PROVIDER* provider = nullptr;
  EVP_CIPHER* ctr = nullptr;
  EVP_CIPHER* ecb = nullptr;
};

InitState& state() {
  static InitState s;
  return s;
}

// Leaves its result in the state instead of returning it; any text in `error` makes init() fail.
void do_init(InitState& s) {
  if (!gcry_check_version(GCRYPT_VERSION)) {
    s.error = "libgcrypt is older than the headers it was built with";
    return;
  }
  // libgcrypt wants its options set before initialisation is declared finished, so these two calls
  // keep this order.
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

  // A library context of its own keeps the provider and its search path out of OpenSSL's default
  // context, which other code in the process uses.
  s.libctx = OSSL_LIB_CTX_new();
  if (s.libctx == nullptr) {
    s.error = "OSSL_LIB_CTX_new failed";
    return;
  }
  // The module's folder is found at configure time (dpkg -L); without it OpenSSL's own module
  // folder is searched.
  std::string dir = KORVENNA_PEER_GOSTPROV_DIR;
  if (!dir.empty()) OSSL_PROVIDER_set_default_search_path(s.libctx, dir.c_str());
  s.provider = OSSL_PROVIDER_load(s.libctx, "gostprov");
  if (s.provider == nullptr) {
    s.error = "the OpenSSL GOST provider \"gostprov\" could not be loaded (folder '" + dir + "')";
    return;
  }
  s.ctr = EVP_CIPHER_fetch(s.libctx, "kuznyechik-ctr", nullptr);
  s.ecb = EVP_CIPHER_fetch(s.libctx, "kuznyechik-ecb", nullptr);
  if (s.ctr == nullptr || s.ecb == nullptr) {
    s.error = "the GOST provider offers no kuznyechik-ctr / kuznyechik-ecb";
    return;
  }
  if (EVP_CIPHER_get_iv_length(s.ctr) != 8) {
    s.error = "kuznyechik-ctr does not take an 8-byte nonce";
  }
  // CtrCipher works in place on buffers of the data's own length, which only a stream mode allows.
  if (EVP_CIPHER_get_block_size(s.ctr) != 1) {
    s.error =
        "kuznyechik-ctr is not a stream mode (block size " + std::to_string(EVP_CIPHER_get_block_size(s.ctr)) + ")";
  }
  // The provider frees what its start-up registered only when it is unloaded. Registered after
  // the fetches, whose first use registers OpenSSL's own exit handler, so that this one runs
  // before OpenSSL tears itself down.
  std::atexit([] {
    // The state is still alive here, because it was constructed before this handler was registered
    // and is destroyed after it. The ciphers go first, then the provider that implements them,
    // then the context that holds both.
    InitState& st = state();
    EVP_CIPHER_free(st.ctr);
    EVP_CIPHER_free(st.ecb);
    st.ctr = st.ecb = nullptr;
    if (st.provider != nullptr) OSSL_PROVIDER_unload(st.provider);
    st.provider = nullptr;
    OSSL_LIB_CTX_free(st.libctx);
    st.libctx = nullptr;
  });
}

// For functions whose return type has no room for a setup error. After the first success it costs
// little more than the call_once check.
void require_init() {
  auto r = init();
  if (!r) {
    // Nothing in the peer can work without its crypto; a clear line beats a crash further on.
    std::string line = "peer: crypto unavailable: " + r.error() + "\n";
    (void)!::fwrite(line.data(), 1, line.size(), stderr);
    std::abort();
  }
}

struct MpiDeleter {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiDeleter>;

struct PointDeleter {
  void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
using Point = std::unique_ptr<std::remove_pointer_t<gcry_mpi_point_t>, PointDeleter>;

struct CtxDeleter {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using Ctx = std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, CtxDeleter>;

Mpi new_mpi() {
  return Mpi(gcry_mpi_new(0));
}

// Empty input and a failed scan both become zero, which scalar_in_range refuses as a key.
Mpi mpi_from_be(ByteView bytes) {
  gcry_mpi_t m = nullptr;
  if (bytes.empty() || gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) {
    if (m != nullptr) gcry_mpi_release(m);
    return new_mpi();
  }
  return Mpi(m);
}

// Left-padded big-endian form of a value known to fit in `size` bytes.
Bytes mpi_to_be(gcry_mpi_t m, std::size_t size) {
  // libgcrypt prints without leading zeros, so the result is padded to the fixed width that x | y
  // and r | s rely on: 0x0102 in 4 bytes becomes 00 00 01 02. The scratch buffer is wiped because
  // the value may be secret.
  Bytes tmp(size + 1);
  std::size_t written = 0;
  if (gcry_mpi_cmp_ui(m, 0) == 0) return Bytes(size, 0);
  if (gcry_mpi_print(GCRYMPI_FMT_USG, tmp.data(), tmp.size(), &written, m) != 0 || written > size) {
    return Bytes(size, 0xFF);  // cannot happen for reduced values; visibly wrong if it does
  }
  Bytes out(size - written, 0);
  out.insert(out.end(), tmp.begin(), tmp.begin() + static_cast<std::ptrdiff_t>(written));
  wipe(tmp);
  return out;
}

// An opened curve: p is the field prime, q the order of the base point g, and size the bytes in
// one coordinate. Secret scalars must lie below q, coordinates below p.
struct Curve {
  Ctx ctx;
  Mpi p;
  Mpi q;
  Point g;
  std::size_t size = 0;
};

[[nodiscard]] std::optional<Curve> open_curve(std::string_view name) {
  require_init();
  gcry_ctx_t raw = nullptr;
  std::string n(name);
  if (gcry_mpi_ec_new(&raw, nullptr, n.c_str()) != 0) return std::nullopt;
  Curve c;
  // The context takes ownership before anything below can return early. The final argument 1 asks
  // for copies, so p, q and g are released independently of the context.
  c.ctx.reset(raw);
  c.p.reset(gcry_mpi_ec_get_mpi("p", raw, 1));
  c.q.reset(gcry_mpi_ec_get_mpi("n", raw, 1));
  c.g.reset(gcry_mpi_ec_get_point("g", raw, 1));
  if (!c.p || !c.q || !c.g) return std::nullopt;
  // Rounds up to whole bytes: a 256-bit prime gives (256 + 7) / 8 = 32.
  c.size = (gcry_mpi_get_nbits(c.p.get()) + 7) / 8;
  return c;
}

// A validated point from x | y, or nullptr.
Point point_from_xy(const Curve& c, ByteView xy) {
  if (xy.size() != 2 * c.size) return nullptr;
  Mpi x = mpi_from_be(xy.first(c.size));
  Mpi y = mpi_from_be(xy.subspan(c.size));
  // A coordinate of p or more would be a second spelling of a smaller one, so it is refused rather
  // than reduced.
  if (gcry_mpi_cmp(x.get(), c.p.get()) >= 0 || gcry_mpi_cmp(y.get(), c.p.get()) >= 0) return nullptr;
  Mpi one(gcry_mpi_set_ui(nullptr, 1));
  Point pt(gcry_mpi_point_new(0));
  gcry_mpi_point_set(pt.get(), x.get(), y.get(), one.get());
  // Multiplying a secret by a point off the curve could leak parts of that secret, so the curve
  // equation is checked before the point is handed out.
  if (!gcry_mpi_ec_curve_point(pt.get(), c.ctx.get())) return nullptr;
  return pt;
}

// Affine x and y of k·P; false at infinity.
[[nodiscard]] bool multiply(const Curve& c, gcry_mpi_t k, gcry_mpi_point_t p, Mpi& x, Mpi& y) {
  // The product is in projective form; the conversion to affine x and y fails for the point at
  // infinity, and that failure becomes the false result.
  Point r(gcry_mpi_point_new(0));
  gcry_mpi_ec_mul(r.get(), k, p, c.ctx.get());
  x = new_mpi();
  y = new_mpi();
  return gcry_mpi_ec_get_affine(x.get(), y.get(), r.get(), c.ctx.get()) == 0;
}

[[nodiscard]] bool scalar_in_range(const Curve& c, gcry_mpi_t d) {
  return gcry_mpi_cmp_ui(d, 0) > 0 && gcry_mpi_cmp(d, c.q.get()) < 0;
}

}  // namespace

// Threads that arrive during the first call wait for it to finish. A failure is remembered, so
// later calls report the same error without trying again.
std::expected<void, std::string> init() {
  InitState& s = state();
  std::call_once(s.once, [&] { do_init(s); });
  if (!s.error.empty()) return std::unexpected(s.error);
  return {};
}

// Setup is checked when the source is used, not when it is made, so building one has no side
// effects.
RandomSource system_random() {
  return [](std::span<std::uint8_t> out) {
    require_init();
    gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
  };
}

Bytes streebog256(ByteView message) {
  require_init();
  Bytes out(32);
  gcry_md_hash_buffer(GCRY_MD_STRIBOG256, out.data(), message.data(), message.size());
  return out;
}

Bytes hmac256(ByteView key, ByteView message) {
  require_init();
  // libgcrypt refuses a zero-length MAC key; HMAC pads the key block with zeros anyway, so one
  // zero byte gives the same key block.
  static constexpr std::uint8_t zero = 0;
  ByteView k = key.empty() ? ByteView(&zero, 1) : key;
  gcry_mac_hd_t h = nullptr;
  Bytes out(32);
  if (gcry_mac_open(&h, GCRY_MAC_HMAC_STRIBOG256, 0, nullptr) == 0) {
    std::size_t len = out.size();
    if (gcry_mac_setkey(h, k.data(), k.size()) != 0 || gcry_mac_write(h, message.data(), message.size()) != 0 ||
        gcry_mac_read(h, out.data(), &len) != 0 || len != 32) {
      std::fill(out.begin(), out.end(), 0);
    }
    gcry_mac_close(h);
  }
  return out;
}

// The input is 01 | label | 00 | seed | 01 00, where the last two bytes read as 256, the number of
// bits returned. The zero byte keeps label "ab" with seed "c" apart from label "a" with seed "bc".
Bytes kdf256(ByteView key, ByteView label, ByteView seed) {
  Bytes input;
  // Four bytes cover the fixed ones exactly, so the vector does not move while it grows and the
  // wipe below reaches its only copy.
  input.reserve(label.size() + seed.size() + 4);
  input.push_back(0x01);
  input.insert(input.end(), label.begin(), label.end());
  input.push_back(0x00);
  input.insert(input.end(), seed.begin(), seed.end());
  input.push_back(0x01);
  input.push_back(0x00);
  Bytes out = hmac256(key, input);
  wipe(input);
  return out;
}

std::size_t coordinate_size(std::string_view curve) {
  auto c = open_curve(curve);
  return c ? c->size : 0;
}

// The key must have the full coordinate size, leading zeros included, and lie between 1 and q - 1.
// The result is x then y, each padded to that size.
std::expected<Bytes, std::string> public_key(ByteView d, std::string_view curve) {
  auto c = open_curve(curve);
  if (!c) return std::unexpected("unknown curve");
  if (d.size() != c->size) return std::unexpected("private key of the wrong length");
  Mpi k = mpi_from_be(d);
  if (!scalar_in_range(*c, k.get())) return std::unexpected("private key out of range");
  Mpi x, y;
  if (!multiply(*c, k.get(), c->g.get(), x, y)) return std::unexpected("public key at infinity");
  return concat(mpi_to_be(x.get(), c->size), mpi_to_be(y.get(), c->size));
}

bool is_valid_public_key(ByteView xy, std::string_view curve) {
  auto c = open_curve(curve);
  return c && point_from_xy(*c, xy) != nullptr;
}

// Values outside 1 to q - 1 are drawn again rather than reduced modulo q, which would favour some
// scalars. The loop has no other exit, so a fixed test source must sooner or later give a value in
// range. An unknown curve gives an empty result.
Bytes random_scalar(const RandomSource& random, std::string_view curve) {
  auto c = open_curve(curve);
  if (!c) return {};
  Bytes d(c->size);
  for (;;) {
    random(d);
    Mpi k = mpi_from_be(d);
    if (scalar_in_range(*c, k.get())) return d;
  }
}

// Computes r as the x coordinate of k·G modulo q, and s = r·d + k·e modulo q. With q = 11, x = 15,
// d = 3, k = 2 and e = 6, r is 4 and s is 24 mod 11 = 2; with e = 5 the sum is 22, s becomes 0 and
// nullopt is returned. That result asks the caller for another k; an unknown curve gives it too.
std::optional<Bytes> sign_digest_with_k(ByteView d, ByteView e, ByteView k, std::string_view curve) {
  auto c = open_curve(curve);
  if (!c) return std::nullopt;
  Mpi dm = mpi_from_be(d), em = mpi_from_be(e), km = mpi_from_be(k);
  Mpi cx, cy;
  if (!multiply(*c, km.get(), c->g.get(), cx, cy)) return std::nullopt;
  Mpi r = new_mpi(), s = new_mpi(), rd = new_mpi(), ke = new_mpi();
  gcry_mpi_mod(r.get(), cx.get(), c->q.get());
  if (gcry_mpi_cmp_ui(r.get(), 0) == 0) return std::nullopt;
  gcry_mpi_mulm(rd.get(), r.get(), dm.get(), c->q.get());
  gcry_mpi_mulm(ke.get(), km.get(), em.get(), c->q.get());
  gcry_mpi_addm(s.get(), rd.get(), ke.get(), c->q.get());
  if (gcry_mpi_cmp_ui(s.get(), 0) == 0) return std::nullopt;
  return concat(mpi_to_be(r.get(), c->size), mpi_to_be(s.get(), c->size));
}

Bytes sign(ByteView d, ByteView message, const RandomSource& random) {
  auto c = open_curve(kCurve);
  if (!c) return {};
  Bytes digest = streebog256(message);
  Mpi e = mpi_from_be(digest);
  gcry_mpi_mod(e.get(), e.get(), c->q.get());
  // With e at zero, s would be just r·d, and anyone could work out d from the signature.
  if (gcry_mpi_cmp_ui(e.get(), 0) == 0) gcry_mpi_set_ui(e.get(), 1);
  Bytes e_bytes = mpi_to_be(e.get(), c->size);
  // Every attempt draws a new k, since a zero r or s would come back with the same one. The k is
  // wiped at once because, together with the signature, it reveals d.
  for (;;) {
    Bytes k = random_scalar(random, kCurve);
    auto sig = sign_digest_with_k(d, e_bytes, k, kCurve);
    wipe(k);
    if (sig) return *sig;
  }
}

// Both sides reach the same point, as ukm·d1·(d2·G) equals ukm·d2·(d1·G), and the hash of its
// coordinates is the 32-byte shared key. The peer's point is validated before the private key is
// used.
std::expected<Bytes, std::string> vko(ByteView d, ByteView peer_xy, ByteView ukm, std::string_view curve) {
  auto c = open_curve(curve);
  if (!c) return std::unexpected("unknown curve");
  Point q = point_from_xy(*c, peer_xy);
  if (!q) return std::unexpected("the other side's public key is not a point of the curve");
  if (ukm.size() > c->size) return std::unexpected("UKM longer than a scalar");
  // The UKM is a little-endian number while mpi_from_be reads big-endian, so 01 00 has to become
  // 00 01 to mean 1.
  Bytes reversed(ukm.rbegin(), ukm.rend());
  Mpi u = mpi_from_be(reversed);
  wipe(reversed);
  Mpi dm = mpi_from_be(d);
  Mpi k = new_mpi();
  gcry_mpi_mod(u.get(), u.get(), c->q.get());
  gcry_mpi_mulm(k.get(), u.get(), dm.get(), c->q.get());
  Mpi x, y;
  // An empty UKM, or one that is a multiple of q, makes k zero and ends here as an error instead
  // of a key.
  if (gcry_mpi_cmp_ui(k.get(), 0) == 0 || !multiply(*c, k.get(), q.get(), x, y)) {
    return std::unexpected("VKO gave the point at infinity");
  }
  Bytes xb = mpi_to_be(x.get(), c->size), yb = mpi_to_be(y.get(), c->size);
  // The hash takes each coordinate little-endian, x before y; another order would give a key the
  // other side does not share.
  std::reverse(xb.begin(), xb.end());
  std::reverse(yb.begin(), yb.end());
  Bytes both = concat(xb, yb);
  Bytes kek = streebog256(both);
  wipe(both);
  wipe(xb);
  wipe(yb);
  return kek;
}

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// EVP_EncryptUpdate takes an int length, so longer data goes in pieces (of whole blocks, so a
// counter-mode stream runs on across them). `out` may be `in`.
[[nodiscard]] bool update_all(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // 2^30 fits in an int and is a multiple of the 16-byte block, so 2.5 GiB goes as two full
    // pieces and one half piece.
    int chunk = static_cast<int>(std::min<std::size_t>(size - done, 1u << 30));
    int written = 0;
    // A short count would mean that the cipher held bytes back, and later pieces would then land
    // at the wrong offset.
    if (EVP_EncryptUpdate(ctx, out + done, &written, in + done, chunk) != 1 || written != chunk) return false;
    done += static_cast<std::size_t>(chunk);
  }
  return true;
}

// The key is read without a length check, so callers must have made sure of 32 bytes. A null `iv`
// is for the block mode, which takes none.
[[nodiscard]] std::expected<Bytes, std::string> run_cipher(EVP_CIPHER* cipher, ByteView key, const std::uint8_t* iv,
                                                           ByteView data) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), iv, nullptr) != 1) {
    return std::unexpected("the Kuznyechik cipher refused its key");
  }
  // With padding off the output is as long as the input, so no final call is needed to write a
  // padding block.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // The provider may write up to a block beyond the input.
  Bytes out(data.size() + 16);
  if (!update_all(ctx.get(), out.data(), data.data(), data.size())) {
    return std::unexpected("the Kuznyechik cipher failed");
  }
  out.resize(data.size());
  return out;
}

}  // namespace

void CtrCipher::CtxFree::operator()(evp_cipher_ctx_st* ctx) const {
  EVP_CIPHER_CTX_free(ctx);
}

// Sets the key once in `keyed`, without a nonce, and leaves `work` empty for apply to fill for
// each message. This saves the key setup on every call.
std::expected<CtrCipher, std::string> CtrCipher::create(ByteView key) {
  require_init();
  if (key.size() != 32) return std::unexpected("Kuznyechik key must be 32 bytes");
  Ctx keyed(EVP_CIPHER_CTX_new());
  Ctx work(EVP_CIPHER_CTX_new());
  if (!keyed || !work || EVP_EncryptInit_ex2(keyed.get(), state().ctr, key.data(), nullptr, nullptr) != 1) {
    return std::unexpected("the Kuznyechik cipher refused its key");
  }
  EVP_CIPHER_CTX_set_padding(keyed.get(), 0);
  return CtrCipher(std::move(keyed), std::move(work));
}

std::expected<void, std::string> CtrCipher::apply(ByteView nonce, std::span<std::uint8_t> data) {
  if (nonce.size() != 8) return std::unexpected("counter-mode nonce must be 8 bytes");
  // Copying the keyed context drops whatever the previous message left behind, and the second call
  // sets only the nonce, as null cipher and key arguments keep the present ones. Since work_ is
  // overwritten here, one object must not be used by two threads at once.
  if (EVP_CIPHER_CTX_copy(work_.get(), keyed_.get()) != 1 ||
      EVP_EncryptInit_ex2(work_.get(), nullptr, nullptr, nonce.data(), nullptr) != 1) {
    return std::unexpected("the Kuznyechik cipher refused its nonce");
  }
  // Input and output are the same buffer, so after a failure part of the data may already be
  // changed. Counter mode only XORs a key stream, so the same call encrypts and decrypts.
  if (!update_all(work_.get(), data.data(), data.data(), data.size())) {
    return std::unexpected("the Kuznyechik cipher failed");
  }
  return {};
}

// The one-shot form: it sets the key on every call and returns a new buffer instead of working in
// place. Key and nonce lengths are checked even when the data is empty.
std::expected<Bytes, std::string> kuznyechik_ctr(ByteView key, ByteView nonce, ByteView data) {
  require_init();
  if (key.size() != 32) return std::unexpected("Kuznyechik key must be 32 bytes");
  if (nonce.size() != 8) return std::unexpected("counter-mode nonce must be 8 bytes");
  if (data.empty()) return Bytes{};
  return run_cipher(state().ctr, key, nonce.data(), data);
}

std::expected<Bytes, std::string> kuznyechik_block(ByteView key, ByteView block) {
  require_init();
  if (key.size() != 32) return std::unexpected("Kuznyechik key must be 32 bytes");
  if (block.size() != 16) return std::unexpected("Kuznyechik block must be 16 bytes");
  return run_cipher(state().ecb, key, nullptr, block);
}

// Encrypts each 16-byte block on its own with a single key setup, so equal blocks give equal
// results. 48 bytes are three blocks, 40 bytes are refused, and empty input gives empty output.
std::expected<Bytes, std::string> kuznyechik_blocks(ByteView key, ByteView blocks) {
  require_init();
  if (key.size() != 32) return std::unexpected("Kuznyechik key must be 32 bytes");
  if (blocks.size() % 16 != 0) return std::unexpected("Kuznyechik blocks must be a multiple of 16 bytes");
  if (blocks.empty()) return Bytes{};
  return run_cipher(state().ecb, key, nullptr, blocks);
}

}  // namespace korvenna::peer::gost
