#include "korvenna/commands/file_name_header.hpp"

#include <cstddef>
#include <cstdint>

namespace korvenna::commands {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view header) {
  std::string out;
  out.reserve(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    if (c == '%') {
      if (header.size() - i < 3) return std::nullopt;
      const int high = hex_digit(header[i + 1]);
      const int low = hex_digit(header[i + 2]);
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

bool control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Well-formed UTF-8 (Unicode's table 3-7) with no control character in it.
bool usable_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t need = 0;
    char32_t code = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i - 1 < need) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
      code = (code << 6) | (b & 0x3F);
    }
    if (control(code)) return false;
    i += need + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> decode_file_name_header(std::string_view header) {
  auto name = percent_decoded(header);
  if (!name || name->empty() || !usable_text(*name)) return std::nullopt;
  return name;
}

}  // namespace korvenna::commands
