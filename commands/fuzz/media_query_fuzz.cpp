// Any request URI: reading it never crashes, and a reference comes out as valid UTF-8 (written
// back percent-encoded, it reads as itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvenna/commands/media_scheme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  const auto params = korvenna::commands::media_request_params(uri);
  if (params.reference) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded = "r=";
    for (const char c : *params.reference) {
      const auto b = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[b >> 4];
      encoded += kHex[b & 0xF];
    }
    if (korvenna::commands::query_param(encoded, 'r') != params.reference) std::abort();
  }
  return 0;
}
