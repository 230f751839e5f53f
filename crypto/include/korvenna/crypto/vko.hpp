// VKO_GOSTR3410_2012_256 (RFC 7836): the key agreement of the transport's handshake.
//
// Both sides multiply the other's public key by their own private key and a UKM (a per-session
// value of at most 32 bytes, read LITTLE-endian), then hash the shared point: the result is the
// Streebog-256 of x ‖ y, each written as 32 little-endian bytes.
//
//   auto kek = vko_gostr3410_2012_256(curve_params(), mine, peer, ukm);
//
// InvalidPublicKey when the peer's point is not valid or the shared point is O (a UKM ≡ 0 mod q,
// the empty UKM among them); InvalidUkm for a UKM longer than 32 bytes. Every intermediate secret
// is wiped before returning.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "korvenna/crypto/curve.hpp"
#include "korvenna/crypto/error.hpp"
#include "korvenna/crypto/keys.hpp"

namespace korvenna::crypto {

[[nodiscard]] std::expected<std::array<std::uint8_t, 32>, CryptoError> vko_gostr3410_2012_256(
    const CurveParams& curve, const PrivateKey& key, const PublicKey& peer, std::span<const std::uint8_t> ukm);

}  // namespace korvenna::crypto
