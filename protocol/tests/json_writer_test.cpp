#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "korvenna/protocol/json_writer.hpp"

namespace korvenna::protocol {
namespace {

std::string as_json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonWriterText, EscapesOnlyQuoteBackslashAndControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x07\x0b\x0e", R"("\u0001\u0007\u000b\u000e")"},
      {"\x1a\x1f", R"("\u001a\u001f")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"Привет", "\"Привет\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\""},  // U+2028, U+2029
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // an emoji
      {"line\nquote\"end", R"("line\nquote\"end")"},
  };
  for (const auto& c : cases) EXPECT_EQ(as_json_string(c.in), c.out) << c.out;
}

TEST(JsonWriterShape, CommasKeysAndScalars) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.end_array();
  w.key("b");
  w.begin_object();
  w.end_object();
  w.key("c");
  w.begin_array();
  w.i64(std::numeric_limits<std::int64_t>::min());
  w.i64(-5);
  w.i64(0);
  w.u64(std::numeric_limits<std::uint64_t>::max());
  w.boolean(true);
  w.boolean(false);
  w.null();
  w.begin_object();
  w.key("k\"");
  w.string("v");
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            R"({"a":[],"b":{},"c":[-9223372036854775808,-5,0,18446744073709551615,true,false,null,)"
            R"({"k\"":"v"},[]]})");
}

TEST(JsonWriterShape, ByteArrays) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{0}, "[0]"},
      {{255}, "[255]"},
      {{0, 9, 10, 99, 100, 255, 7}, "[0,9,10,99,100,255,7]"},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    w.byte_array(c.in);
    w.byte_array(c.in);
    w.end_array();
    EXPECT_EQ(out, "[" + c.out + "," + c.out + "]");
  }
}

// Random valid UTF-8: every control character, the characters JSON treats specially, DEL, the
// line and paragraph separators, and characters of every encoded length.
std::string random_text(std::mt19937_64& rng) {
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  std::string s;
  const std::size_t len = pick(0, 40);
  for (std::size_t i = 0; i < len; ++i) {
    std::uint32_t cp = 0;
    switch (pick(0, 9)) {
      case 0: cp = pick(0, 0x1F); break;
      case 1: {
        const std::uint32_t special[] = {'"', '\\', '/', 0x7F, 0x2028, 0x2029, 0xFFFF, 0xFEFF};
        cp = special[pick(0, 7)];
        break;
      }
      case 2: case 3: cp = pick(0x20, 0x7E); break;
      case 4: cp = pick(0x80, 0x7FF); break;
      case 5: cp = pick(0x800, 0xD7FF); break;
      case 6: cp = pick(0xE000, 0xFFFF); break;
      case 7: cp = pick(0x10000, 0x10FFFF); break;
      default: cp = pick(0x400, 0x44F); break;  // Cyrillic
    }
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return s;
}

TEST(JsonWriterDifferential, TextsMatchTheReferenceDumpByteForByte) {
  std::mt19937_64 rng(20261216);
  for (int round = 0; round < 5000; ++round) {
    const std::string text = random_text(rng);
    ASSERT_EQ(as_json_string(text), nlohmann::ordered_json(text).dump()) << "round " << round;
  }
  // Keys, commas and nesting too: an object of random keys and values.
  for (int round = 0; round < 500; ++round) {
    nlohmann::ordered_json ref = nlohmann::ordered_json::object();
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    for (int k = 0; k < 4; ++k) {
      std::string key = random_text(rng) + std::to_string(k);  // distinct keys
      std::string value = random_text(rng);
      std::int64_t n = static_cast<std::int64_t>(rng());
      w.key(key);
      w.begin_array();
      w.string(value);
      w.i64(n);
      w.end_array();
      ref[key] = nlohmann::ordered_json::array({value, n});
    }
    w.end_object();
    ASSERT_EQ(out, ref.dump()) << "round " << round;
  }
}

}  // namespace
}  // namespace korvenna::protocol
