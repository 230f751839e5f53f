#include <cctype>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

#include "korvenna/protocol/json_schema.hpp"

namespace korvenna::protocol {

std::string JsonError::display() const {
  return message + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace korvenna::protocol

namespace korvenna::protocol::json {

// Texts from the payload quoted in messages are cut, so a hostile 16 MiB key cannot make a
// 16 MiB message; the cut falls on a character boundary.
std::string clip(std::string_view text) {
  constexpr std::size_t limit = 64;
  if (text.size() <= limit) return std::string(text);
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "...";
}

namespace {

// The tokenizer reads through this iterator, which leaves the reader's `consumed` pointer at the
// first byte not yet read, so every decision can name its place in the text.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, const char** consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    *consumed_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    return a.p_ == b.p_;
  }

 private:
  const char* p_;
  const char** consumed_;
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
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    return r.syntax_error(position, ex.what());
  }
};

}  // namespace

Reader::Reader() { frames_.reserve(max_depth + 2); }

bool Reader::fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_.message = std::move(message);
    error_.offset = consumed != nullptr && base_ != nullptr ? static_cast<std::size_t>(consumed - base_) : 0;
  }
  return false;
}

bool Reader::syntax_error(std::size_t position, std::string message) {
  // nlohmann's texts begin with "[json.exception.parse_error.101] parse error at line 1, column 2: ";
  // the place is ours to give.
  if (auto colon = message.find(": "); message.starts_with("[json.exception.") && colon != std::string::npos) {
    message.erase(0, colon + 2);
  }
  if (!failed_) {
    failed_ = true;
    error_.message = std::move(message);
    // Just past the byte the tokenizer stopped on, as for the other errors.
    error_.offset = std::min(position, text_.size());
  }
  return false;
}

bool Reader::fail_type(const Scalar& found, std::string_view expected) {
  return fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

bool Reader::fail_container(bool is_array, std::string_view expected) {
  return fail(std::string("invalid type: ") + (is_array ? "sequence" : "map") + ", expected " +
              std::string(expected));
}

bool Reader::enter(const FrameOps* ops, void* target, bool is_array) {
  // frames_[0] is the root slot, which is no level of its own.
  if (frames_.size() > max_depth) return fail("recursion limit exceeded");
  Frame f;
  f.ops = ops;
  f.target = target;
  f.array = is_array;
  frames_.push_back(f);
  return true;
}

bool Reader::scalar(Scalar& s) {
  if (skip_depth_ > 0) return true;
  if (skip_next_) {
    skip_next_ = false;
    return true;
  }
  Frame& f = frames_.back();
  return f.ops->on_scalar(*this, f, s);
}

bool Reader::key(std::string& k) {
  if (skip_depth_ > 0) return true;
  Frame& f = frames_.back();
  return f.ops->on_key(*this, f, k);
}

bool Reader::start(bool is_array) {
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  if (skip_next_) {
    skip_next_ = false;
    skip_depth_ = 1;
    return true;
  }
  Frame& f = frames_.back();
  return f.ops->on_start(*this, f, is_array);
}

bool Reader::end() {
  if (skip_depth_ > 0) {
    --skip_depth_;
    return true;
  }
  Frame& f = frames_.back();
  bool ok = f.ops->on_end(*this, f);
  frames_.pop_back();
  return ok;
}

bool Reader::run(std::string_view text, const FrameOps* root_ops, void* root) {
  text_ = text;
  base_ = text.data();
  consumed = base_;
  frames_.clear();
  skip_depth_ = 0;
  skip_next_ = false;
  failed_ = false;
  error_ = JsonError{};

  bool ok = true;
  // The tokenizer would pass over a byte-order mark and stop early at nothing; both are refused
  // before it runs.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    ok = fail("a byte-order mark is not allowed");
  } else if (const void* nul = std::memchr(text.data(), 0, text.size()); nul != nullptr) {
    consumed = static_cast<const char*>(nul);
    ok = fail("a NUL byte is not allowed");
  } else {
    Frame f;
    f.ops = root_ops;
    f.target = root;
    frames_.push_back(f);
    Sax sax{*this};
    TrackingIterator first(text.data(), &consumed);
    TrackingIterator last(text.data() + text.size(), &consumed);
    bool parsed = false;
    try {
      parsed = nlohmann::json::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json,
                                         /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& e) {
      // The tokenizer reports through parse_error; anything thrown (allocation) still ends here.
      fail(std::string("reader failure: ") + e.what());
    }
    if (!parsed) {
      if (!failed_) fail("unreadable JSON");
      ok = false;
    }
  }
  if (!ok) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < error_.offset && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_.line = line;
    error_.column = column;
  }
  frames_.clear();
  return ok;
}

std::string describe(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Kind::Null:
      return "null";
    case Scalar::Kind::Boolean:
      return s.boolean ? "boolean `true`" : "boolean `false`";
    case Scalar::Kind::Signed:
      return "integer `" + std::to_string(s.i) + "`";
    case Scalar::Kind::Unsigned:
      return "integer `" + std::to_string(s.u) + "`";
    case Scalar::Kind::Float: {
      const std::string raw = s.raw ? clip(*s.raw) : std::string("?");
      if (s.raw && s.raw->find_first_of(".eE") == std::string::npos) return "integer `" + raw + "`";
      return "floating point `" + raw + "`";
    }
    case Scalar::Kind::String:
      return "string \"" + (s.text ? clip(*s.text) : std::string()) + "\"";
  }
  return "value";
}

std::string unknown_variant(std::string_view got, const std::string_view* names, std::size_t n) {
  std::string m = "unknown variant `" + clip(got) + "`, expected one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) m += ", ";
    m += "`";
    m += names[i];
    m += "`";
  }
  return m;
}

std::string expecting_text(std::string_view type_name, std::size_t count) {
  return std::string(type_name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

}  // namespace korvenna::protocol::json
