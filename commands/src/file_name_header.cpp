/*
 * Decodes a percent-encoded header value into a file name in two passes: escapes become bytes
 * first, and only then are the bytes read as UTF-8, since one character may span several escapes.
 * A failure in either pass gives no name.
 */
#include "korvenna/commands/file_name_header.hpp"

#include <cstddef>
#include <cstdint>

#include "korvenna/commands/text_bytes.hpp"

namespace korvenna::commands {

namespace {

std::optional<std::string> percent_decoded(std::string_view header) {
  std::string out;
  out.reserve(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    if (c == '%') {
      // The subtraction cannot wrap, as i is below the size. A cut-off escape such as "%4" at the
      // end is refused.
      if (header.size() - i < 3) return std::nullopt;
      const int high = hex_value(header[i + 1]);
      const int low = hex_value(header[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u > 0x7E) return std::nullopt;
      out.push_back(c);
    }
  }
  return out;
}

// The name as it is to be shown and kept: well-formed UTF-8 (Unicode's table 3-7) without control
// characters, the hidden format characters dropped; none when that leaves it blank.
std::optional<std::string> shown_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Starts true and is cleared only by kept characters, so empty text or hidden characters alone
  // give no name.
  bool blank = true;
  for (std::size_t i = 0; i < text.size();) {
    const auto step = utf8_step(text, i);
    if (!step.code || control_character(*step.code)) return std::nullopt;
    if (!hidden_format_character(*step.code)) {
      out.append(text.substr(i, step.length));
      blank = blank && blank_character(*step.code);
    }
    i += step.length;
  }
  if (blank) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> decode_file_name_header(std::string_view header) {
  const auto bytes = percent_decoded(header);
  if (!bytes) return std::nullopt;
  return shown_name(*bytes);
}

}  // namespace korvenna::commands
