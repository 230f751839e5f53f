// Which implementation of the hash's compression and the cipher's counter mode runs: the portable
// table code, or the AVX-512 code on processors that have it. Not a public header.
#pragma once

#include <cstdint>

namespace korvenna::crypto::detail {

enum class GostPath : std::uint8_t { Scalar, Vector };

// AVX-512 F and BW, VBMI and GFNI, with the operating system saving the 512-bit registers.
[[nodiscard]] bool vector_path_supported() noexcept;

// The path in use: Vector where supported, otherwise Scalar, unless a test forced one.
[[nodiscard]] GostPath gost_path() noexcept;

// Test seam: makes every later call take `path`, process-wide. Refuses (false, nothing changes)
// Vector on a processor without it. Production code never calls this.
[[nodiscard]] bool force_gost_path(GostPath path) noexcept;

}  // namespace korvenna::crypto::detail
