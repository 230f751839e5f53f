#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "korvenna/protocol/excerpt.hpp"
#include "korvenna/protocol/response.hpp"
#include "korvenna/protocol/schemas.hpp"

namespace korvenna::protocol {

// Test-only shapes that exercise the rules on their own.
struct Widths {
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::uint32_t w = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Widths&, const Widths&) = default;
};

// A value that nests as deep as its text: [[[...]]] alternates records and lists.
struct Deep {
  std::vector<Deep> kids;
};

// Records keyed by name, inside a record, for maps and the rules of a text.
struct Named {
  std::int64_t n = 0;
  std::map<std::string, Widths, std::less<>> by_name;
  friend bool operator==(const Named&, const Named&) = default;
};

template <>
struct json::Fields<Widths> {
  static constexpr std::string_view name = "Widths";
  static constexpr std::array slots{
      field<&Widths::i>("i", defaulted),
      field<&Widths::u>("u", defaulted),
      field<&Widths::w>("w", defaulted),
      field<&Widths::b>("b", defaulted),
  };
};

template <>
struct json::Fields<Deep> {
  static constexpr std::string_view name = "Deep";
  static constexpr std::array slots{field<&Deep::kids>("kids", defaulted)};
};

template <>
struct json::Fields<Named> {
  static constexpr std::string_view name = "Named";
  static constexpr std::array slots{
      field<&Named::n>("n", defaulted),
      field<&Named::by_name>("by_name", defaulted),
  };
};

namespace {

TEST(JsonIntegers, EachWidthTakesExactlyItsRange) {
  struct Case {
    std::string key;
    std::string number;
    bool ok;
    Widths want;
  };
  const std::vector<Case> cases = {
      {"i", "0", true, {0, 0, 0, 0}},
      {"i", "-0", true, {0, 0, 0, 0}},
      {"i", "-9223372036854775808", true, {INT64_MIN, 0, 0, 0}},
      {"i", "9223372036854775807", true, {INT64_MAX, 0, 0, 0}},
      {"i", "9223372036854775808", false, {}},
      {"i", "-9223372036854775809", false, {}},
      {"i", "18446744073709551615", false, {}},
      {"i", "18446744073709551616", false, {}},
      {"i", "1.0", false, {}},
      {"i", "1e3", false, {}},
      {"i", "1E3", false, {}},
      {"i", "-0.0", false, {}},
      {"i", "\"1\"", false, {}},
      {"i", "true", false, {}},
      {"i", "null", false, {}},
      {"i", "[1]", false, {}},
      {"u", "18446744073709551615", true, {0, UINT64_MAX, 0, 0}},
      {"u", "18446744073709551616", false, {}},
      {"u", "-1", false, {}},
      {"u", "-0", true, {}},
      {"w", "4294967295", true, {0, 0, 4294967295U, 0}},
      {"w", "4294967296", false, {}},
      {"w", "-1", false, {}},
      {"b", "255", true, {0, 0, 0, 255}},
      {"b", "256", false, {}},
      {"b", "-1", false, {}},
      {"b", "1.5", false, {}},
  };
  for (const auto& c : cases) {
    const std::string text = "{\"" + c.key + "\":" + c.number + "}";
    auto got = json::read_json<Widths>(text);
    EXPECT_EQ(got.has_value(), c.ok) << text;
    if (c.ok && got) {
      EXPECT_EQ(*got, c.want) << text;
    }
  }
}

std::string nested(std::size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JsonNesting, BudgetCountsReadLevelsOnly) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {nested(1), true},
      {nested(127), true},
      {nested(128), false},
      {nested(300), false},
      {"{\"unknown\":" + nested(200) + "}", true},
      {"{\"unknown\":" + nested(100000) + "}", true},
      {"[" + nested(125, "{\"x\":" + nested(1000) + "}") + "]", true},
  };
  for (const auto& c : cases) {
    auto got = json::read_json<Deep>(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text.substr(0, 80);
    if (!c.ok && !got) {
      EXPECT_EQ(got.error().message, "recursion limit exceeded");
    }
  }
  // The same in a real message: an unknown key's deep value is passed over.
  auto answer =
      deserialize_server_response(R"({"req_id":1,"debug":)" + nested(200) + R"(,"body":{"ChatStarted":[5]}})");
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(answer->req_id, 1U);
}

