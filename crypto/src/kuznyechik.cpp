#include "korvenna/crypto/kuznyechik.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "gost_avx512.hpp"
#include "gost_path.hpp"
#include "gost_tables.hpp"
#include "korvenna/crypto/wipe.hpp"

static_assert(std::endian::native == std::endian::little, "the cipher loads blocks as little-endian 64-bit halves");

namespace korvenna::crypto {
namespace {

// L applied byte by byte: sixteen steps of R. Only used to build the tables below.
void linear_slow(std::uint8_t b[16]) {
  for (int round = 0; round < 16; ++round) {
    std::uint8_t c = 0;
    for (int k = 0; k < 16; ++k) c ^= detail::kuznyechik_gf_mul(detail::kLinearCoefficients[k], b[k]);
    std::memmove(b + 1, b, 15);
    b[0] = c;
  }
}

// L(S(x)) is linear in the substituted bytes, so it is the exclusive-or over positions k of
// L(the block with only byte k = π[x_k]). These 16 × 256 blocks and the 32 iteration constants
// are derived once, on first use, from π and the linear step's coefficients.
struct Tables {
  alignas(16) std::uint8_t ls[16][256][16];
  std::uint8_t c[32][16];
};

Tables build_tables() {
  Tables t{};
  for (int k = 0; k < 16; ++k) {
    for (int x = 0; x < 256; ++x) {
      std::uint8_t b[16] = {};
      b[k] = detail::kPi[x];
      linear_slow(b);
      std::memcpy(t.ls[k][x], b, 16);
    }
  }
  for (int i = 1; i <= 32; ++i) {
    std::uint8_t b[16] = {};
    b[15] = static_cast<std::uint8_t>(i);
    linear_slow(b);
    std::memcpy(t.c[i - 1], b, 16);
  }
  return t;
}

const Tables& tables() {
  static const Tables t = build_tables();
  return t;
}

inline __m128i entry(const Tables& t, int k, unsigned x) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t.ls[k][x]));
}

// L(S(v)).
inline __m128i ls(const Tables& t, __m128i v) {
  const auto lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
  const auto hi = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  __m128i r = entry(t, 0, lo & 0xFF);
#pragma GCC unroll 8
  for (int k = 1; k < 8; ++k) r = _mm_xor_si128(r, entry(t, k, (lo >> (8 * k)) & 0xFF));
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) r = _mm_xor_si128(r, entry(t, 8 + k, (hi >> (8 * k)) & 0xFF));
  return r;
}

inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

struct RoundKeys {
  __m128i k[10];
  explicit RoundKeys(const KuznyechikSchedule& s) {
    for (int i = 0; i < 10; ++i) k[i] = load(s.round_keys[i].data());
  }
  ~RoundKeys() { secure_wipe(k, sizeof k); }
  RoundKeys(const RoundKeys&) = delete;
  RoundKeys& operator=(const RoundKeys&) = delete;
};

inline __m128i encrypt(const Tables& t, const RoundKeys& rk, __m128i b) {
#pragma GCC unroll 9
  for (int i = 0; i < 9; ++i) b = ls(t, _mm_xor_si128(b, rk.k[i]));
  return _mm_xor_si128(b, rk.k[9]);
}

// Several independent blocks at once: their table loads overlap instead of waiting in turn.
template <int W>
inline void encrypt_many(const Tables& t, const RoundKeys& rk, __m128i* b) {
  for (int i = 0; i < 9; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < W; ++j) b[j] = ls(t, _mm_xor_si128(b[j], rk.k[i]));
  }
#pragma GCC unroll 8
  for (int j = 0; j < W; ++j) b[j] = _mm_xor_si128(b[j], rk.k[9]);
}

inline __m128i counter_block(const std::uint8_t* nonce, std::uint64_t counter) {
  std::uint8_t b[16];
  std::memcpy(b, nonce, 8);
  const std::uint64_t be = __builtin_bswap64(counter);
  std::memcpy(b + 8, &be, 8);
  return load(b);
}

// Chunks of the output; a multiple of the block and of the vector kernel's 64 blocks.
constexpr std::size_t kChunkBytes = 8192;
// Measured: 16 blocks take about as long on either path, counting the vector path's set-up.
constexpr std::size_t kVectorMinimumBytes = 256;

// dst = src xor the keystream from `counter` on, for n bytes.
void ctr_scalar(const Tables& t, const RoundKeys& rk, const std::uint8_t* nonce, std::uint64_t counter,
                const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  constexpr int kWidth = 8;
  __m128i ks[kWidth];
  while (n >= 16 * kWidth) {
    for (int j = 0; j < kWidth; ++j) ks[j] = counter_block(nonce, counter + j);
    encrypt_many<kWidth>(t, rk, ks);
    for (int j = 0; j < kWidth; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * j), _mm_xor_si128(ks[j], load(src + 16 * j)));
    }
    counter += kWidth;
    src += 16 * kWidth;
    dst += 16 * kWidth;
    n -= 16 * kWidth;
  }
  while (n > 0) {
    const __m128i k = encrypt(t, rk, counter_block(nonce, counter));
    std::uint8_t stream[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stream), k);
    const std::size_t len = n < 16 ? n : 16;
    for (std::size_t i = 0; i < len; ++i) dst[i] = src[i] ^ stream[i];
    secure_wipe(stream, sizeof stream);
    ++counter;
    src += len;
    dst += len;
    n -= len;
  }
  secure_wipe(ks, sizeof ks);
}

}  // namespace

