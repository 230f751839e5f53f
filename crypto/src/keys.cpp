#include "korvenna/crypto/keys.hpp"

#include <cstring>

#include "korvenna/crypto/random.hpp"
#include "korvenna/crypto/wipe.hpp"

namespace korvenna::crypto {

PrivateKey::~PrivateKey() {
  zeroize_scalar(*this);
}

void zeroize_scalar(PrivateKey& key) noexcept {
  secure_wipe(key.d.limbs.data(), sizeof key.d.limbs);
}

std::expected<PrivateKey, CryptoError> generate_private_key() {
  const CurveParams c = curve_params();
  std::array<std::uint8_t, 32> buffer{};
  ScopedWipe wipe_buffer(buffer);
  for (;;) {
    if (!random_bytes(buffer)) return std::unexpected(CryptoError::of(CryptoError::Kind::RandomSource));
    PrivateKey key(*U256::from_be_bytes(buffer));
    if (!key.d.is_zero() && key.d < c.q) return key;
  }
}

std::expected<PrivateKey, CryptoError> signing_scalar_from_bytes(std::span<const std::uint8_t> bytes) {
  const CryptoError error = CryptoError::invalid_key_length(32, bytes.size());
  if (bytes.size() > 32) return std::unexpected(error);
  const CurveParams c = curve_params();
  PrivateKey key(*U256::from_be_bytes(bytes));
  if (key.d.is_zero() || key.d >= c.q) return std::unexpected(error);
  return key;
}

PublicKey public_key_from_scalar(const PrivateKey& key) {
  const CurveParams c = curve_params();
  return PublicKey{ladder_mul(c, key.d, c.g)};
}

std::array<std::uint8_t, 64> encode_public_key(const PublicKey& key) {
  std::array<std::uint8_t, 64> out;
  const auto x = key.point.x.to_be_bytes();
  const auto y = key.point.y.to_be_bytes();
  std::memcpy(out.data(), x.data(), 32);
  std::memcpy(out.data() + 32, y.data(), 32);
  return out;
}

std::expected<PublicKey, CryptoError> decode_public_key(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 64) return std::unexpected(CryptoError::invalid_key_length(64, bytes.size()));
  const CurveParams c = curve_params();
  const PublicKey key{
      CurvePoint{*U256::from_be_bytes(bytes.first(32)), *U256::from_be_bytes(bytes.subspan(32, 32)), false}};
  if (!is_valid_point(c, key.point)) {
    return std::unexpected(CryptoError::of(CryptoError::Kind::InvalidPublicKey));
  }
  return key;
}

}  // namespace korvenna::crypto
