// Streebog's LPS with AVX-512: the 64-byte state is one register. S is a lookup in π held in four
// registers (two two-table permutes and a blend on the top bit). L maps each 64-bit word by the
// same 64 × 64 bit matrix, which splits into 8 × 8 blocks: block (i, b) takes input byte b to its
// share of output byte i, one GF(2) affine step. An affine step applies one block to all eight
// bytes of a word, so it is run on the S output before P: word b then holds byte b of every word
// of P's output. Four copies of it with words swapped (word j ^ d in lane j, d = 0..3, cheap lane
// swaps) meet two sets of blocks: one adds input byte j ^ d's share of output byte j in lane j,
// the other its share of output byte j ^ 4. The two sums, each holding in its lanes output bytes
// of every word, are put in place by two byte permutes: P's transpose, and P's transpose after
// swapping the register's halves.
#include <immintrin.h>

#include <cstring>

#include "gost_avx512.hpp"
#include "gost_tables.hpp"

namespace korvenna::crypto::detail {
namespace {

struct VectorTables {
  alignas(64) std::uint8_t pi[256];
  // near[d] lane j: the block from input byte j ^ d to output byte j; far[d] to output byte j ^ 4.
  alignas(64) std::uint64_t near[4][8];
  alignas(64) std::uint64_t far[4][8];
  // Byte transposes from the sums to the output, the second after a swap of halves.
  alignas(64) std::uint8_t to_output_near[64];
  alignas(64) std::uint8_t to_output_far[64];
  alignas(64) std::uint64_t c[12][8];
};

// The affine step's matrix: the row for output bit s is byte 7 − s, its bit t is input bit t.
std::uint64_t block_of_l(int out_byte, int in_byte) {
  std::uint64_t m = 0;
  for (int s = 0; s < 8; ++s) {
    for (int t = 0; t < 8; ++t) {
      // Input bit 8b + t of a word selects row 63 − (8b + t) of A.
      const std::uint64_t row = kA[63 - 8 * in_byte - t];
      if ((row >> (8 * out_byte + s)) & 1U) m |= std::uint64_t{1} << (8 * (7 - s) + t);
    }
  }
  return m;
}

VectorTables build_tables() {
  VectorTables t{};
  std::memcpy(t.pi, kPi.data(), sizeof t.pi);
  for (int d = 0; d < 4; ++d) {
    for (int j = 0; j < 8; ++j) {
      t.near[d][j] = block_of_l(j, j ^ d);
      t.far[d][j] = block_of_l(j ^ 4, j ^ d);
    }
  }
  // Output byte 8w + i is byte i of word w; the near sum holds it at 8i + w, the far sum at
  // 8(i ^ 4) + w.
  for (int k = 0; k < 64; ++k) {
    t.to_output_near[k] = static_cast<std::uint8_t>(8 * (k % 8) + k / 8);
    t.to_output_far[k] = static_cast<std::uint8_t>(8 * ((k % 8) ^ 4) + k / 8);
  }
  for (int i = 0; i < 12; ++i) std::memcpy(t.c[i], streebog_round_constant(i + 1), sizeof t.c[i]);
  return t;
}

const VectorTables& tables() {
  static const VectorTables t = build_tables();
  return t;
}

KORVENNA_AVX512_INLINE __m512i load(const void* p) {
  return _mm512_loadu_si512(p);
}

KORVENNA_AVX512_INLINE __m512i xor3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

KORVENNA_AVX512_INLINE __m512i affine(__m512i x, const std::uint64_t* matrices) {
  return _mm512_gf2p8affine_epi64_epi8(x, load(matrices), 0);
}

// LPS(x) xor y.
KORVENNA_AVX512_INLINE __m512i lps_xor(const VectorTables& t, __m512i x, __m512i y) {
  const __m512i low = _mm512_permutex2var_epi8(load(t.pi), x, load(t.pi + 64));
  const __m512i high = _mm512_permutex2var_epi8(load(t.pi + 128), x, load(t.pi + 192));
  const __m512i s0 = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
  const __m512i s1 = _mm512_shuffle_epi32(s0, _MM_PERM_BADC);  // word j ^ 1 in lane j
  const __m512i s2 = _mm512_shuffle_i64x2(s0, s0, 0xB1);       // word j ^ 2
  const __m512i s3 = _mm512_shuffle_i64x2(s1, s1, 0xB1);       // word j ^ 3
  const __m512i near = _mm512_xor_si512(xor3(affine(s0, t.near[0]), affine(s1, t.near[1]), affine(s2, t.near[2])),
                                        affine(s3, t.near[3]));
  const __m512i far =
      _mm512_xor_si512(xor3(affine(s0, t.far[0]), affine(s1, t.far[1]), affine(s2, t.far[2])), affine(s3, t.far[3]));
  return xor3(_mm512_permutexvar_epi8(load(t.to_output_near), near),
              _mm512_permutexvar_epi8(load(t.to_output_far), far), y);
}

// g(N, h, m) with h and m in registers.
KORVENNA_AVX512_INLINE __m512i compress(const VectorTables& t, __m512i hv, const std::uint64_t n[8], __m512i mv) {
  // kc is the key plus the next round constant, the K chain's next input; the state's input adds
  // the constant back.
  const __m512i zero = _mm512_setzero_si512();
  __m512i kc = lps_xor(t, _mm512_xor_si512(hv, load(n)), load(t.c[0]));
  __m512i s = mv;
  for (int r = 0; r < 11; ++r) {
    s = lps_xor(t, xor3(s, kc, load(t.c[r])), zero);
    kc = lps_xor(t, kc, load(t.c[r + 1]));
  }
  s = lps_xor(t, xor3(s, kc, load(t.c[11])), zero);
  const __m512i k = lps_xor(t, kc, zero);
  return xor3(hv, mv, _mm512_xor_si512(s, k));
}

}  // namespace

KORVENNA_AVX512_TARGET void streebog_compress_avx512(std::uint64_t h[8], const std::uint64_t n[8],
                                                     const std::uint64_t m[8]) noexcept {
  _mm512_storeu_si512(h, compress(tables(), load(h), n, load(m)));
}

KORVENNA_AVX512_TARGET void streebog_blocks_avx512(std::uint64_t h[8], std::uint64_t n[8], std::uint64_t sigma[8],
                                                   const std::uint8_t* blocks, std::size_t count) noexcept {
  const VectorTables& t = tables();
  __m512i hv = load(h);
  const std::uint64_t add_n[8] = {512, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* block = blocks + 64 * i;
    hv = compress(t, hv, n, load(block));
    std::uint64_t m[8];
    std::memcpy(m, block, 64);
    add512(n, add_n);
    add512(sigma, m);
  }
  _mm512_storeu_si512(h, hv);
}

KORVENNA_AVX512_TARGET void streebog_lps_avx512(const std::uint64_t in[8], std::uint64_t out[8]) noexcept {
  _mm512_storeu_si512(out, lps_xor(tables(), load(in), _mm512_setzero_si512()));
}

}  // namespace korvenna::crypto::detail
