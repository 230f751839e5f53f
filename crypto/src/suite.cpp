/*
 * Maps the operations of a cipher suite onto the concrete GOST primitives. The GostSuite argument
 * is unnamed and unread throughout, so it serves only as a type in the signature and carries no
 * state. Results and errors of the primitives pass through unchanged.
 */
#include "korvenna/crypto/suite.hpp"

#include "korvenna/crypto/kuznyechik.hpp"
#include "korvenna/crypto/streebog.hpp"
#include "korvenna/crypto/vko.hpp"

namespace korvenna::crypto {

std::expected<std::array<std::uint8_t, 32>, CryptoError> gost_suite_vko(const GostSuite&, const PrivateKey& key,
                                                                        const PublicKey& peer,
                                                                        std::span<const std::uint8_t> ukm) {
  // The curve is fixed here. An invalid peer point or a UKM over 32 bytes comes back as an error.
  return vko_gostr3410_2012_256(curve_params(), key, peer, ukm);
}

bool gost_suite_verify(const GostSuite&, const PublicKey& key, std::span<const std::uint8_t> message,
                       const Signature& signature) {
  // An out-of-range r or s and a plain mismatch both give false, with no way to tell them apart.
  return verify_signature(key, message, signature);
}

std::array<std::uint8_t, 32> gost_suite_kdf(const GostSuite&, std::span<const std::uint8_t> key,
                                            std::span<const std::uint8_t> label, std::span<const std::uint8_t> seed) {
  // The label and seed are framed by four fixed bytes before the HMAC, so a 4-byte label and an
  // 8-byte seed make a 16-byte message.
  return kdf_gostr3411_2012_256(key, label, seed);
}

std::expected<std::vector<std::uint8_t>, CryptoError> gost_suite_ctr(const GostSuite&,
                                                                     std::span<const std::uint8_t> key,
                                                                     std::span<const std::uint8_t, 8> nonce,
                                                                     std::span<const std::uint8_t> data) {
  // The schedule wipes itself when it goes out of scope, on every path out of here.
  auto schedule = kuznyechik_expand_key(key);
  // Must precede the dereference below, since reading an expected that holds an error is
  // undefined.
  if (!schedule) return std::unexpected(schedule.error());
  return ctr_xor(*schedule, nonce, data);
}

std::array<std::uint8_t, 32> gost_suite_hash(const GostSuite&, std::span<const std::uint8_t> data) {
  return streebog256(data);
}

}  // namespace korvenna::crypto
