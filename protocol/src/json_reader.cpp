#include <cctype>
#include <cstring>

#include "json_tokenizer.hpp"
#include "korvenna/protocol/excerpt.hpp"

namespace korvenna::protocol {

std::string JsonError::display() const {
  return message + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace korvenna::protocol

namespace korvenna::protocol::json::detail {

// Texts from the payload quoted in messages are cut, so a hostile 16 MiB key cannot make a
// 16 MiB message.
std::string clip(std::string_view text) {
  return excerpt(text, excerpt_marker_ascii);
}

bool tokenize(std::string_view text, Reader& reader) {
  return tokenize_as<false>(text, reader);
}

Reader::Reader(TextRules rules) : rules_(rules) {
  frames_.reserve(max_depth + 2);
}

bool Reader::fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_.message = std::move(message);
    error_.offset = consumed != nullptr && base_ != nullptr ? static_cast<std::size_t>(consumed - base_) : 0;
  }
  return false;
}

bool Reader::syntax_error(std::size_t position, std::string message, const std::string& token, bool overflow) {
  if (overflow && (skip_depth_ > 0 || skip_next_)) stopped_in_skipped_ = true;
  // nlohmann's texts begin with "[json.exception.parse_error.101] parse error at line 1, column 2: ";
  // the place is ours to give.
  if (auto colon = message.find(": "); message.starts_with("[json.exception.") && colon != std::string::npos) {
    message.erase(0, colon + 2);
  }
  // They quote the token the tokenizer stopped in ("last read: '...'", "parsing '...'"), which
  // can run to the end of the text: it is quoted as sent and cut like every quotation of ours.
  if (std::string quoted = clip(as_sent(token, std::min(position, text_.size()))); quoted != token) {
    if (auto at = message.rfind("'" + token + "'"); at != std::string::npos) {
      message.replace(at + 1, token.size(), quoted);
    }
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
  return fail(std::string("invalid type: ") + (is_array ? "sequence" : "map") + ", expected " + std::string(expected));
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

bool Reader::note_unknown_key(const std::string& key) {
  return unknown_keys_.emplace(frames_.size(), key).second;
}

void Reader::skip_next() {
  skip_next_ = true;
  // The key's closing quote was the last byte read.
  scanned_ = consumed;
  in_string_ = false;
  escaped_ = false;
  last_ = 0;
  number_end_ = zero_begin_ = zero_end_ = consumed;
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
  if (!unknown_keys_.empty()) {
    // The object's unknown keys go with it; a later object at the same depth starts afresh.
    const std::size_t depth = frames_.size();
    unknown_keys_.erase(unknown_keys_.lower_bound({depth, std::string()}), unknown_keys_.end());
  }
  frames_.pop_back();
  return ok;
}

bool Reader::run(std::string_view text, const FrameOps* root_ops, void* root, bool stand_ins) {
  text_ = text;
  base_ = text.data();
  consumed = base_;
  frames_.clear();
  unknown_keys_.clear();
  skip_depth_ = 0;
  skip_next_ = false;
  number_end_ = zero_begin_ = zero_end_ = base_;
  stopped_in_skipped_ = false;
  failed_ = false;
  error_ = JsonError{};

  bool ok = true;
  // The tokenizer would pass over a byte-order mark and stop early at nothing; both are refused
  // before it runs (the mark only where the text's rules refuse it).
  if (!rules_.byte_order_mark && text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    ok = fail("a byte-order mark is not allowed");
  } else if (const void* nul = std::memchr(text.data(), 0, text.size()); nul != nullptr) {
    consumed = static_cast<const char*>(nul);
    ok = fail("a NUL byte is not allowed");
  } else {
    Frame f;
    f.ops = root_ops;
    f.target = root;
    frames_.push_back(f);
    bool parsed = false;
    try {
      parsed = stand_ins ? tokenize_with_stand_ins(text, *this) : tokenize(text, *this);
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
      return "string " + quoted_excerpt(s.text ? *s.text : std::string_view(), excerpt_marker_ascii);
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
  return std::string(type_name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace korvenna::protocol::json::detail
