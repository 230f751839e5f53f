// Reading with stand-ins: the slower way, only for a text whose first reading stopped at a
// number beyond the range of a double in a skipped value.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "json_tokenizer.hpp"

namespace korvenna::protocol::json::detail {

bool tokenize_with_stand_ins(std::string_view text, Reader& reader) {
  return tokenize_as<true>(text, reader);
}

// The tokenizer refuses a number it cannot hold as a double wherever it stands, which would make
// one stray value under an unknown key cost the whole message. So, reading with stand-ins, inside
// a skipped value the reader follows strings and numbers itself, and a number that may lie beyond
// the double range (one with an exponent, or with more than 308 integer digits) reaches the
// tokenizer as "0e000..." of the same length: still a number, in the same place, so the outcome
// and every position stay as they were, and its value is dropped anyway. It has an exponent of its
// own, so that what may follow it is what may follow the number it stands for: "1e999e3" stays
// refused, where a stand-in "0.000" would have made "0.000e3" of it. A sign is kept; the digits of
// such a number are at least three ("1e5"), enough for "0e0".
char Reader::skipped_byte(const char* p) {
  if (p >= scanned_) {
    classify(p);
    scanned_ = p + 1;
  }
  if (p >= zero_begin_ && p < zero_end_) return p == zero_begin_ + 1 ? 'e' : '0';
  return *p;
}

void Reader::classify(const char* p) {
  const char c = *p;
  if (in_string_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
    }
    return;
  }
  if (p < number_end_ || c == ' ' || c == '\t' || c == '\n' || c == '\r') return;
  const char before = last_;
  last_ = c;
  if (c == '"') {
    in_string_ = true;
    return;
  }
  // A number starts a value only after these; anything else before it is for the tokenizer to
  // refuse, with its own text.
  if ((c != '-' && !std::isdigit(static_cast<unsigned char>(c))) || (before != ':' && before != ',' && before != '[')) {
    return;
  }
  const char* end = base_ + text_.size();
  const char* q = p + (c == '-' ? 1 : 0);
  const char* digits = q;
  const auto run = [&q, end] {
    const char* from = q;
    while (q < end && std::isdigit(static_cast<unsigned char>(*q))) ++q;
    return q - from;
  };
  std::ptrdiff_t integer_digits = 1;
  if (q < end && *q == '0') {
    ++q;
  } else {
    integer_digits = run();
  }
  bool whole = integer_digits > 0;
  if (whole && q < end && *q == '.') {
    ++q;
    whole = run() > 0;
  }
  bool exponent = false;
  if (whole && q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    whole = run() > 0;
    exponent = true;
  }
  number_end_ = q;
  last_ = q[-1];
  // 308 integer digits and no exponent stay below 10^308, within range.
  if (whole && (exponent || integer_digits > 308)) {
    zero_begin_ = digits;
    zero_end_ = q;
  }
}

std::string Reader::as_sent(const std::string& token, std::size_t end) const {
  // The tokenizer's token runs from its last string or number up to `end`, so it can hold the
  // stand-in of the last skipped number (see skipped_byte); only then is it rebuilt from the text.
  const char* stop = base_ + end;
  if (zero_begin_ == zero_end_ || zero_end_ <= stop - std::min(token.size(), end) || zero_begin_ >= stop) {
    return token;
  }
  // It writes control characters as "<U+001F>"; every other byte as it is.
  const auto width = [](unsigned char b) -> std::size_t { return b <= 0x1F ? 8 : 1; };
  std::size_t begin = end;
  for (std::size_t left = token.size(); begin > 0 && width(text_[begin - 1]) <= left; --begin) {
    left -= width(text_[begin - 1]);
  }
  std::string sent;
  for (std::size_t i = begin; i < end; ++i) {
    const auto b = static_cast<unsigned char>(text_[i]);
    if (width(b) == 1) {
      sent += text_[i];
    } else {
      char escaped[9];
      std::snprintf(escaped, sizeof escaped, "<U+%.4X>", b);
      sent += escaped;
    }
  }
  return sent;
}

}  // namespace korvenna::protocol::json::detail
