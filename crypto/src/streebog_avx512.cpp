// Streebog's LPS with AVX-512: the 64-byte state is one register. S is a lookup in π held in four
// registers (two two-table permutes and a blend on the top bit). L maps each 64-bit word by the
// same 64 × 64 bit matrix, which splits into 8 × 8 blocks: block (i, b) takes input byte b to its
// share of output byte i, one GF(2) affine step. An affine step applies one block to all eight
// bytes of a word, so it is run on the S output before P: word b then holds byte b of every word
// of P's output. Rotating the words by r puts word (i + r) mod 8 in lane i, and the step with block
// (i, (i + r) mod 8) in lane i adds that input byte's share; the eight rotations sum to a result
// whose lane i holds output byte i of every word. One byte transpose, the same one as P, then puts
// the bytes in place.
#include <immintrin.h>

#include <cstring>

#include "gost_avx512.hpp"
#include "gost_tables.hpp"

namespace korvenna::crypto::detail {
namespace {

struct VectorTables {
  alignas(64) std::uint8_t pi[256];
  // z[r] lane i: the block of L from input byte (i + r) mod 8 to output byte i.
  alignas(64) std::uint64_t z[8][8];
  alignas(64) std::uint8_t tau[64];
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
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) t.z[r][i] = block_of_l(i, (i + r) % 8);
  }
  std::memcpy(t.tau, kTau.data(), sizeof t.tau);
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

KORVENNA_AVX512_INLINE __m512i lps(const VectorTables& t, __m512i x) {
  const __m512i low = _mm512_permutex2var_epi8(load(t.pi), x, load(t.pi + 64));
  const __m512i high = _mm512_permutex2var_epi8(load(t.pi + 128), x, load(t.pi + 192));
  const __m512i s = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
  const __m512i p0 = _mm512_gf2p8affine_epi64_epi8(s, load(t.z[0]), 0);
  const __m512i p1 = _mm512_gf2p8affine_epi64_epi8(_mm512_alignr_epi64(s, s, 1), load(t.z[1]), 0);
  const __m512i p2 = _mm512_gf2p8affine_epi64_epi8(_mm512_alignr_epi64(s, s, 2), load(t.z[2]), 0);
  const __m512i p3 = _mm512_gf2p8affine_epi64_epi8(_mm512_alignr_epi64(s, s, 3), load(t.z[3]), 0);
  const __m512i p4 = _mm512_gf2p8affine_epi64_epi8(_mm512_alignr_epi64(s, s, 4), load(t.z[4]), 0);
  const __m512i p5 = _mm512_gf2p8affine_epi64_epi8(_mm512_alignr_epi64(s, s, 5), load(t.z[5]), 0);
  const __m512i p6 = _mm512_gf2p8affine_epi64_epi8(_mm512_alignr_epi64(s, s, 6), load(t.z[6]), 0);
  const __m512i p7 = _mm512_gf2p8affine_epi64_epi8(_mm512_alignr_epi64(s, s, 7), load(t.z[7]), 0);
  const __m512i by_output_byte = xor3(xor3(p0, p1, p2), xor3(p3, p4, p5), _mm512_xor_si512(p6, p7));
  return _mm512_permutexvar_epi8(load(t.tau), by_output_byte);
}

}  // namespace

KORVENNA_AVX512_TARGET void streebog_compress_avx512(std::uint64_t h[8], const std::uint64_t n[8],
                                                     const std::uint64_t m[8]) noexcept {
  const VectorTables& t = tables();
  const __m512i hv = load(h);
  const __m512i mv = load(m);
  __m512i k = lps(t, _mm512_xor_si512(hv, load(n)));
  __m512i s = mv;
  for (int r = 0; r < 12; ++r) {
    s = lps(t, _mm512_xor_si512(s, k));
    k = lps(t, _mm512_xor_si512(k, load(t.c[r])));
  }
  _mm512_storeu_si512(h, xor3(hv, mv, _mm512_xor_si512(s, k)));
}

KORVENNA_AVX512_TARGET void streebog_lps_avx512(const std::uint64_t in[8], std::uint64_t out[8]) noexcept {
  _mm512_storeu_si512(out, lps(tables(), load(in)));
}

}  // namespace korvenna::crypto::detail
