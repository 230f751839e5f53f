/*
 * Builds JSON text piece by piece at the end of a string that the caller hands in. Each value
 * calls separate() first, then appends its text and sets need_comma_; key() clears that flag,
 * because its value follows without a comma. A nonzero indent_ also makes key() set after_key_,
 * which next_line() uses up so that the value stays beside its key. Strings and byte arrays go
 * through tables built at compile time.
 */
#include "korvenna/protocol/json_writer.hpp"

#include <array>
#include <charconv>

namespace korvenna::protocol {

namespace {

// The decimal forms of 0..255 followed by a comma, for byte strings.
struct ByteTexts {
  // Value b owns the four characters from b * 4: 7 is stored as "7," with two unused bytes after
  // it, while 255 fills its slot with "255,".
  std::array<char, 256 * 4> text{};
  // Counts the digits without the comma, so a reader of the table advances by len + 1.
  std::array<std::uint8_t, 256> len{};
  constexpr ByteTexts() {
    for (int b = 0; b < 256; ++b) {
      char digits[3];
      int n = 0;
      if (b >= 100) digits[n++] = static_cast<char>('0' + b / 100);
      // The test looks at the whole value, not at the tens digit, so 205 keeps its middle zero.
      if (b >= 10) digits[n++] = static_cast<char>('0' + b / 10 % 10);
      digits[n++] = static_cast<char>('0' + b % 10);
      for (int i = 0; i < n; ++i) text[static_cast<std::size_t>(b * 4 + i)] = digits[i];
      text[static_cast<std::size_t>(b * 4 + n)] = ',';
      len[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(n);
    }
  }
};
constexpr ByteTexts byte_texts;

// Bytes from 0x80 up stay unmarked, so multi-byte UTF-8 passes through as it came, without being
// checked.
constexpr std::array<bool, 256> make_needs_escape() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> needs_escape = make_needs_escape();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape[c]) continue;
    // Copies the stretch before the escape in one go. For a"b the quote at index 1 flushes a and
    // moves run to 2; the append after the loop brings b.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// At depth 0 nothing is written, so the outermost value does not start with a line break.
void JsonWriter::next_line() {
  if (after_key_) {
    after_key_ = false;
  } else if (depth_ > 0) {
    line_at(depth_);
  }
}

void JsonWriter::line_at(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * indent_, ' ');
}

void JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
  if (indent_ != 0) [[unlikely]] {
    out_.push_back(' ');
    after_key_ = true;
  }
}

void JsonWriter::string(std::string_view text) {
  separate();
  append_json_string(out_, text);
  need_comma_ = true;
}

void JsonWriter::i64(std::int64_t value) {
  separate();
  // The longest results, INT64_MIN and UINT64_MAX, take 20 characters, so to_chars cannot run out
  // of room and its error code needs no check.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  need_comma_ = true;
}

void JsonWriter::u64(std::uint64_t value) {
  separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  need_comma_ = true;
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void JsonWriter::null() {
  separate();
  out_ += "null";
  need_comma_ = true;
}

void JsonWriter::byte_array(std::span<const std::uint8_t> bytes) {
  if (indent_ != 0) [[unlikely]] {
    begin_array();
    for (std::uint8_t b : bytes) u64(b);
    end_array();
    return;
  }
  separate();
  out_.push_back('[');
  if (!bytes.empty()) {
    // Every byte is written with its comma into room sized once; the last comma becomes ']'.
    const std::size_t start = out_.size();
    // Four bytes is the most one element can need. This must be a resize, not a reserve, because
    // the loop writes through a raw pointer.
    out_.resize(start + bytes.size() * 4);
    char* p = out_.data() + start;
    for (std::uint8_t b : bytes) {
      const char* src = &byte_texts.text[static_cast<std::size_t>(b) * 4];
      // All four bytes are copied whatever the length, which avoids a branch; the next element
      // overwrites the surplus. For {7, 255}, "255," lands at offset 2, p ends at 6, and the
      // resize below leaves the five characters "7,255".
      p[0] = src[0];
      p[1] = src[1];
      p[2] = src[2];
      p[3] = src[3];
      p += byte_texts.len[b] + 1;
    }
    out_.resize(static_cast<std::size_t>(p - out_.data()) - 1);
  }
  out_.push_back(']');
  need_comma_ = true;
}

}  // namespace korvenna::protocol
