// The peer's GOST operations. They come from libgcrypt (Streebog, HMAC, curve arithmetic) and the
// OpenSSL GOST provider (Kuznyechik in counter mode), never from the client's own crypto, so a
// byte-order or formula mistake on either side shows up as a failed handshake instead of
// cancelling itself out.
//
// Byte conventions (the client's): digests in the order the hash emits them; a digest becomes a
// signature scalar read big-endian; public keys are x then y, each big-endian and as wide as the
// curve; the VKO seed is read little-endian and its result is Streebog-256 of x and y, each
// little-endian; the counter block is the 8-byte nonce followed by a big-endian block counter.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvenna/peer/bytes.hpp"

// OpenSSL's cipher context, kept opaque here.
struct evp_cipher_ctx_st;

namespace korvenna::peer::gost {

// libgcrypt's name for id-tc26-gost-3410-2012-256-paramSetB (the same curve).
inline constexpr std::string_view kCurve = "GOST2001-CryptoPro-A";

// Fills the span with random bytes. The peer draws every ephemeral value through one of these, so
// a test can make a whole handshake reproducible.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// Strong random bytes from libgcrypt.
RandomSource system_random();

// Starts libgcrypt and loads the GOST provider into a library context of its own (the TLS layer
// keeps OpenSSL's default context untouched). Idempotent and thread-safe; every operation below
// calls it, so callers only need it to learn early why the provider is missing.
[[nodiscard]] std::expected<void, std::string> init();

Bytes streebog256(ByteView message);
Bytes hmac256(ByteView key, ByteView message);
// KDF_GOSTR3411_2012_256: HMAC(key, 0x01 | label | 0x00 | seed | 0x01 0x00).
Bytes kdf256(ByteView key, ByteView label, ByteView seed);

// Width in bytes of one coordinate (and of a scalar) of the named curve; 0 when libgcrypt does not
// know the curve.
std::size_t coordinate_size(std::string_view curve = kCurve);

// d (big-endian, 1 <= d < q) times the base point, as x | y.
[[nodiscard]] std::expected<Bytes, std::string> public_key(ByteView d, std::string_view curve = kCurve);

// x | y, each coordinate below p, on the curve. The curves used here have cofactor 1, so every
// such point has the group order.
[[nodiscard]] bool is_valid_public_key(ByteView xy, std::string_view curve = kCurve);

// A scalar 1 <= d < q drawn from `random` (drawing again on a value out of range).
Bytes random_scalar(const RandomSource& random, std::string_view curve = kCurve);

// One GOST R 34.10-2012 signature step with a given k: r = (kG).x mod q,
// s = (r d + k e) mod q, e already reduced to a scalar (big-endian). nullopt when r or s is 0.
[[nodiscard]] std::optional<Bytes> sign_digest_with_k(ByteView d, ByteView e, ByteView k,
                                                      std::string_view curve = kCurve);

// Signs `message`: e = Streebog-256(message) read big-endian mod q (0 becomes 1), k drawn from
// `random`. Returns r | s, each big-endian.
Bytes sign(ByteView d, ByteView message, const RandomSource& random);

// VKO_GOSTR3410_2012_256: Streebog-256(LE(x) | LE(y)) of ((ukm as little-endian) mod q) d Q.
[[nodiscard]] std::expected<Bytes, std::string> vko(ByteView d, ByteView peer_xy, ByteView ukm,
                                                    std::string_view curve = kCurve);

// Kuznyechik in counter mode through the provider's "kuznyechik-ctr": 32-byte key, 8-byte nonce.
[[nodiscard]] std::expected<Bytes, std::string> kuznyechik_ctr(ByteView key, ByteView nonce, ByteView data);

// Kuznyechik-CTR under one key for many messages, as a session's direction uses it: the provider
// expands the key once, and each message starts from a copy of that keyed context with its own
// nonce (the counter at block 0). The provider does not restart its counter when only the nonce
// of a context already used is set again, hence the copy, which costs no key expansion. The data
// is transformed in place, so a frame's payload is sealed or opened where it lies. One user at a
// time; the key schedules are released (and wiped by the provider) with the object.
class CtrCipher {
 public:
  [[nodiscard]] static std::expected<CtrCipher, std::string> create(ByteView key);
  // The same bytes as kuznyechik_ctr(key, nonce, data), written over `data`.
  [[nodiscard]] std::expected<void, std::string> apply(ByteView nonce, std::span<std::uint8_t> data);

 private:
  struct CtxFree {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };
  using Ctx = std::unique_ptr<evp_cipher_ctx_st, CtxFree>;
  CtrCipher(Ctx keyed, Ctx work) : keyed_(std::move(keyed)), work_(std::move(work)) {}
  Ctx keyed_;  // keyed, never given data
  Ctx work_;   // the current message's
};

// One block through the provider's "kuznyechik-ecb"; lets the tests check the counter layout.
[[nodiscard]] std::expected<Bytes, std::string> kuznyechik_block(ByteView key, ByteView block);
// Whole blocks (a multiple of 16 bytes) through "kuznyechik-ecb" under one key set-up: a counter
// mode of the tests' own over a long payload, without keying the cipher again for every block.
[[nodiscard]] std::expected<Bytes, std::string> kuznyechik_blocks(ByteView key, ByteView blocks);

}  // namespace korvenna::peer::gost
