// The fixed tables of the two GOST primitives, exactly as the standards print them, and the
// internal entry points the tests compare against their own step-by-step forms. Not a public
// header: only the library and its tests include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "korvenna/crypto/kuznyechik.hpp"

namespace korvenna::crypto::detail {

// The substitution π shared by Streebog and Kuznyechik.
extern const std::array<std::uint8_t, 256> kPi;
// Streebog's byte permutation τ: byte i of P(x) is byte kTau[i] of x.
inline constexpr std::array<std::uint8_t, 64> kTau = {0, 8,  16, 24, 32, 40, 48, 56, 1, 9,  17, 25, 33, 41, 49, 57,
                                                      2, 10, 18, 26, 34, 42, 50, 58, 3, 11, 19, 27, 35, 43, 51, 59,
                                                      4, 12, 20, 28, 36, 44, 52, 60, 5, 13, 21, 29, 37, 45, 53, 61,
                                                      6, 14, 22, 30, 38, 46, 54, 62, 7, 15, 23, 31, 39, 47, 55, 63};
// Streebog's linear map: row j is selected by bit (63 - j) of a word.
extern const std::array<std::uint64_t, 64> kA;
// Streebog's round constants C1..C12, most significant byte first.
extern const std::array<std::string_view, 12> kRoundConstantHex;
// Kuznyechik's linear-step coefficients for block bytes 0..15 (GF(2^8) modulo 0x1C3).
inline constexpr std::array<std::uint8_t, 16> kLinearCoefficients = {148, 32,  133, 16, 194, 192, 1,   251,
                                                                     1,   192, 194, 16, 133, 32,  148, 1};

// a = a + b modulo 2^512, eight little-endian words: Streebog's N and Σ.
inline void add512(std::uint64_t* a, const std::uint64_t* b) {
  unsigned char carry = 0;
  for (int i = 0; i < 8; ++i) {
    const unsigned __int128 sum = static_cast<unsigned __int128>(a[i]) + b[i] + carry;
    a[i] = static_cast<std::uint64_t>(sum);
    carry = static_cast<unsigned char>(sum >> 64);
  }
}

// Streebog's LPS on eight little-endian words, through the precomputed tables.
void streebog_lps(const std::uint64_t in[8], std::uint64_t out[8]);
// Streebog's round constant C_i (i = 1..12) as eight little-endian words.
const std::uint64_t* streebog_round_constant(int i);

// Product in Kuznyechik's field, GF(2^8) modulo 0x1C3.
[[nodiscard]] std::uint8_t kuznyechik_gf_mul(std::uint8_t a, std::uint8_t b);

// Kuznyechik's L(S(block)) through the precomputed tables, in place.
void kuznyechik_ls(std::uint8_t block[16]);
// Kuznyechik's key-expansion constant C_i = L(Vec(i)), i = 1..32.
std::array<std::uint8_t, 16> kuznyechik_iteration_constant(int i);

// Counter mode with the block counter starting at `first_counter` instead of 0; ctr_xor is this
// with 0. Lets the tests reach the counter's wrap without 2^64 blocks of data.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> ctr_xor_from(const KuznyechikSchedule& schedule,
                                                                                 std::span<const std::uint8_t, 8> nonce,
                                                                                 std::uint64_t first_counter,
                                                                                 std::span<const std::uint8_t> data);

}  // namespace korvenna::crypto::detail
