// The AVX-512 forms of Streebog's compression and of Kuznyechik's counter mode. Callers reach them
// only when gost_path() says Vector; the rest of the library stays baseline x86-64, because these
// functions alone carry the target attribute. Not a public header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvenna/crypto/kuznyechik.hpp"

// What the kernels need of the processor; gost_path.cpp checks the same features at run time.
#define KORVENNA_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))
// Helpers of the kernels: inlined into them, so nothing with the attribute is ever called alone.
#define KORVENNA_AVX512_INLINE __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"), always_inline)) inline

namespace korvenna::crypto::detail {

// h = g(N, h, m), all eight little-endian words.
void streebog_compress_avx512(std::uint64_t h[8], const std::uint64_t n[8], const std::uint64_t m[8]) noexcept;

// Update's loop over whole blocks: for each, h = g(N, h, m), N += 512, Σ += m.
void streebog_blocks_avx512(std::uint64_t h[8], std::uint64_t n[8], std::uint64_t sigma[8], const std::uint8_t* blocks,
                            std::size_t count) noexcept;

// Streebog's LPS on eight little-endian words.
void streebog_lps_avx512(const std::uint64_t in[8], std::uint64_t out[8]) noexcept;

// Zeroes all 32 vector registers and the stack just below the caller's frame, where the kernels
// above keep what they spill (under 1.5 KiB at -O3), so no hash state, round key or keystream
// outlives the call there. Called once after a run of kernel calls, from the frame that made
// them.
void clear_kernel_traces() noexcept;

// The round keys laid out for the 64-block kernel: K1..K9 with each byte repeated 64 times, and
// K10 repeated four times. Secret; wiped when destroyed. Built with AVX-512 too.
struct SlicedRoundKeys {
  alignas(64) std::uint8_t bytes[9][16][64];
  alignas(64) std::uint8_t last[64];

  explicit SlicedRoundKeys(const KuznyechikSchedule& schedule) noexcept;
  ~SlicedRoundKeys();
  SlicedRoundKeys(const SlicedRoundKeys&) = delete;
  SlicedRoundKeys& operator=(const SlicedRoundKeys&) = delete;
};

// out = in xor the keystream of counters first_counter, first_counter + 1, ... for `length`
// bytes. The caller has checked that the counter does not wrap.
void kuznyechik_ctr_avx512(const SlicedRoundKeys& keys, const std::uint8_t nonce[8], std::uint64_t first_counter,
                           const std::uint8_t* in, std::uint8_t* out, std::size_t length) noexcept;

}  // namespace korvenna::crypto::detail
