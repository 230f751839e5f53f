// JsonWriter: compact JSON appended to a std::string in one pass, with no tree in between.
//
// The output is the house's canonical form: no whitespace, keys where the caller puts them,
// integers in plain decimal, texts with only the quotation mark, the backslash and the characters
// below U+0020 escaped (\b \t \n \f \r short, the others as \u00XX with lowercase hex digits) and
// everything else - the solidus, DEL, every non-ASCII character - copied as its UTF-8 bytes.
//
//   std::string out;
//   JsonWriter w(out);
//   w.begin_object();
//   w.key("id");   w.i64(-5);
//   w.key("name"); w.string("a\"b");
//   w.key("bio");  w.null();
//   w.end_object();            // out == R"({"id":-5,"name":"a\"b","bio":null})"
//
// Commas are placed by the writer: a value or key written after another value in the same
// container gets one, a value right after its key or right after begin_*() does not. The writer
// does not check that calls are balanced or that keys stand only in objects: it is a thin layer
// for code that writes a known shape. Texts must be valid UTF-8 (every text this library reads is);
// the writer copies their bytes as they are.
//
// The indented form, for a file a person may read, writes the same tokens with every member and
// element on a line of its own, each level `spaces` deeper, one space after a key's colon, an
// empty object or array as {} or [], and no line feed at the end:
//
//   JsonWriter w(out, JsonWriter::Indented{2});   // {"id":-5,"tags":[]} becomes
//                                                  // {\n  "id": -5,\n  "tags": []\n}
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvenna::protocol {

class JsonWriter {
 public:
  struct Indented {
    std::uint8_t spaces = 2;
  };

  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter(std::string& out, Indented indented) : out_(out), indent_(indented.spaces) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Writes "name": (with a comma before it when needed). The next call writes its value.
  void key(std::string_view name);

  void string(std::string_view text);
  void i64(std::int64_t value);
  void u64(std::uint64_t value);
  void boolean(bool value);
  void null();
  // A byte string as an array of the numbers 0 to 255.
  void byte_array(std::span<const std::uint8_t> bytes);

  std::string& out() { return out_; }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
    if (indent_ != 0) [[unlikely]]
      next_line();
  }
  void open(char c) {
    separate();
    out_.push_back(c);
    need_comma_ = false;
    ++depth_;
  }
  void close(char c) {
    --depth_;
    // A container that holds something ends on a line of its own; an empty one stays {} or [].
    if (indent_ != 0 && need_comma_) [[unlikely]]
      line_at(depth_);
    out_.push_back(c);
    need_comma_ = true;
  }
  // Indented form: a key or a value starts a new line, except a value right after its key.
  void next_line();
  void line_at(std::size_t depth);

  std::string& out_;
  bool need_comma_ = false;
  std::uint8_t indent_ = 0;  // spaces per level; 0 is the compact form
  bool after_key_ = false;   // indented form: the next value follows its key on the same line
  std::size_t depth_ = 0;    // open objects and arrays
};

// Appends `text` as a JSON string (quotes included) with the escaping described above.
void append_json_string(std::string& out, std::string_view text);

}  // namespace korvenna::protocol