TEST(JsonMessage, BytesAroundAndInsideTheValue) {
  const std::string ok = R"({"req_id":7,"body":{"ChatStarted":[5]}})";
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {ok, true, ""},
      {" \t\r\n" + ok + " \t\r\n", true, ""},
      {"\xEF\xBB\xBF" + ok, false, "byte-order mark"},
      {ok + std::string(1, '\0'), false, "NUL byte"},
      {std::string(1, '\0') + ok, false, "NUL byte"},
      {R"({"req_id":7,"x":")" + std::string(1, '\0') + R"(","body":{"ChatStarted":[5]}})", false, "NUL byte"},
      {R"({"req_id":7,"x":"\u0000","body":{"ChatStarted":[5]}})", true, ""},
      {R"({"req_id":7,"x":"﻿","body":{"ChatStarted":[5]}})", true, ""},  // U+FEFF inside a text
      {ok + "x", false, "syntax error"},
      {ok + "\f", false, "syntax error"},
      {ok + "\v", false, "syntax error"},
      {ok + " " + ok, false, "syntax error"},
      {ok + "//", false, "syntax error"},
      {ok + ",", false, "syntax error"},
      // Numbers the tokenizer cannot hold are refused where a field reads them; under an unknown
      // key they are passed over like any other value.
      {R"({"req_id":1e400,"body":{"ChatStarted":[5]}})", false, "number overflow"},
      {R"({"req_id":7,"body":{"ChatStarted":[-1e400]}})", false, "number overflow"},
      {R"({"req_id":7,"x":1e400,"body":{"ChatStarted":[5]}})", true, ""},
      {R"({"req_id":7,"x":-1e400,"body":{"ChatStarted":[5]}})", true, ""},
      {R"({"req_id":7,"x":1e308,"body":{"ChatStarted":[5]}})", true, ""},
      {R"({"req_id":7,"x":1e-400,"body":{"ChatStarted":[5]}})", true, ""},  // underflows to 0
      {R"({"req_id":7,"x":123456789012345678901234567890,"body":{"ChatStarted":[5]}})", true, ""},
      {R"({"req_id":7,"x":[1.5,true,null,"s",{"k":[]}],"x":{},"body":{"ChatStarted":[5]}})", true, ""},
      {"{\"req_id\":7,\"x\":\"\xC3\",\"body\":{\"ChatStarted\":[5]}}", false, "syntax error"},
      {"{\"req_id\":7,\"x\":\"\xC0\xAF\",\"body\":{\"ChatStarted\":[5]}}", false, "syntax error"},
      {R"({"req_id":7,"x":"\ud800","body":{"ChatStarted":[5]}})", false, "surrogate"},
      {R"({"req_id":7,"x":'a',"body":{"ChatStarted":[5]}})", false, "syntax error"},
      {R"({"req_id":7,"body":{"ChatStarted":[05]}})", false, "syntax error"},
      {R"({"req_id":+7,"body":{"ChatStarted":[5]}})", false, "syntax error"},
      {R"({"\u0072eq_id":7,"body":{"ChatStarted":[5]}})", true, ""},
      {R"({"req_id ":7,"body":{"ChatStarted":[5]}})", false, "missing field `req_id`"},
  };
  for (const auto& c : cases) {
    auto got = deserialize_server_response(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (!c.ok && !got) {
      EXPECT_NE(got.error().message.find(c.error_part), std::string::npos) << c.text << " -> " << got.error().message;
    }
  }
}

// The number `n` put in place of every "#" in `shape`.
std::string with_number(std::string_view shape, const std::string& n) {
  std::string out;
  for (char ch : shape) {
    if (ch == '#')
      out += n;
    else
      out += ch;
  }
  return out;
}

// Every awkward number a sender might put under a key we do not know.
std::vector<std::string> awkward_numbers() {
  const std::string digits(100000, '7');
  return {
      "1e309",
      "-1e309",
      "1E+309",
      "2e308",
      "0.1e310",
      "1.7976931348623159e308",
      "1e999999999999999999999",
      "-1.5E+99999",
      "1e-400",
      "-1e-99999",
      "0e99999",
      "-0",
      "0",
      "7",
      "1.7976931348623157e308",
      "18446744073709551616",
      "-9223372036854775809",
      "1" + std::string(308, '0'),
      "2" + std::string(308, '0'),  // 10^308, then beyond a double
      digits,
      "-" + digits,
      digits + ".5",
      "0." + digits,
      digits + "e2",
      "1e" + digits,
  };
}

