// GOST R 34.10-2012 keys on the curve of curve.hpp and their 64-byte wire forms.
//
// The client holds private keys only as its ephemeral handshake key; public keys come from the
// pinned server key (a build setting) and from the server's handshake. Wire form of a public key:
// x then y, each 32 bytes big-endian.
//
//   auto d = generate_private_key();               // RandomSource if the generator fails
//   PublicKey mine = public_key_from_scalar(*d);
//   auto peer = decode_public_key(bytes);          // InvalidKeyLength / InvalidPublicKey
//
// A PrivateKey wipes its scalar when destroyed (every copy does); zeroize_scalar() wipes it
// earlier, as the handshake does once the keys are agreed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "korvenna/crypto/curve.hpp"
#include "korvenna/crypto/error.hpp"

namespace korvenna::crypto {

struct PrivateKey {
  U256 d;  // 1 ≤ d < q

  PrivateKey() = default;
  explicit PrivateKey(const U256& scalar) : d(scalar) {}
  PrivateKey(const PrivateKey&) = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  ~PrivateKey();
};

struct PublicKey {
  CurvePoint point;
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// Overwrites the scalar's limbs with zeros.
void zeroize_scalar(PrivateKey& key) noexcept;

// A uniformly drawn scalar 1 ≤ d < q from the current RandomSource (random.hpp): 32 bytes read
// big-endian, redrawn while out of range. Fails only with RandomSource, at the first failed draw.
[[nodiscard]] std::expected<PrivateKey, CryptoError> generate_private_key();

// At most 32 bytes, big-endian (fewer bytes mean leading zeros), with 1 ≤ d < q; anything else is
// InvalidKeyLength { expected: 32, got: bytes.size() }.
[[nodiscard]] std::expected<PrivateKey, CryptoError> signing_scalar_from_bytes(std::span<const std::uint8_t> bytes);

// d·G.
PublicKey public_key_from_scalar(const PrivateKey& key);

std::array<std::uint8_t, 64> encode_public_key(const PublicKey& key);

// InvalidKeyLength { expected: 64, got } unless 64 bytes; InvalidPublicKey unless the point is
// valid (is_valid_point).
[[nodiscard]] std::expected<PublicKey, CryptoError> decode_public_key(std::span<const std::uint8_t> bytes);

}  // namespace korvenna::crypto
