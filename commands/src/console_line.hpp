// The command layer's console lines: single lines on standard error. Private to its sources.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

namespace korvenna::commands {

// One line, one write: lines of other threads never land inside it.
inline void write_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  const ssize_t written = ::write(2, line.data(), line.size());
  (void)written;
}

// Text from the server goes into console lines with its control characters made visible, so it
// cannot break a line or forge another one.
inline std::string console_safe(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace korvenna::commands