TEST(JsonSkipping, AnyNumberUnderAnUnknownKeyIsPassedOver) {
  // Where it stands: beside a field, in arrays and objects, nested, between strings that look
  // like numbers, with space around; a known key inside a skipped value is skipped too.
  const std::vector<std::string_view> shapes = {
      R"({"x":#,"i":-5})",
      R"({"i":-5,"x":#})",
      "{ \"x\" :\t# ,\n\"i\":-5 }",
      R"({"x":[#],"i":-5})",
      R"({"x":[1,#,#,[#],{}],"i":-5})",
      R"({"x":{"y":#,"z":[{"w":#}],"v":[[#,#]]},"i":-5})",
      R"({"x":[{"i":#}],"i":-5,"y":#})",
      R"({"x":["#","\"#",#,"\\",#],"i":-5})",
      R"({"x":#,"x":[#],"i":-5,"x":{"#":#}})",
      R"([-5,0,0,0])",  // no number skipped: the same value without unknown keys
  };
  const Widths want{-5, 0, 0, 0};
  for (const auto& n : awkward_numbers()) {
    for (auto shape : shapes) {
      const std::string text = with_number(shape, n);
      SCOPED_TRACE(text.substr(0, 120));
      auto got = json::read_json<Widths>(text);
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(*got, want);
    }
    // In real messages: at the envelope, and in a record inside a list inside the body.
    SCOPED_TRACE(n.substr(0, 40));
    auto answer = deserialize_server_response(with_number(R"({"req_id":7,"x":#,"body":{"ChatStarted":[5]}})", n));
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(answer->req_id, 7U);
    auto chats = deserialize_server_response(
        with_number(R"({"req_id":8,"body":{"Chats":{"chats":[{"container_tenant_id":1,"title":"t","snippet":"s",)"
                    R"("unread":0,"x":[#,{"y":#}],"timestamp_ms":2,"muted":false}]}}})",
                    n));
    ASSERT_TRUE(chats.has_value()) << chats.error().display();
    const auto* body = std::get_if<ResponseBody::Chats>(&chats->body);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->chats.size(), 1U);
    EXPECT_EQ(body->chats[0].timestamp_ms, 2);
  }
}

TEST(JsonSkipping, NumbersUnderKnownKeysAreReadAsBefore) {
  const std::string digits(100000, '9');
  struct Case {
    std::string text;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      // Beyond a double where a field stands, also right after a skipped one.
      {R"({"i":1e309})", "number overflow parsing '1e309'"},
      {R"({"x":1e309,"u":-1e309})", "number overflow parsing '-1e309'"},
      {R"({"x":[1e309],"w":2e308})", "number overflow parsing '2e308'"},
      {R"({"b":)" + digits + "}", "number overflow parsing '9999"},
      // A field's number is handed over as written, not as the stand-in of a skipped one.
      {R"({"x":1e309,"i":1e3})", "invalid type: floating point `1e3`, expected i64"},
      {R"({"x":[1e309],"i":12345678901234567890123})",
       "invalid value: integer `12345678901234567890123`, expected i64"},
      // Text that is no JSON stays refused with the tokenizer's own words, next to skipped
      // numbers too.
      {R"({"x":{"a":1,1e999}})", "unexpected number literal; expected string literal"},
      {R"({"x":[1-2e999]})", "unexpected number literal; expected ']'"},
      {R"({"x":true1e999})", "unexpected number literal; expected '}'"},
      {R"({"x":nul1e999})", R"(invalid literal; last read: '"x":nul1')"},
      {R"({"x":1e999x})", "invalid literal; last read: '1e999x'"},
      {R"({"x":1e999e3})", "invalid literal; last read: '1e999e'"},
      {R"({"x":[1E999,4e6E+3]})", "invalid literal; last read: '4e6E'"},
      {R"({"t":[1e400],"x":1e-9e4})", "invalid literal; last read: '1e-9e'"},
      {R"({"x":[-1e999, true,nul]})", "invalid literal; last read: '-1e999, true,nul]'"},
      {"{\"x\":[1e999,\x01]}", "invalid literal; last read: '1e999,<U+0001>'"},
      {R"({"x":1e})", "invalid number; expected '+', '-', or digit after exponent; last read: '1e}'"},
      {R"({"x":01e999})", "unexpected number literal; expected '}'"},
      {R"({"x":[1e999)", "unexpected end of input; expected ']'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto got = json::read_json<Widths>(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message.find(c.error_part), std::string::npos) << got.error().message.substr(0, 200);
  }
  // The stand-in keeps its length: places after it are those of the text.
  auto got = json::read_json<Widths>(R"({"x":1e999,"i":"7"})");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().offset, 18U);
  auto fine = json::read_json<Widths>(R"({"x":-1e999,"i":-9223372036854775808,"u":18446744073709551615})");
  ASSERT_TRUE(fine.has_value()) << fine.error().display();
  EXPECT_EQ(*fine, (Widths{INT64_MIN, UINT64_MAX, 0, 0}));
}