KuznyechikSchedule::~KuznyechikSchedule() {
  wipe();
}

void KuznyechikSchedule::wipe() noexcept {
  secure_wipe(round_keys.data(), sizeof round_keys);
}

std::expected<KuznyechikSchedule, CryptoError> kuznyechik_expand_key(std::span<const std::uint8_t> key) {
  if (key.size() != 32) return std::unexpected(CryptoError::invalid_key_length(32, key.size()));
  const Tables& t = tables();
  KuznyechikSchedule s;
  __m128i a = load(key.data());
  __m128i b = load(key.data() + 16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s.round_keys[0].data()), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s.round_keys[1].data()), b);
  for (int j = 0; j < 4; ++j) {
    for (int step = 0; step < 8; ++step) {
      const __m128i c = load(t.c[8 * j + step]);
      const __m128i next = _mm_xor_si128(ls(t, _mm_xor_si128(a, c)), b);
      b = a;
      a = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.round_keys[2 * j + 2].data()), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.round_keys[2 * j + 3].data()), b);
  }
  secure_wipe(&a, sizeof a);
  secure_wipe(&b, sizeof b);
  return s;
}

std::expected<std::array<std::uint8_t, 16>, CryptoError> kuznyechik_encrypt_block(const KuznyechikSchedule& schedule,
                                                                                  std::span<const std::uint8_t> block) {
  if (block.size() != 16) {
    return std::unexpected(CryptoError::invalid_block_length(16, block.size()));
  }
  const RoundKeys rk(schedule);
  std::array<std::uint8_t, 16> out;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), encrypt(tables(), rk, load(block.data())));
  return out;
}

std::expected<std::vector<std::uint8_t>, CryptoError> ctr_xor(const KuznyechikSchedule& schedule,
                                                              std::span<const std::uint8_t, 8> nonce,
                                                              std::span<const std::uint8_t> data) {
  return detail::ctr_xor_from(schedule, nonce, 0, data);
}

namespace detail {

std::uint8_t kuznyechik_gf_mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b != 0) {
    if (b & 1U) r ^= a;
    const bool high = (a & 0x80U) != 0;
    a = static_cast<std::uint8_t>(a << 1);
    if (high) a ^= 0xC3;
    b >>= 1;
  }
  return r;
}

std::expected<std::vector<std::uint8_t>, CryptoError> ctr_xor_from(const KuznyechikSchedule& schedule,
                                                                   std::span<const std::uint8_t, 8> nonce,
                                                                   std::uint64_t first_counter,
                                                                   std::span<const std::uint8_t> data) {
  const std::size_t blocks = data.size() / 16 + (data.size() % 16 != 0 ? 1 : 0);
  // The counter is incremented after every block, and a wrap to 0 fails the whole call, so the
  // last block may use at most counter 2^64 − 2.
  if (blocks > 0 && blocks - 1 >= ~std::uint64_t{0} - first_counter) {
    return std::unexpected(CryptoError::of(CryptoError::Kind::CtrCounterOverflow));
  }
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  // The output is written once, in chunks appended from this buffer: a vector of data.size()
  // bytes would be zero-filled first, a whole pass over memory for nothing. The chunk stays in the
  // first-level cache, so appending it costs about what writing the output in place would.
  alignas(64) std::uint8_t chunk[kChunkBytes];
  const std::size_t used = data.size() < kChunkBytes ? data.size() : kChunkBytes;
  // Below a few batches' worth the table path is faster: the vector one lays out the round keys
  // and computes 64 blocks whatever the length.
  if (gost_path() == GostPath::Vector && data.size() >= kVectorMinimumBytes) {
    const SlicedRoundKeys keys(schedule);
    for (std::size_t pos = 0; pos < data.size(); pos += kChunkBytes) {
      const std::size_t n = std::min(kChunkBytes, data.size() - pos);
      kuznyechik_ctr_avx512(keys, nonce.data(), first_counter + pos / 16, data.data() + pos, chunk, n);
      out.insert(out.end(), chunk, chunk + n);
    }
    clear_kernel_traces();
  } else {
    const Tables& t = tables();
    const RoundKeys rk(schedule);
    for (std::size_t pos = 0; pos < data.size(); pos += kChunkBytes) {
      const std::size_t n = std::min(kChunkBytes, data.size() - pos);
      ctr_scalar(t, rk, nonce.data(), first_counter + pos / 16, data.data() + pos, chunk, n);
      out.insert(out.end(), chunk, chunk + n);
    }
  }
  secure_wipe(chunk, used);
  return out;
}

void kuznyechik_ls(std::uint8_t block[16]) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), ls(tables(), load(block)));
}

std::array<std::uint8_t, 16> kuznyechik_iteration_constant(int i) {
  std::array<std::uint8_t, 16> c;
  std::memcpy(c.data(), tables().c[i - 1], 16);
  return c;
}

}  // namespace detail
}  // namespace korvenna::crypto
