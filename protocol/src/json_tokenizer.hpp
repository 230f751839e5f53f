// The adapter between nlohmann's SAX tokenizer and the reader, shared by the two ways of
// reading a text (json_reader.cpp, json_stand_ins.cpp). Each is compiled in its own file: the
// second instantiation of the tokenizer beside the first makes the compiler inline less of the
// common one, which costs it about a fifth of its speed.
#pragma once

#include <cctype>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>

#include "korvenna/protocol/json_schema.hpp"

namespace korvenna::protocol::json::detail {

// Local to each file that includes it: with the tokenizer's code private to a file, the compiler
// inlines the reading of each byte, which it does not for code shared between files.
namespace {

// The tokenizer reads through this iterator, which leaves the reader's `consumed` pointer at the
// first byte not yet read, so every decision can name its place in the text. With stand-ins it
// takes each byte as the reader hands it over; without (the common case), the text's own.
template <bool StandIns>
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = std::conditional_t<StandIns, char, const char&>;

  TrackingIterator(const char* p, Reader* r) : p_(p), r_(r) {}
  reference operator*() const {
    if constexpr (StandIns) {
      return r_->byte_at(p_);
    } else {
      return *p_;
    }
  }
  TrackingIterator& operator++() {
    ++p_;
    r_->consumed = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_;
  Reader* r_;
};

// nlohmann's SAX interface, forwarded to the reader.
struct Sax {
  Reader& r;

  // A number is known to have ended only when the byte after it was read; that byte is not part
  // of the number (it is never a digit), so the place reported is moved back onto the number.
  void number_ends() {
    if (!std::isdigit(static_cast<unsigned char>(r.consumed[-1]))) --r.consumed;
  }

  bool null() {
    Scalar s;
    s.kind = Scalar::Kind::Null;
    return r.scalar(s);
  }
  bool boolean(bool v) {
    Scalar s;
    s.kind = Scalar::Kind::Boolean;
    s.boolean = v;
    return r.scalar(s);
  }
  bool number_integer(std::int64_t v) {
    number_ends();
    Scalar s;
    s.kind = Scalar::Kind::Signed;
    s.i = v;
    return r.scalar(s);
  }
  bool number_unsigned(std::uint64_t v) {
    number_ends();
    Scalar s;
    s.kind = Scalar::Kind::Unsigned;
    s.u = v;
    return r.scalar(s);
  }
  bool number_float(double, const std::string& raw) {
    number_ends();
    Scalar s;
    s.kind = Scalar::Kind::Float;
    s.raw = &raw;
    return r.scalar(s);
  }
  bool string(std::string& v) {
    Scalar s;
    s.kind = Scalar::Kind::String;
    s.text = &v;
    return r.scalar(s);
  }
  bool binary(std::vector<std::uint8_t>&) { return r.fail("binary values do not occur in JSON"); }
  bool start_object(std::size_t) { return r.start(false); }
  bool key(std::string& k) { return r.key(k); }
  bool end_object() { return r.end(); }
  bool start_array(std::size_t) { return r.start(true); }
  bool end_array() { return r.end(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
    // 406: "number overflow parsing '...'".
    return r.syntax_error(position, ex.what(), token, ex.id == 406);
  }
};

template <bool StandIns>
bool tokenize_as(std::string_view text, Reader& reader) {
  Sax sax{reader};
  TrackingIterator<StandIns> first(text.data(), &reader);
  TrackingIterator<StandIns> last(text.data() + text.size(), &reader);
  return nlohmann::json::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
}

}  // namespace

// The text's own bytes; and with stand-ins (see Reader::skipped_byte).
bool tokenize(std::string_view text, Reader& reader);
bool tokenize_with_stand_ins(std::string_view text, Reader& reader);

}  // namespace korvenna::protocol::json::detail
