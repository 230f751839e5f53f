// The page controls the request path, the body and the header fields; none of them may crash the
// routing, and what the parsers accept must hold their promises.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvenna/desktop/assets.hpp"
#include "korvenna/desktop/http.hpp"

using namespace korvenna::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto target = parse_ipc_path(text)) {
    if (const auto* command = std::get_if<IpcCommand>(&*target)) {
      if (command->name.empty() || command->name.size() > 128) std::abort();
      for (char c : command->name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) std::abort();
      }
    }
  }
  if (const auto button = parse_drag_button(text)) {
    if (*button < 1 || *button > 5) std::abort();
  }

  // Header names and values split at the first ':' of each line.
  Headers headers;
  std::size_t start = 0;
  while (start < size) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = size;
    const std::string_view line = text.substr(start, end - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.add(line.substr(0, colon), line.substr(colon + 1));
      if (headers.find(line.substr(0, colon)) == nullptr) std::abort();
    }
    start = end + 1;
  }

  (void)content_type_for(text, {data, size});
  // Arbitrary bytes as a brotli stream of an arbitrary claimed length.
  const std::size_t claimed = size == 0 ? 0 : data[0] * 64u;
  if (const auto out = decompress({data, size}, claimed)) {
    if (out->size() != claimed) std::abort();
  }
  return 0;
}
