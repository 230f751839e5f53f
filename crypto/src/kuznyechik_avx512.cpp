// Kuznyechik's counter mode with AVX-512, 64 blocks at a time in byte-sliced form: register k holds
// byte k of all 64 blocks. S is then a lookup in π held in four registers, the same for every
// register. L is R applied sixteen times, and R is a linear recurrence on the bytes, so in this form
// each step is one new register computed from the previous sixteen, with the products by the
// step's constants done as GF(2) affine steps. The coefficients are symmetric (byte k and byte
// 14 − k share one), which halves the products: each pair is added first and multiplied once.
// The counter blocks are built in sliced form directly, and one transpose per 64 blocks brings the
// keystream back to block order.
#include <immintrin.h>

#include <cstring>

#include "gost_avx512.hpp"
#include "gost_tables.hpp"
#include "korvenna/crypto/wipe.hpp"

namespace korvenna::crypto::detail {
namespace {

constexpr bool symmetric_coefficients() {
  for (int k = 0; k < 15; ++k) {
    if (kLinearCoefficients[k] != kLinearCoefficients[14 - k]) return false;
  }
  return kLinearCoefficients[6] == 1 && kLinearCoefficients[15] == 1;
}
static_assert(symmetric_coefficients(), "linear() pairs byte k with byte 14 - k and takes bytes 6, 8 and 15 as is");

constexpr int kBlocks = 64;
constexpr std::size_t kBatchBytes = 16 * kBlocks;

struct VectorTables {
  alignas(64) std::uint8_t pi[256];
  // Multiplication by coefficients 0..5 and 7 as affine matrices.
  alignas(64) std::uint64_t mul[7];
  // Which block byte p of a sliced register belongs to: the transpose at the end leaves block
  // 4i + q of the batch in lane q of register i.
  alignas(64) std::uint8_t block_of_byte[64];
};

// The affine step's matrix of x -> c·x: the row for output bit s is byte 7 − s, its bit t is bit
// s of c·2^t.
std::uint64_t matrix_of_product(std::uint8_t c) {
  std::uint64_t m = 0;
  for (int t = 0; t < 8; ++t) {
    const std::uint8_t column = kuznyechik_gf_mul(c, static_cast<std::uint8_t>(1U << t));
    for (int s = 0; s < 8; ++s) {
      if ((column >> s) & 1U) m |= std::uint64_t{1} << (8 * (7 - s) + t);
    }
  }
  return m;
}

VectorTables build_tables() {
  VectorTables t{};
  std::memcpy(t.pi, kPi.data(), sizeof t.pi);
  for (int k = 0; k < 6; ++k) t.mul[k] = matrix_of_product(kLinearCoefficients[k]);
  t.mul[6] = matrix_of_product(kLinearCoefficients[7]);
  for (int p = 0; p < 64; ++p) t.block_of_byte[p] = static_cast<std::uint8_t>(4 * (p % 16) + p / 16);
  return t;
}

const VectorTables& tables() {
  static const VectorTables t = build_tables();
  return t;
}

KORVENNA_AVX512_INLINE __m512i load(const void* p) {
  return _mm512_loadu_si512(p);
}

KORVENNA_AVX512_INLINE __m512i xor2(__m512i a, __m512i b) {
  return _mm512_xor_si512(a, b);
}

KORVENNA_AVX512_INLINE __m512i xor3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

KORVENNA_AVX512_INLINE __m512i times(__m512i x, __m512i matrix) {
  return _mm512_gf2p8affine_epi64_epi8(x, matrix, 0);
}

KORVENNA_AVX512_INLINE __m512i substitute(const __m512i pi[4], __m512i x) {
  const __m512i low = _mm512_permutex2var_epi8(pi[0], x, pi[1]);
  const __m512i high = _mm512_permutex2var_epi8(pi[2], x, pi[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// L on sliced blocks. a[t] for t < 16 are the input bytes 15 − t; R's new byte is then
// a[t] = sum over k of coefficient k · a[t − 1 − k], and after sixteen steps byte k is a[31 − k].
KORVENNA_AVX512_INLINE void linear(__m512i x[16], const __m512i m[7]) {
  __m512i a[32];
#pragma GCC unroll 16
  for (int t = 0; t < 16; ++t) a[t] = x[15 - t];
#pragma GCC unroll 16
  for (int t = 16; t < 32; ++t) {
    const __m512i p0 = times(xor2(a[t - 1], a[t - 15]), m[0]);
    const __m512i p1 = times(xor2(a[t - 2], a[t - 14]), m[1]);
    const __m512i p2 = times(xor2(a[t - 3], a[t - 13]), m[2]);
    const __m512i p3 = times(xor2(a[t - 4], a[t - 12]), m[3]);
    const __m512i p4 = times(xor2(a[t - 5], a[t - 11]), m[4]);
    const __m512i p5 = times(xor2(a[t - 6], a[t - 10]), m[5]);
    const __m512i p7 = times(a[t - 8], m[6]);
    a[t] = xor2(xor3(xor3(p0, p1, p2), xor3(p3, p4, p5), xor3(a[t - 7], a[t - 9], a[t - 16])), p7);
  }
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) x[k] = a[31 - k];
}

// Counter blocks first_counter .. first_counter + 63, sliced. Within 64 blocks the counter's
// upper seven bytes take at most two values: those of first_counter, and those of
// first_counter + 256 where the low byte wrapped.
KORVENNA_AVX512_INLINE void counter_blocks(const VectorTables& t, const std::uint8_t nonce[8],
                                           std::uint64_t first_counter, __m512i x[16]) {
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) x[k] = _mm512_set1_epi8(static_cast<char>(nonce[k]));
  const __m512i low = _mm512_set1_epi8(static_cast<char>(first_counter));
  x[15] = _mm512_add_epi8(low, load(t.block_of_byte));
  const __mmask64 wrapped = _mm512_cmplt_epu8_mask(x[15], low);
  const std::uint64_t carried = first_counter + 256;
#pragma GCC unroll 7
  for (int k = 8; k < 15; ++k) {
    const int shift = 8 * (15 - k);
    x[k] = _mm512_mask_blend_epi8(wrapped, _mm512_set1_epi8(static_cast<char>(first_counter >> shift)),
                                  _mm512_set1_epi8(static_cast<char>(carried >> shift)));
  }
}

// Sixteen 16 × 16 byte transposes, one per 128-bit lane. Each pass moves the register index's top
// bit into the byte index's bottom bit and the byte index's top bit into the register index's
// bottom bit, a one-bit rotation of the 8-bit address; four passes swap its halves.
KORVENNA_AVX512_INLINE void transpose(__m512i x[16]) {
#pragma GCC unroll 4
  for (int pass = 0; pass < 4; ++pass) {
    __m512i y[16];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      y[2 * i] = _mm512_unpacklo_epi8(x[i], x[i + 8]);
      y[2 * i + 1] = _mm512_unpackhi_epi8(x[i], x[i + 8]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) x[i] = y[i];
  }
}

// A constructor takes no target attribute, so the layout is done here.
KORVENNA_AVX512_TARGET void lay_out(const KuznyechikSchedule& schedule, SlicedRoundKeys& keys) noexcept {
  for (int r = 0; r < 9; ++r) {
    for (int k = 0; k < 16; ++k) {
      _mm512_store_si512(keys.bytes[r][k], _mm512_set1_epi8(static_cast<char>(schedule.round_keys[r][k])));
    }
  }
  const __m128i k10 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule.round_keys[9].data()));
  _mm512_store_si512(keys.last, _mm512_broadcast_i32x4(k10));
}

}  // namespace

