#include "korvenna/crypto/sign.hpp"

#include <cstring>

#include "fatal.hpp"
#include "korvenna/crypto/streebog.hpp"

namespace korvenna::crypto {

std::expected<Signature, CryptoError> signature_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 64) {
    return std::unexpected(CryptoError::invalid_signature_length(64, bytes.size()));
  }
  Signature sig;
  std::memcpy(sig.r.data(), bytes.data(), 32);
  std::memcpy(sig.s.data(), bytes.data() + 32, 32);
  return sig;
}

U256 digest_to_scalar(std::span<const std::uint8_t> message) {
  const CurveParams c = curve_params();
  const Digest256 h = streebog256(message);
  // Big-endian on purpose: the server computes e this way.
  const std::optional<U256> raw = U256::from_be_bytes(h);
  if (!raw) detail::fatal("256-битный дайджест помещается в разрядность кривой");
  U256 e = fq_reduce(c, *raw);
  if (e.is_zero()) e = U256::from_u64(1);
  return e;
}

bool verify_signature(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature) {
  const CurveParams c = curve_params();
  const U256 r = *U256::from_be_bytes(signature.r);
  const U256 s = *U256::from_be_bytes(signature.s);
  if (r.is_zero() || r >= c.q || s.is_zero() || s >= c.q) return false;
  // Keys from outside come through decode_public_key, which validates them fully. A key built
  // by hand with a coordinate not below p could make the group law divide by zero, which stops
  // the process; refuse it here instead, which costs two comparisons.
  if (key.point.infinity || key.point.x >= c.p || key.point.y >= c.p) return false;

  const U256 e = digest_to_scalar(message);
  const std::optional<U256> v = fq_inv(c, e);
  if (!v) return false;
  const U256 z1 = fq_mul(c, s, *v);
  const U256 z2 = fq_neg(c, fq_mul(c, r, *v));
  const CurvePoint point = point_add(c, double_and_add_mul(c, z1, c.g), double_and_add_mul(c, z2, key.point));
  if (point.infinity) return false;
  const U256 x = fq_reduce(c, point.x);
  return ct_eq_limbs(x.limbs, r.limbs);
}

}  // namespace korvenna::crypto
