// U256: the 256-bit unsigned numbers of the curve arithmetic.
//
// A U256 is four 64-bit limbs, least significant first, exactly the layout GMP's fixed-size mpn_*
// functions work on (n = 4), so the modular arithmetic in curve.hpp hands limbs() straight to
// GMP. This type itself only imports and exports big-endian bytes, compares, and reads bits:
//
//   auto x = U256::from_be_bytes(bytes);   // std::nullopt when the value needs more than 256 bits
//   if (x && x->bit(0)) ...
//   auto out = x->to_be_bytes();           // always 32 bytes, zero-padded on the left
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvenna::crypto {

struct U256 {
  static constexpr std::size_t kLimbs = 4;
  // limbs[0] is the least significant limb.
  std::array<std::uint64_t, kLimbs> limbs{};

  static constexpr U256 from_u64(std::uint64_t v) { return U256{{v, 0, 0, 0}}; }
  // Reads any number of bytes, most significant first. Leading zero bytes are allowed beyond 32;
  // a value that does not fit in 256 bits gives std::nullopt.
  [[nodiscard]] static std::optional<U256> from_be_bytes(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static std::optional<U256> from_le_bytes(std::span<const std::uint8_t> bytes);
  // 32 bytes, most significant first.
  [[nodiscard]] std::array<std::uint8_t, 32> to_be_bytes() const;
  // 32 bytes, least significant first.
  [[nodiscard]] std::array<std::uint8_t, 32> to_le_bytes() const;

  [[nodiscard]] bool is_zero() const;
  // Index of the highest set bit plus one; 0 for zero.
  [[nodiscard]] unsigned bit_length() const;
  // Bit i (0 = least significant), i < 256.
  [[nodiscard]] bool bit(unsigned i) const { return (limbs[i / 64] >> (i % 64)) & 1U; }

  friend std::strong_ordering operator<=>(const U256& a, const U256& b);
  friend bool operator==(const U256& a, const U256& b) = default;
};

}  // namespace korvenna::crypto