SlicedRoundKeys::SlicedRoundKeys(const KuznyechikSchedule& schedule) noexcept {
  lay_out(schedule, *this);
}

SlicedRoundKeys::~SlicedRoundKeys() {
  secure_wipe(this, sizeof *this);
}

KORVENNA_AVX512_TARGET void kuznyechik_ctr_avx512(const SlicedRoundKeys& keys, const std::uint8_t nonce[8],
                                                  std::uint64_t first_counter, const std::uint8_t* in,
                                                  std::uint8_t* out, std::size_t length) noexcept {
  const VectorTables& t = tables();
  const __m512i pi[4] = {load(t.pi), load(t.pi + 64), load(t.pi + 128), load(t.pi + 192)};
  __m512i m[7];
#pragma GCC unroll 7
  for (int k = 0; k < 7; ++k) m[k] = _mm512_set1_epi64(static_cast<long long>(t.mul[k]));
  const __m512i last = load(keys.last);
  std::uint64_t counter = first_counter;
  while (length > 0) {
    __m512i x[16];
    counter_blocks(t, nonce, counter, x);
    for (int r = 0; r < 9; ++r) {
#pragma GCC unroll 16
      for (int k = 0; k < 16; ++k) x[k] = substitute(pi, xor2(x[k], load(keys.bytes[r][k])));
      linear(x, m);
    }
    transpose(x);
    if (length >= kBatchBytes) {
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) _mm512_storeu_si512(out + 64 * i, xor3(x[i], load(in + 64 * i), last));
      in += kBatchBytes;
      out += kBatchBytes;
      length -= kBatchBytes;
      counter += kBlocks;
    } else {
      // The last, partial batch: masked loads and stores touch only the message's bytes.
      // Unrolled, so that x is only ever indexed by constants and stays in registers.
#pragma GCC unroll 16
      for (std::size_t i = 0; i < 16; ++i) {
        if (64 * i >= length) continue;
        const std::size_t left = length - 64 * i;
        const __mmask64 mask = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        const __m512i data = _mm512_maskz_loadu_epi8(mask, in + 64 * i);
        _mm512_mask_storeu_epi8(out + 64 * i, mask, xor3(x[i], data, last));
      }
      length = 0;
    }
  }
}

}  // namespace korvenna::crypto::detail
