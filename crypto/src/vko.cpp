/*
 * Derives a 32-byte shared key from a private key, a peer's point and a UKM. The scalar is
 * cofactor * UKM * private key modulo the group order; the peer's point is multiplied by it, and
 * the result's x and y, each little-endian, are hashed with 256-bit Streebog. Scope guards wipe
 * the intermediates on every return.
 */
#include "korvenna/crypto/vko.hpp"

#include <algorithm>
#include <cstring>

#include "korvenna/crypto/streebog.hpp"
#include "korvenna/crypto/wipe.hpp"

namespace korvenna::crypto {

std::expected<std::array<std::uint8_t, 32>, CryptoError> vko_gostr3410_2012_256(const CurveParams& curve,
                                                                                const PrivateKey& key,
                                                                                const PublicKey& peer,
                                                                                std::span<const std::uint8_t> ukm) {
  // Comes first, so the private scalar is never combined with a point that fails validation.
  if (!is_valid_point(curve, peer.point)) {
    return std::unexpected(CryptoError::of(CryptoError::Kind::InvalidPublicKey));
  }
  if (ukm.size() > 32) return std::unexpected(CryptoError::of(CryptoError::Kind::InvalidUkm));

  // The UKM is little-endian: reverse it into a working copy and read that big-endian.
  std::array<std::uint8_t, 32> reversed{};
  ScopedWipe wipe_reversed(reversed);
  std::reverse_copy(ukm.begin(), ukm.end(), reversed.begin());
  // Only the filled prefix is read: an 8-byte UKM taken with its 24 trailing zeros would be scaled
  // by 2^192. The size check above keeps the optional engaged.
  PrivateKey k(*U256::from_be_bytes(std::span(reversed).first(ukm.size())));

  k.d = fq_mul(curve, curve.cofactor, fq_reduce(curve, k.d));
  // The scalar the shared point is made with is named, not assigned through a temporary.
  U256 scalar = fq_mul(curve, k.d, key.d);
  ScopedWipe wipe_scalar(&scalar, sizeof scalar);
  CurvePoint shared = ladder_mul(curve, scalar, peer.point);
  ScopedWipe wipe_shared(&shared, sizeof shared);
  zeroize_scalar(k);
  // An empty or all-zero UKM makes the scalar zero and ends here too, reported as an invalid
  // public key.
  if (shared.infinity) return std::unexpected(CryptoError::of(CryptoError::Kind::InvalidPublicKey));

  std::array<std::uint8_t, 64> buffer;
  ScopedWipe wipe_buffer(buffer);
  auto x = shared.x.to_le_bytes();
  auto y = shared.y.to_le_bytes();
  ScopedWipe wipe_x(x);
  ScopedWipe wipe_y(y);
  std::memcpy(buffer.data(), x.data(), 32);
  std::memcpy(buffer.data() + 32, y.data(), 32);
  return streebog256(buffer);
}

}  // namespace korvenna::crypto
