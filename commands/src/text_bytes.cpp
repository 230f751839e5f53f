/*
 * Sorts characters into classes and decodes UTF-8 one step at a time. A step gives a code point
 * with the bytes it took, or no code point with the bytes to skip, at least one, so a caller can
 * walk through damaged text and still reach its end.
 */
#include "korvenna/commands/text_bytes.hpp"

namespace korvenna::commands {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool control_character(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool hidden_format_character(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

bool blank_character(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

// The lead byte is read unchecked, so `at` must be less than text.size().
Utf8Step utf8_step(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t need = 0;
  char32_t code = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {std::nullopt, 1};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (at + k >= text.size()) return {std::nullopt, k};
    const auto b = static_cast<unsigned char>(text[at + k]);
    // The offending byte is not counted: E2 82 41 gives length 2, and the next step reads 41 as a
    // letter.
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {std::nullopt, k};
    // D0 96 starts as 0x10 and becomes 0x10 << 6 | 0x16 = 0x416.
    code = (code << 6) | (b & 0x3F);
  }
  return {code, k};
}

}  // namespace korvenna::commands
