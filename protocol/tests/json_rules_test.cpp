#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
  auto answer = deserialize_server_response(R"({"req_id":1,"debug":)" + nested(200) +
                                            R"(,"body":{"ChatStarted":[5]}})");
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
      // Numbers the tokenizer cannot hold are refused wherever they stand.
      {R"({"req_id":7,"x":1e400,"body":{"ChatStarted":[5]}})", false, "number overflow"},
      {R"({"req_id":7,"x":-1e400,"body":{"ChatStarted":[5]}})", false, "number overflow"},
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
      EXPECT_NE(got.error().message.find(c.error_part), std::string::npos)
          << c.text << " -> " << got.error().message;
    }
  }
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
    EXPECT_TRUE(got.error().display().ends_with(" at line " + std::to_string(c.line) + ", column " +
                                                std::to_string(c.column)));
  }
}

TEST(JsonErrors, QuotedInputIsClipped) {
  const std::string huge(100000, 'k');
  auto got = deserialize_server_response(R"({"req_id":1,"body":{")" + huge + R"(":[]}})");
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message.find("unknown variant `kkkk"), std::string::npos);
  EXPECT_LT(got.error().message.size(), 400U);
}

}  // namespace
}  // namespace korvenna::protocol