TEST(JsonErrors, PlaceIsWhereReadingStopped) {
  struct Case {
    std::string text;
    std::size_t offset, line, column;
  };
  const std::vector<Case> cases = {
      // just past the offending token
      {R"({"req_id":"7","body":{"ChatStarted":[5]}})", 13, 1, 14},
      {R"({"req_id":-1,"body":{"ChatStarted":[5]}})", 12, 1, 13},
      {R"({"req_id":7,"req_id":7})", 20, 1, 21},
      {"{\n  \"req_id\": 7\n}", 17, 3, 2},  // the closing brace: body missing
      {"{\"req_id\":7,\n\"body\":{\"ChatStarted\":[5.5]}}", 39, 2, 27},
      {"\xEF\xBB\xBF{}", 0, 1, 1},
      {"[7,{\"ChatStarted\":[5]}]  x", 26, 1, 27},  // past the stray byte
      {"[7,", 3, 1, 4},                             // the end of the text
  };
  for (const auto& c : cases) {
    auto got = deserialize_server_response(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().offset, c.offset) << c.text << " -> " << got.error().message;
    EXPECT_EQ(got.error().line, c.line) << c.text;
    EXPECT_EQ(got.error().column, c.column) << c.text;
    EXPECT_TRUE(
        got.error().display().ends_with(" at line " + std::to_string(c.line) + ", column " + std::to_string(c.column)));
  }
}

TEST(JsonErrors, QuotedInputIsClipped) {
  const std::string huge(100000, 'k');
  auto got = deserialize_server_response(R"({"req_id":1,"body":{")" + huge + R"(":[]}})");
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message.find("unknown variant `kkkk"), std::string::npos);
  EXPECT_LT(got.error().message.size(), 400U);
}

TEST(JsonErrors, TokensTheTokenizerQuotesAreClipped) {
  const std::string huge(1 << 20, 'k');
  const std::string digits(100000, '9');
  struct Case {
    std::string text;
    std::string starts;  // the message up to the quoted token
    std::string ends;    // and after it
  };
  const std::vector<Case> cases = {
      {R"({"req_id":)" + digits + "}", "[json.exception.out_of_range.406] number overflow parsing '9999", "...'"},
      {R"({"req_id":1,"x":")" + huge + "\x01", "syntax error while parsing value - invalid string: control character",
       "kkk...'"},
      {R"({"req_id":1,")" + huge + "\x01", "syntax error while parsing object key - invalid string: control",
       "kkk...'; expected string literal"},
      {R"({"req_id":1,"x":1.)" + digits + "e}", "syntax error while parsing value - invalid number; expected '+'",
       "999...'"},
      {R"({"req_id":1,"x":")" + huge + "\xFF\"}", "syntax error while parsing value - invalid string: ill-formed UTF-8",
       "kkk...'"},
  };
  for (const auto& c : cases) {
    auto got = deserialize_server_response(c.text);
    ASSERT_FALSE(got.has_value());
    const std::string& m = got.error().message;
    SCOPED_TRACE(m.substr(0, 300));
    EXPECT_LT(m.size(), 400U);
    EXPECT_TRUE(m.starts_with(c.starts));
    EXPECT_TRUE(m.ends_with(c.ends));
    // The place is still the end of the whole token.
    EXPECT_GT(got.error().offset, c.text.size() - 4);
  }
  // Short tokens are quoted whole, as before.
  auto got = deserialize_server_response(R"({"req_id":1,"x":tru})");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, R"(syntax error while parsing value - invalid literal; last read: '"x":tru}')");
}

using ByName = std::map<std::string, Widths, std::less<>>;

std::string written(const auto& value) {
  std::string out;
  JsonWriter w(out);
  json::write_json(w, value);
  return out;
}

