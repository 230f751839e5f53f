// Any file content: reading never crashes or hangs, and whatever is accepted is written and read
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvenna/shell/window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto states = korvenna::shell::read_window_states(text);
  if (states) {
    const auto again = korvenna::shell::read_window_states(korvenna::shell::write_window_states(*states));
    if (again != states) std::abort();
  }
  return 0;
}
