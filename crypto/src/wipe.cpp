#include "korvenna/crypto/wipe.hpp"

#include <cstring>

namespace korvenna::crypto {

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
  // explicit_bzero is glibc's memset that is kept even when the buffer dies right after.
  explicit_bzero(p, n);
}

}  // namespace korvenna::crypto
