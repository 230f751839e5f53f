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
 * A format character that shows nothing of its own and changes how the text around it reads, so
 * that a file name holding one can pass for another ("счёт\u202Efdp.exe" shows as "счётexe.pdf"):
 * the bidirectional controls U+061C, U+200E, U+200F, U+202A..U+202E and U+2066..U+2069, and the
 * invisible U+00AD (soft hyphen), U+180E, U+200B..U+200D (zero-width space, non-joiner, joiner),
 * U+2060..U+2065 (word joiner, the invisible operators), U+206A..U+206F, U+FEFF and the tag
 * characters U+E0000..U+E007F (invisible letters that can spell a hidden extension).
 */
bool hidden_format_character(char32_t c);

/** White space as JavaScript's trim() takes it: a name of these alone is blank. */
bool blank_character(char32_t c);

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
