/*
 * Checks the exact bytes the JSON writer produces, both against texts written out by hand and
 * against nlohmann's dump of the same data. The writer appends to a string owned by the caller, so
 * a test makes a string, binds a JsonWriter to it, issues the begin, key, value and end calls in
 * document order and compares the string. write_sample and write_tree hold such call sequences,
 * which lets the compact and the indented layout be checked with identical calls. The random
 * inputs come from generators with fixed seeds, so a failing round can be run again.
 */
#include "korvenna/protocol/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace korvenna::protocol {
namespace {

// The appending call adds the surrounding quotes itself, and out starts empty, so the result is
// exactly one JSON string: an empty text gives two quote characters.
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

// Empty and filled containers in each other, and every kind of scalar.
void write_sample(JsonWriter& w) {
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.end_array();
  w.key("b");
  w.begin_object();
  w.end_object();
  w.key("c");
  w.begin_array();
  // The smallest i64 is a case of its own: its magnitude, 9223372036854775808, does not fit in an
  // i64, so printing it by negating first would overflow.
  w.i64(std::numeric_limits<std::int64_t>::min());
  w.i64(-5);
  w.i64(0);
  // This value is above the i64 range and can only go through the unsigned call.
  w.u64(std::numeric_limits<std::uint64_t>::max());
  w.boolean(true);
  w.boolean(false);
  w.null();
  w.begin_object();
  // The quote in the key shows that keys are escaped in the same way as string values.
  w.key("k\"");
  w.string("v");
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.end_object();
}

// No call in write_sample asks for a comma or colon. The writer has to place them from its own
// state, including the comma after a container that has just been closed.
TEST(JsonWriterShape, CommasKeysAndScalars) {
  std::string out;
  JsonWriter w(out);
  write_sample(w);
  EXPECT_EQ(out, R"({"a":[],"b":{},"c":[-9223372036854775808,-5,0,18446744073709551615,true,false,null,)"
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
    // Writing the same bytes twice checks the comma between two byte arrays, and that the first
    // one leaves the writer ready for another element. The inputs cover numbers of one, two and
    // three digits and the step between them, such as 9 to 10 and 99 to 100.
    w.byte_array(c.in);
    w.byte_array(c.in);
    w.end_array();
    EXPECT_EQ(out, "[" + c.out + "," + c.out + "]");
  }
}

// Random valid UTF-8: every control character, the characters JSON treats specially, DEL, the
// line and paragraph separators, and characters of every encoded length.
std::string random_text(std::mt19937_64& rng) {
  // Both bounds are inclusive. A new distribution for each call is fine because the random state
  // lives in rng.
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  std::string s;
  // Counts code points, not bytes: 40 characters of four bytes each make a text of 160 bytes. Zero
  // gives an empty text.
  const std::size_t len = pick(0, 40);
  for (std::size_t i = 0; i < len; ++i) {
    std::uint32_t cp = 0;
    // Printable ASCII has two of the ten outcomes, and so does the default branch, which takes 8
    // and 9.
    switch (pick(0, 9)) {
      case 0:
        cp = pick(0, 0x1F);
        break;
      case 1: {
        const std::uint32_t special[] = {'"', '\\', '/', 0x7F, 0x2028, 0x2029, 0xFFFF, 0xFEFF};
        cp = special[pick(0, 7)];
        break;
      }
      case 2:
      case 3:
        cp = pick(0x20, 0x7E);
        break;
      case 4:
        cp = pick(0x80, 0x7FF);
        break;
      case 5:
        // This range and the next one leave out 0xD800 to 0xDFFF. Those are surrogates, which have
        // no valid UTF-8 encoding, and the reference dump throws on invalid UTF-8 by default.
        cp = pick(0x800, 0xD7FF);
        break;
      case 6:
        cp = pick(0xE000, 0xFFFF);
        break;
      case 7:
        cp = pick(0x10000, 0x10FFFF);
        break;
      default:
        cp = pick(0x400, 0x44F);
        break;  // Cyrillic
    }
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // The lead byte carries the high bits and each following byte carries six more. For 0x416
      // the lead is 0xC0 | 0x10 = 0xD0 and the next byte is 0x80 | 0x16 = 0x96.
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // For 0x2028 the three bytes are 0xE2, 0x80 and 0xA8, the same bytes as in the hand-written
      // escape case.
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
    // With default arguments dump() is compact and leaves non-ASCII characters unescaped, so it
    // can be compared directly.
    ASSERT_EQ(as_json_string(text), nlohmann::ordered_json(text).dump()) << "round " << round;
  }
  // Keys, commas and nesting too: an object of random keys and values.
  for (int round = 0; round < 500; ++round) {
    // The ordered variant keeps insertion order. The default json type sorts its keys and would
    // not follow the order of the writer calls.
    nlohmann::ordered_json ref = nlohmann::ordered_json::object();
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    for (int k = 0; k < 4; ++k) {
      // The last digit differs within a round, so two keys cannot be equal even if their random
      // parts are. A repeated key would be overwritten in ref but still be passed to the writer
      // twice.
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

// Uses the same calls as the compact test, so only the layout differs: one member or element per
// line, a space after the colon, and empty containers closed on the line where they open.
TEST(JsonWriterIndented, LayoutOfMembersElementsAndEmptyContainers) {
  std::string out;
  JsonWriter w(out, JsonWriter::Indented{2});
  write_sample(w);
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    -9223372036854775808,\n"
            "    -5,\n"
            "    0,\n"
            "    18446744073709551615,\n"
            "    true,\n"
            "    false,\n"
            "    null,\n"
            "    {\n"
            "      \"k\\\"\": \"v\"\n"
            "    },\n"
            "    []\n"
            "  ]\n"
            "}");

  // A lone scalar and a lone empty container have no line breaks at all; a byte string is an
  // array like any other.
  for (const auto& [write, text] : std::vector<std::pair<void (*)(JsonWriter&), std::string>>{
           {[](JsonWriter& x) { x.u64(7); }, "7"},
           {[](JsonWriter& x) { x.begin_object(), x.end_object(); }, "{}"},
           {[](JsonWriter& x) { x.byte_array({}); }, "[]"},
           {[](JsonWriter& x) {
              x.byte_array(std::vector<std::uint8_t>{0, 255});
            },
            "[\n    0,\n    255\n]"},
       }) {
    std::string one;
    JsonWriter x(one, JsonWriter::Indented{4});
    write(x);
    EXPECT_EQ(one, text);
  }
}

// A random tree of objects, arrays and scalars under an object or array, empty containers among
// them.
nlohmann::ordered_json random_tree(std::mt19937_64& rng, int depth) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The root is forced to be a container, and from depth 4 on only scalars are chosen, which ends
  // the recursion. With at most three children per container, a tree has no more than 81 values at
  // its deepest level.
  const int kind = depth == 0 ? pick(0, 1) : depth >= 4 ? pick(2, 6) : pick(0, 6);
  switch (kind) {
    case 0: {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (int k = pick(0, 3); k > 0; --k) object[random_text(rng) + std::to_string(k)] = random_tree(rng, depth + 1);
      return object;
    }
    case 1: {
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (int k = pick(0, 3); k > 0; --k) array.push_back(random_tree(rng, depth + 1));
      return array;
    }
    case 2:
      return random_text(rng);
    // The cast makes the tree store a signed integer, while the next case stores the raw unsigned
    // result. write_tree later tells them apart by that stored type.
    case 3:
      return static_cast<std::int64_t>(rng());
    case 4:
      return rng();
    case 5:
      return pick(0, 1) == 1;
    default:
      return nullptr;
  }
}

// Walks the tree depth first and turns each node into writer calls, so the output order is the
// order in which the tree was filled.
void write_tree(JsonWriter& w, const nlohmann::ordered_json& j) {
  if (j.is_object()) {
    w.begin_object();
    for (const auto& [key, value] : j.items()) {
      w.key(key);
      write_tree(w, value);
    }
    w.end_object();
  } else if (j.is_array()) {
    w.begin_array();
    for (const auto& e : j) write_tree(w, e);
    w.end_array();
  } else if (j.is_string()) {
    w.string(j.get_ref<const std::string&>());
  } else if (j.is_number_unsigned()) {
    // Unsigned has to be tested before integer, because is_number_integer() is also true for
    // unsigned values. In the other order 18446744073709551615 would be read as an i64 and come
    // out as -1.
    w.u64(j.get<std::uint64_t>());
  } else if (j.is_number_integer()) {
    w.i64(j.get<std::int64_t>());
  } else if (j.is_boolean()) {
    w.boolean(j.get<bool>());
  } else {
    // Null ends up here. A floating-point number would too, but random_tree makes none.
    w.null();
  }
}

TEST(JsonWriterDifferential, IndentedTreesMatchTheReferenceDumpByteForByte) {
  std::mt19937_64 rng(20261217);
  for (int round = 0; round < 2000; ++round) {
    const nlohmann::ordered_json tree = random_tree(rng, 0);
    // One tree is written at three indent widths and then compactly, so a mismatch in only some of
    // them points at the layout and not at the values.
    for (const std::uint8_t spaces : {1, 2, 4}) {
      std::string out;
      JsonWriter w(out, JsonWriter::Indented{spaces});
      write_tree(w, tree);
      ASSERT_EQ(out, tree.dump(spaces)) << "round " << round;
    }
    std::string compact;
    JsonWriter w(compact);
    write_tree(w, tree);
    ASSERT_EQ(compact, tree.dump()) << "round " << round;
  }
}

}  // namespace
}  // namespace korvenna::protocol
