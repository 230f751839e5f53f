#include "korvenna/protocol/excerpt.hpp"

namespace korvenna::protocol {

std::string excerpt(std::string_view text, std::string_view cut_marker) {
  if (text.size() <= excerpt_limit) return std::string(text);
  // The byte at the limit is the first one left out; while it continues a character, that
  // character is left out whole.
  std::size_t end = excerpt_limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += cut_marker;
  return out;
}

std::string quoted_excerpt(std::string_view text, std::string_view cut_marker) {
  // Appended piece by piece: g++ 12 reports a false overlap for "\"" + s + "\"" here.
  std::string out(1, '"');
  out += excerpt(text, cut_marker);
  out += '"';
  return out;
}

}  // namespace korvenna::protocol
