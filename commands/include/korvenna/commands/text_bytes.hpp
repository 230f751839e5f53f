// Reading text that arrives as bytes from outside the program (a page's header, a media URL, a
// download's suggested name): hex digits and UTF-8, checked the one way every reader needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvenna::commands {

/** The value of one hex digit, or -1. */
int hex_value(char c);

/** A control character: C0 (U+0000..U+001F), DEL or C1 (U+0080..U+009F). */
bool control_character(char32_t c);

/**
 * One character of `text` from `at` (at < text.size()): its code point and byte length, or no
 * code when the bytes there are not well-formed UTF-8 (overlong forms, surrogates and anything
 * above U+10FFFF included), with the length of the maximal subpart to replace as one.
 */
struct Utf8Step {
  std::optional<char32_t> code;
  std::size_t length;
};
Utf8Step utf8_step(std::string_view text, std::size_t at);

}  // namespace korvenna::commands