TEST(JsonMaps, ObjectsKeyedByNameReadAndWriteInKeyOrder) {
  struct Case {
    std::string text;
    std::string error;  // empty: read, giving `want`
    ByName want;
  };
  const std::vector<Case> cases = {
      {"{}", "", {}},
      {R"({"b":{"i":-1},"a":{},"":{"w":7}})", "", {{"a", {}}, {"b", {.i = -1}}, {"", {.w = 7}}}},
      {R"({"\u0061":{"u":2}})", "", {{"a", {.u = 2}}}},
      {R"({"a":{},"b":{},"a":{}})", "duplicate key `a`", {}},
      {"{\"" + std::string(100, 'k') + "\":{},\"" + std::string(100, 'k') + "\":{}}",
       "duplicate key `" + std::string(excerpt_limit, 'k') + "...`",
       {}},
      {R"({"a":5})", "invalid type: integer `5`, expected struct Widths", {}},
      {R"({"a":{"i":"x"}})", "invalid type: string \"x\", expected i64", {}},
      {"[]", "invalid type: sequence, expected a map", {}},
      {"null", "invalid type: null, expected a map", {}},
      {"\"a\"", "invalid type: string \"a\", expected a map", {}},
  };
  for (const auto& c : cases) {
    auto got = json::read_json<ByName>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.text << " -> " << got.error().message;
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message, c.error) << c.text;
    }
  }

  const Named named{.n = 3, .by_name = {{"z", {.b = 1}}, {"a", {.i = 2}}}};
  const std::string text = written(named);
  EXPECT_EQ(text, R"({"n":3,"by_name":{"a":{"i":2,"u":0,"w":0,"b":0},"z":{"i":0,"u":0,"w":0,"b":1}}})");
  EXPECT_EQ(json::read_json<Named>(text), named);
  // In the array form of the record the map is still an object; its records may be arrays.
  EXPECT_EQ(json::read_json<Named>("[0," + std::string(R"({"a":[1]})") + "]"), (Named{.by_name = {{"a", {.i = 1}}}}));
}

TEST(JsonTextRules, EachRuleChangesOnlyWhatItNames) {
  const json::TextRules mark{.byte_order_mark = true};
  const json::TextRules objects{.array_form = false};
  const json::TextRules distinct{.distinct_unknown_keys = true};
  struct Case {
    const char* name;
    std::string text;
    json::TextRules rules;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {"mark passed over", "\xEF\xBB\xBF {\"n\":1}", mark, ""},
      {"mark refused by default", "\xEF\xBB\xBF{\"n\":1}", {}, "a byte-order mark is not allowed"},
      {"mark only before the value", "{\"n\":1}\xEF\xBB\xBF", mark, "syntax error"},
      {"mark is no licence for a NUL", std::string("\xEF\xBB\xBF{}\0", 6), mark, "NUL byte"},

      {"object form", R"({"n":1,"by_name":{"a":{"i":1}}})", objects, ""},
      {"array form of the outer record", R"([1])", objects, "invalid type: sequence, expected struct Named"},
      {"array form inside a map", R"({"by_name":{"a":[1]}})", objects,
       "invalid type: sequence, expected struct Widths"},
      {"lists stay arrays", R"({"kids":[{"kids":[]}]})", objects, ""},

      {"unknown key twice", R"({"x":1,"n":1,"x":[2]})", distinct, "duplicate field `x`"},
      {"unknown key twice allowed by default", R"({"x":1,"n":1,"x":[2]})", {}, ""},
      {"known key twice, as always", R"({"n":1,"n":1})", {}, "duplicate field `n`"},
      {"same unknown key in sibling records", R"({"by_name":{"a":{"x":1},"b":{"x":1}}})", distinct, ""},
      {"same unknown key outside and inside", R"({"x":0,"by_name":{"a":{"x":1}}})", distinct, ""},
      {"outer key again after an inner record closed", R"({"x":0,"by_name":{"a":{"x":1}},"x":2})", distinct,
       "duplicate field `x`"},
      {"keys inside a skipped value are not looked at", R"({"x":{"y":1,"y":2}})", distinct, ""},
      {"long unknown key quoted clipped", "{\"" + std::string(100, 'k') + "\":1,\"" + std::string(100, 'k') + "\":1}",
       distinct, "duplicate field `" + std::string(excerpt_limit, 'k') + "...`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = [](const auto& got) { return got ? std::string() : got.error().message; };
    const std::string error = c.text.find("kids") != std::string::npos
                                  ? refusal(json::read_json<Deep>(c.text, c.rules))
                                  : refusal(json::read_json<Named>(c.text, c.rules));
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  // The same reader reads the next text with nothing left over from the last.
  EXPECT_TRUE(json::read_json<Named>(R"({"x":1})", distinct).has_value());
}

}  // namespace
}  // namespace korvenna::protocol
