#include "gost_avx512.hpp"

#include <cstddef>

#include "korvenna/crypto/wipe.hpp"

namespace korvenna::crypto::detail {

namespace {

KORVENNA_AVX512_TARGET void clear_vector_registers() noexcept {
  // vzeroall clears zmm0-15 whole; zmm16-31 are cleared one by one. The clobbers tell the
  // compiler that nothing it keeps in them survives.
  __asm__ volatile(
      "vzeroall\n\t"
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
            "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",
            "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

// Its frame lies where the kernel's lay, below the caller's. The kernels' frames hold round keys
// and key stream: under 1 KiB when optimised, about 5.5 KiB for the CTR kernel at -O1, so the
// area is well above the largest.
__attribute__((noinline)) void clear_stack_below_caller() noexcept {
  constexpr std::size_t kBytes = 16384;
  alignas(64) unsigned char area[kBytes];
  secure_wipe(area, kBytes);
}

}  // namespace

void clear_kernel_traces() noexcept {
  clear_vector_registers();
  clear_stack_below_caller();
}

}  // namespace korvenna::crypto::detail
