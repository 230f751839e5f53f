// Wiping of secret material.
//
// Keys, schedules, hash states and scratch buffers that held secrets are overwritten with zeros
// when they are no longer needed. A plain memset before a buffer dies is removed by the optimiser,
// so every wipe here goes through secure_wipe, which the compiler cannot drop. ScopedWipe does the
// same for a buffer when its scope ends, also on an early return:
//
//   std::array<std::uint8_t, 32> scratch;
//   ScopedWipe guard(scratch);
//   ... any return path wipes scratch ...
#pragma once

#include <cstddef>
#include <span>

namespace korvenna::crypto {

// Overwrites n bytes at p with zeros in a way the optimiser keeps.
void secure_wipe(void* p, std::size_t n) noexcept;

template <class T, std::size_t N>
void secure_wipe(std::span<T, N> s) noexcept {
  secure_wipe(s.data(), s.size_bytes());
}

// Wipes a buffer when the scope ends. The buffer must outlive the guard.
class ScopedWipe {
 public:
  ScopedWipe(void* p, std::size_t n) noexcept : p_(p), n_(n) {}
  template <class C>
  explicit ScopedWipe(C& container) noexcept
      : p_(std::data(container)), n_(std::size(container) * sizeof(*std::data(container))) {}
  ~ScopedWipe() { secure_wipe(p_, n_); }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  void* p_;
  std::size_t n_;
};

}  // namespace korvenna::crypto
