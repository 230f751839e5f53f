#include "gost_path.hpp"

#include <cpuid.h>

#include <atomic>

namespace korvenna::crypto::detail {
namespace {

// cpuid and xgetbv directly rather than __builtin_cpu_supports: the clang build links libgcc's
// feature table, whose newer bits are not guaranteed to mean the same to both compilers.
bool detect() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kOsXsave = 1U << 27;
  if ((ecx & kOsXsave) == 0) return false;
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  // SSE, AVX, opmask, upper halves of zmm0-15 and zmm16-31 all saved by the OS.
  constexpr unsigned kZmmState = 0xE6;
  if ((xcr0_low & kZmmState) != kZmmState) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kAvx512F = 1U << 16, kAvx512Bw = 1U << 30;
  constexpr unsigned kAvx512Vbmi = 1U << 1, kGfni = 1U << 8;
  return (ebx & kAvx512F) != 0 && (ebx & kAvx512Bw) != 0 && (ecx & kAvx512Vbmi) != 0 && (ecx & kGfni) != 0;
}

std::atomic<GostPath>& path_slot() noexcept {
  static std::atomic<GostPath> slot{vector_path_supported() ? GostPath::Vector : GostPath::Scalar};
  return slot;
}

}  // namespace

bool vector_path_supported() noexcept {
  static const bool supported = detect();
  return supported;
}

GostPath gost_path() noexcept {
  return path_slot().load(std::memory_order_relaxed);
}

bool force_gost_path(GostPath path) noexcept {
  if (path == GostPath::Vector && !vector_path_supported()) return false;
  path_slot().store(path, std::memory_order_relaxed);
  return true;
}

}  // namespace korvenna::crypto::detail
