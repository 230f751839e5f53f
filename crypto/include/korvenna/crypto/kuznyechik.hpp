// Kuznyechik (GOST R 34.12-2015, RFC 7801) and its counter mode (GOST R 34.13-2015).
//
// The system's only cipher: the transport encrypts and decrypts every sealed frame payload with
// ctr_xor under a per-direction key and an 8-byte nonce. Only block encryption exists, because
// counter mode needs nothing else; the same call encrypts and decrypts.
//
// Byte order: byte 0 of a block is the RFC's most significant byte, so RFC 7801's hexadecimal
// keys, blocks and vectors are used as written. The counter block is the nonce followed by the
// block counter as a 64-bit big-endian number starting at 0.
//
//   auto schedule = kuznyechik_expand_key(key);          // InvalidKeyLength unless 32 bytes
//   if (!schedule) return std::unexpected(schedule.error());
//   auto sealed = ctr_xor(*schedule, nonce, payload);    // same length as payload
//
// A KuznyechikSchedule is secret; it wipes itself when destroyed, and so does every copy.
// Keeping nonces unique per key is the caller's duty: the same key and nonce always give the same
// keystream.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "korvenna/crypto/error.hpp"

namespace korvenna::crypto {

struct KuznyechikSchedule {
  // K1..K10, in the RFC's byte order.
  std::array<std::array<std::uint8_t, 16>, 10> round_keys{};

  KuznyechikSchedule() = default;
  KuznyechikSchedule(const KuznyechikSchedule&) = default;
  KuznyechikSchedule& operator=(const KuznyechikSchedule&) = default;
  ~KuznyechikSchedule();
  // Overwrites the round keys with zeros.
  void wipe() noexcept;
};

// InvalidKeyLength { expected: 32, got: key.size() } unless the key has 32 bytes.
[[nodiscard]] std::expected<KuznyechikSchedule, CryptoError> kuznyechik_expand_key(std::span<const std::uint8_t> key);

// InvalidBlockLength { expected: 16, got: block.size() } unless the block has 16 bytes.
[[nodiscard]] std::expected<std::array<std::uint8_t, 16>, CryptoError> kuznyechik_encrypt_block(
    const KuznyechikSchedule& schedule, std::span<const std::uint8_t> block);

// XORs data with the keystream of (nonce ‖ counter) blocks; the input is left as it is.
// CtrCounterOverflow (and no output) if the 64-bit block counter would wrap, which no message
// shorter than (2^64 − 1)·16 bytes reaches.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> ctr_xor(const KuznyechikSchedule& schedule,
                                                                            std::span<const std::uint8_t, 8> nonce,
                                                                            std::span<const std::uint8_t> data);

}  // namespace korvenna::crypto
