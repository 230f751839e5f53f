// GOST R 34.10-2012 signatures: their wire form and their verification. The client never signs.
//
// What is verified: the server's handshake signature and the detached signature of a downloaded
// update, both against the pinned server key. Wire form: r then s, each 32 bytes big-endian.
//
//   auto sig = signature_from_bytes(bytes);        // InvalidSignatureLength unless 64 bytes
//   bool good = sig && verify_signature(server_key, message, *sig);
//
// The digest becomes the scalar e by reading the Streebog-256 digest, in the order the hash emits
// it, as a BIG-endian number (the server signs that way; the standard reads it little-endian).
// verify_signature never fails: every reason for rejection is simply false.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "korvenna/crypto/error.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/crypto/u256.hpp"

namespace korvenna::crypto {

struct Signature {
  std::array<std::uint8_t, 32> r{};
  std::array<std::uint8_t, 32> s{};
};

// r = bytes 0..31, s = bytes 32..63, unchecked; InvalidSignatureLength { 64, got } otherwise.
[[nodiscard]] std::expected<Signature, CryptoError> signature_from_bytes(std::span<const std::uint8_t> bytes);

// e = streebog256(message) read big-endian, mod q, with 0 replaced by 1.
U256 digest_to_scalar(std::span<const std::uint8_t> message);

[[nodiscard]] bool verify_signature(const PublicKey& key, std::span<const std::uint8_t> message,
                                    const Signature& signature);

}  // namespace korvenna::crypto
