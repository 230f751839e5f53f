#include "fatal.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace korvenna::crypto::detail {

void fatal(const char* message) noexcept {
  // One writev(2), so the line cannot interleave with another thread's diagnostics.
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(message), std::strlen(message)}, {&newline, 1}};
  const ssize_t written = ::writev(STDERR_FILENO, parts, 2);
  (void)written;
  std::abort();
}

}  // namespace korvenna::crypto::detail
