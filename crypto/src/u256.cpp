/*
 * Converts 256-bit integers to and from byte strings, and measures and compares them. The value
 * lives in four 64-bit limbs, least significant first, so the byte of significance k sits in limb
 * k / 8 at bit 8 * (k % 8), whatever the host's byte order. Both parsers take input of any length,
 * and an empty span gives zero.
 */
#include "korvenna/crypto/u256.hpp"

#include <bit>

namespace korvenna::crypto {

std::optional<U256> U256::from_be_bytes(std::span<const std::uint8_t> bytes) {
  U256 r;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t significance = n - 1 - i;  // byte index from the least significant end
    const std::uint8_t b = bytes[i];
    // Excess leading bytes are tolerated only when zero: 33 bytes starting 0x00 parse, while the
    // same starting 0x01 give nullopt.
    if (significance >= 32) {
      if (b != 0) return std::nullopt;
      continue;
    }
    r.limbs[significance / 8] |= static_cast<std::uint64_t>(b) << (8 * (significance % 8));
  }
  return r;
}

std::optional<U256> U256::from_le_bytes(std::span<const std::uint8_t> bytes) {
  U256 r;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i >= 32) {
      if (bytes[i] != 0) return std::nullopt;
      continue;
    }
    r.limbs[i / 8] |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i % 8));
  }
  return r;
}

std::array<std::uint8_t, 32> U256::to_be_bytes() const {
  std::array<std::uint8_t, 32> out;
  for (std::size_t i = 0; i < 32; ++i) {
    out[31 - i] = static_cast<std::uint8_t>(limbs[i / 8] >> (8 * (i % 8)));
  }
  return out;
}

std::array<std::uint8_t, 32> U256::to_le_bytes() const {
  std::array<std::uint8_t, 32> out;
  for (std::size_t i = 0; i < 32; ++i) {
    out[i] = static_cast<std::uint8_t>(limbs[i / 8] >> (8 * (i % 8)));
  }
  return out;
}

bool U256::is_zero() const {
  return (limbs[0] | limbs[1] | limbs[2] | limbs[3]) == 0;
}

unsigned U256::bit_length() const {
  for (int i = 3; i >= 0; --i) {
    // With limbs[1] = 5 as the highest nonzero limb, this is 64 + 64 - 61 = 67.
    if (limbs[i] != 0) return static_cast<unsigned>(64 * i + 64 - std::countl_zero(limbs[i]));
  }
  return 0;
}

std::strong_ordering operator<=>(const U256& a, const U256& b) {
  // Starts at the top limb, because the first difference found there outweighs everything below
  // it.
  for (int i = 3; i >= 0; --i) {
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] <=> b.limbs[i];
  }
  return std::strong_ordering::equal;
}

}  // namespace korvenna::crypto
