// The page-argument readers: what each type accepts and refuses, and how the payload's form
// (object, other JSON, raw body, unparsable text) decides before any type rule.
#include "korvenna/commands/args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvenna::commands {
namespace {

// Picks the ArgReader method that read() calls, so a table row can name its reader as plain data.
enum class Type { I64, U32, Bool, Text, OptI64, OptText, Bytes, Album };

// An absent text shows as none without quotes, which keeps it apart from an empty text, shown as a
// pair of quotes. Quotes inside the text are not escaped.
std::string show(const std::optional<std::string>& t) {
  return t ? "\"" + *t + "\"" : "none";
}

// Reads the key "v" of `payload` as `type`: "ok:<value>" or "err:<the whole refusal text>".
std::string read(Type type, const Payload& payload, std::string_view key = "v") {
  const ArgReader args(payload, "cmd");
  // The err: mark puts outcome and text into one string, so a single comparison checks both.
  auto err = [](const ArgError& e) { return "err:" + e.text; };
  switch (type) {
    case Type::I64: {
      auto r = args.i64(key);
      return r ? "ok:" + std::to_string(*r) : err(r.error());
    }
    case Type::U32: {
      auto r = args.u32(key);
      return r ? "ok:" + std::to_string(*r) : err(r.error());
    }
    case Type::Bool: {
      auto r = args.boolean(key);
      return r ? std::string("ok:") + (*r ? "true" : "false") : err(r.error());
    }
    case Type::Text: {
      auto r = args.text(key);
      return r ? "ok:" + show(*r) : err(r.error());
    }
    case Type::OptI64: {
      auto r = args.optional_i64(key);
      // Two levels are told apart here. An empty r is a refusal, while an r that holds an empty
      // optional is an absent or null key, which is accepted: {"v":"7"} gives err:, {} gives
      // ok:none.
      if (!r) return err(r.error());
      return *r ? "ok:" + std::to_string(**r) : "ok:none";
    }
    case Type::OptText: {
      auto r = args.optional_text(key);
      return r ? "ok:" + show(*r) : err(r.error());
    }
    case Type::Bytes: {
      auto r = args.bytes(key);
      if (!r) return err(r.error());
      std::string out = "ok:[";
      // The comma follows each element, the last one included, so [0,1,255] shows as ok:[0,1,255,]
      // and an empty list as ok:[].
      for (auto b : *r) out += std::to_string(b) + ",";
      return out + "]";
    }
    case Type::Album: {
      auto r = args.album_items(key);
      if (!r) return err(r.error());
      std::string out = "ok:[";
      // An item shows as upload_id/blurhash: [7,"LK"] becomes 7/"LK" and [7] becomes 7/none, so
      // the object form and the array form of an item can be compared in the same notation.
      for (const auto& item : *r) out += std::to_string(item.upload_id) + "/" + show(item.blurhash) + ",";
      return out + "]";
    }
  }
  // The switch returns for each enumerator. A new one without a case would end here and fail its
  // comparison with the expected text.
  return "unreachable";
}

struct Case {
  Type type;
  const char* payload;  // JSON text of the whole payload
  // For a refusal this is only err: and the reason; the test adds the part that names the argument
  // and the command.
  const char* expected;
};

// Must agree with the default key "v" and the command name "cmd" in read(), or the refusal rows
// fail.
constexpr const char* P = "err:invalid argument `v` of command `cmd`: ";

// Holds no state of its own; each row of the instantiation below runs as a separate test with its
// Case as the parameter.
class ArgTable : public ::testing::TestWithParam<Case> {};

TEST_P(ArgTable, ReadsAsThePageContractSays) {
  const Case& c = GetParam();
  std::string expected = c.expected;
  // rfind with position 0 matches only at the start, so this asks whether the text begins with
  // err:. P brings its own err:, hence substr(4): "err:missing required key `v`" turns into P
  // followed by "missing required key `v`".
  if (expected.rfind("err:", 0) == 0) expected = P + expected.substr(4);
  // The payload is printed on failure, since the row's index alone would not tell which input was
  // read.
  EXPECT_EQ(read(c.type, Payload::from_json(c.payload)), expected) << c.payload;
}

// The rows sit on the edges of each type. 9223372036854775807 is the largest i64; one more is
// still read as an integer and is an invalid value, while 18446744073709551616 is past 64 bits, is
// read as floating point and is an invalid type. 5.0 and 1e2 are refused although they are whole
// numbers. Null counts as none for the optional readers and for blurhash. An album item in array
// form may leave out blurhash, so one or two elements pass and none or three do not. Of two equal
// keys the last one counts.
INSTANTIATE_TEST_SUITE_P(
    Types, ArgTable,
    ::testing::Values(
        // i64
        Case{Type::I64, R"({"v":5})", "ok:5"},
        Case{Type::I64, R"({"v":-9223372036854775808})", "ok:-9223372036854775808"},
        Case{Type::I64, R"({"v":9223372036854775807})", "ok:9223372036854775807"},
        Case{Type::I64, R"({"v":-0})", "ok:0"},
        Case{Type::I64, R"({"v":9223372036854775808})",
             "err:invalid value: integer `9223372036854775808`, expected i64"},
        Case{Type::I64, R"({"v":18446744073709551616})",
             "err:invalid type: floating point `1.8446744073709552e+19`, expected i64"},
        Case{Type::I64, R"({"v":5.0})", "err:invalid type: floating point `5.0`, expected i64"},
        Case{Type::I64, R"({"v":1e2})", "err:invalid type: floating point `100.0`, expected i64"},
        Case{Type::I64, R"({"v":"5"})", "err:invalid type: string \"5\", expected i64"},
        Case{Type::I64, R"({"v":null})", "err:invalid type: null, expected i64"},
        Case{Type::I64, R"({"v":true})", "err:invalid type: boolean `true`, expected i64"},
        Case{Type::I64, R"({"v":[5]})", "err:invalid type: a sequence, expected i64"},
        Case{Type::I64, R"({"w":5})", "err:missing required key `v`"},
        // u32
        Case{Type::U32, R"({"v":4294967295})", "ok:4294967295"}, Case{Type::U32, R"({"v":0})", "ok:0"},
        Case{Type::U32, R"({"v":-0})", "ok:0"},
        Case{Type::U32, R"({"v":-1})", "err:invalid value: integer `-1`, expected u32"},
        Case{Type::U32, R"({"v":4294967296})", "err:invalid value: integer `4294967296`, expected u32"},
        Case{Type::U32, R"({"v":50.0})", "err:invalid type: floating point `50.0`, expected u32"},
        Case{Type::U32, R"({"v":"50"})", "err:invalid type: string \"50\", expected u32"},
        Case{Type::U32, R"({"v":null})", "err:invalid type: null, expected u32"},
        // bool
        Case{Type::Bool, R"({"v":true})", "ok:true"}, Case{Type::Bool, R"({"v":false})", "ok:false"},
        Case{Type::Bool, R"({"v":1})", "err:invalid type: integer `1`, expected a boolean"},
        Case{Type::Bool, R"({"v":"true"})", "err:invalid type: string \"true\", expected a boolean"},
        Case{Type::Bool, R"({"v":null})", "err:invalid type: null, expected a boolean"},
        // text
        Case{Type::Text, R"({"v":""})", "ok:\"\""},
        Case{Type::Text, R"({"v":"Привет \"мир\" \u0001"})", "ok:\"Привет \"мир\" \x01\""},
        Case{Type::Text, R"({"v":null})", "err:invalid type: null, expected a string"},
        Case{Type::Text, R"({"v":5})", "err:invalid type: integer `5`, expected a string"},
        Case{Type::Text, R"({"v":{}})", "err:invalid type: a map, expected a string"},
        // optional i64
        Case{Type::OptI64, R"({})", "ok:none"}, Case{Type::OptI64, R"({"v":null})", "ok:none"},
        Case{Type::OptI64, R"({"v":-7})", "ok:-7"},
        Case{Type::OptI64, R"({"v":"7"})", "err:invalid type: string \"7\", expected i64"},
        Case{Type::OptI64, R"({"v":7.5})", "err:invalid type: floating point `7.5`, expected i64"},
        // optional text
        Case{Type::OptText, R"({})", "ok:none"}, Case{Type::OptText, R"({"v":null})", "ok:none"},
        Case{Type::OptText, R"({"v":"LKO2"})", "ok:\"LKO2\""},
        Case{Type::OptText, R"({"v":5})", "err:invalid type: integer `5`, expected a string"},
        Case{Type::OptText, R"({"v":false})", "err:invalid type: boolean `false`, expected a string"},
        // list of bytes
        Case{Type::Bytes, R"({"v":[0,1,255]})", "ok:[0,1,255,]"}, Case{Type::Bytes, R"({"v":[]})", "ok:[]"},
        Case{Type::Bytes, R"({"v":[1,256]})", "err:invalid value: integer `256`, expected u8"},
        Case{Type::Bytes, R"({"v":[-1]})", "err:invalid value: integer `-1`, expected u8"},
        Case{Type::Bytes, R"({"v":[1.0]})", "err:invalid type: floating point `1.0`, expected u8"},
        Case{Type::Bytes, R"({"v":"AQI="})", "err:invalid type: string \"AQI=\", expected a sequence"},
        Case{Type::Bytes, R"({"v":null})", "err:invalid type: null, expected a sequence"},
        // list of AlbumItemArg, both forms
        Case{Type::Album, R"({"v":[{"upload_id":7}]})", "ok:[7/none,]"},
        Case{Type::Album, R"({"v":[[7]]})", "ok:[7/none,]"}, Case{Type::Album, R"({"v":[[7,null]]})", "ok:[7/none,]"},
        Case{Type::Album, R"({"v":[[7,"LK"],{"blurhash":"x","upload_id":-8,"extra":[1]}]})", "ok:[7/\"LK\",-8/\"x\",]"},
        Case{Type::Album, R"({"v":[{"upload_id":7,"blurhash":null}]})", "ok:[7/none,]"},
        Case{Type::Album, R"({"v":[]})", "ok:[]"},
        Case{Type::Album, R"({"v":[[]]})", "err:invalid length 0, expected struct AlbumItemArg with 2 elements"},
        Case{Type::Album, R"({"v":[[7,null,3]]})",
             "err:invalid length 3, expected struct AlbumItemArg with 2 elements"},
        Case{Type::Album, R"({"v":[{"upload_id":7,"blurhash":5}]})",
             "err:invalid type: integer `5`, expected a string"},
        Case{Type::Album, R"({"v":[{"blurhash":"x"}]})", "err:missing field `upload_id`"},
        Case{Type::Album, R"({"v":[{"upload_id":7.0}]})", "err:invalid type: floating point `7.0`, expected i64"},
        Case{Type::Album, R"({"v":[["7"]]})", "err:invalid type: string \"7\", expected i64"},
        Case{Type::Album, R"({"v":[[7,5]]})", "err:invalid type: integer `5`, expected a string"},
        Case{Type::Album, R"({"v":[{"upload_id":1},5]})",
             "err:invalid type: integer `5`, expected struct AlbumItemArg"},
        Case{Type::Album, R"({"v":[null]})", "err:invalid type: null, expected struct AlbumItemArg"},
        Case{Type::Album, R"({"v":{"upload_id":1}})", "err:invalid type: a map, expected a sequence"},
        // the payload object itself
        Case{Type::I64, R"({"v":1,"unknown":{"deep":[1,2,{"x":null}]}})", "ok:1"},
        Case{Type::I64, R"({"v":1,"v":2})", "ok:2"}, Case{Type::Text, R"({"V":"x"})", "err:missing required key `v`"}));

// A payload that is not an object has no keys.
TEST(ArgPayload, NonObjectPayloadHasNoKeys) {
  // These texts are valid JSON, so the reader gets as far as looking for the key. The string "v"
  // shows that a text equal to the key is not taken for the key itself.
  for (const char* text : {"null", "[]", "[5]", "5", "\"v\"", "true"}) {
    const Payload p = Payload::from_json(text);
    // The same absent key is a refusal for a required argument and none for the two optional ones
    // below.
    EXPECT_EQ(read(Type::I64, p), std::string(P) + "missing required key `v`") << text;
    EXPECT_EQ(read(Type::OptI64, p), "ok:none") << text;
    EXPECT_EQ(read(Type::OptText, p), "ok:none") << text;
  }
  // A payload made without any text acts like one without keys, not like unparsable JSON.
  EXPECT_EQ(read(Type::OptText, Payload()), "ok:none");
}

// A raw body carries no page arguments: optional ones are refused as well.
TEST(ArgPayload, RawBodyRefusesEveryArgument) {
  // The body's two bytes spell {}, a valid JSON object, so the refusals below must come from the
  // payload's form and not from its content.
  const Payload p = Payload::from_raw(RawBody{{'{', '}'}, {{"X-Container", "5"}}});
  // An ASSERT, because the lines at the end dereference p.raw() and must not run on a payload that
  // is not raw.
  ASSERT_TRUE(p.is_raw());
  for (Type t : {Type::I64, Type::U32, Type::Bool, Type::Text, Type::OptI64, Type::OptText, Type::Bytes, Type::Album}) {
    EXPECT_EQ(read(t, p), std::string(P) + "the command takes a JSON argument object, not a raw body");
  }
  // Header names are matched without regard to case and kept in lower case.
  EXPECT_EQ(p.raw()->headers[0].name, "x-container");
  EXPECT_EQ(p.raw()->header("x-CONTAINER"), "5");
  // A header that was not sent gives an empty optional, not an empty text.
  EXPECT_FALSE(p.raw()->header("x-filename").has_value());
}

// from_json itself reports nothing to its caller here; the parse error comes out when an argument
// is read.
TEST(ArgPayload, UnparsableJsonRefusesAtTheFirstRead) {
  // In order: empty text, an unclosed object, a trailing comma, NaN, a byte that is not UTF-8, and
  // text after the end of the object.
  for (const char* text : {"", "{", "{\"v\":1,}", "{\"v\":NaN}", "{\"v\":\"\xff\"}", "{\"v\":1} x"}) {
    const Payload p = Payload::from_json(text);
    // The optional reader is the strictest choice for this test: it would answer ok:none for a key
    // that is merely absent, so a refusal has to come from the parse error.
    const std::string got = read(Type::OptI64, p);
    // Only the beginning is compared, as the detail after the colon differs from input to input.
    EXPECT_EQ(got.rfind(std::string(P) + "the arguments are not valid JSON: ", 0), 0u) << text << " -> " << got;
  }
}

TEST(ArgPayload, RefusalQuotesLongTextsClippedOnACharacterBoundary) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "ж";  // two bytes each
  const std::string got = read(Type::I64, Payload::from_json("{\"v\":\"" + long_text + "\"}"));
  // The letters take 200 bytes and the refusal quotes the first 60, which are 30 whole letters,
  // followed by an ellipsis. An odd number of bytes would cut a letter in half and make the
  // message invalid UTF-8.
  EXPECT_EQ(got, std::string(P) + "invalid type: string \"" + long_text.substr(0, 60) + "…\", expected i64");
}

// The sticky reader: a body reads every argument and checks once; the answer is the first
// refusal's text, whatever the later reads meet, and a refused read gives the type's empty value.
TEST(StickyArgReader, KeepsTheFirstRefusalOnly) {
  // Hides the Case of the table tests inside this test; a row here describes a whole set of
  // arguments instead of one value.
  struct Case {
    const char* what;
    const char* payload;
    std::string refusal;  // empty: every read succeeded
  };
  // Ends at the opening backquote, so each row goes on with the name of the argument it expects to
  // be blamed.
  const std::string cmd = "invalid argument `";
  const Case cases[] = {
      {"all good", R"({"chat":5,"limit":50,"text":"hi","reply_to":null})", ""},
      {"the first argument missing, a later one mistyped too", R"({"limit":-1})",
       cmd + "chat` of command `open_chat`: missing required key `chat`"},
      {"a middle argument mistyped, the last one too", R"({"chat":5,"limit":-1,"text":7})",
       cmd + "limit` of command `open_chat`: invalid value: integer `-1`, expected u32"},
      {"only the last argument mistyped", R"({"chat":5,"limit":50,"text":"hi","reply_to":"9"})",
       cmd + "reply_to` of command `open_chat`: invalid type: string \"9\", expected i64"},
  };
  for (const auto& c : cases) {
    const Payload payload = Payload::from_json(c.payload);
    StickyArgReader args(payload, "open_chat");
    // The order of these reads decides which refusal is first. In the second row chat is missing
    // and limit is -1, and only chat is named; in the third chat is fine, so limit is named and
    // the mistyped text is not.
    const std::int64_t chat = args.i64("chat");
    const std::uint32_t limit = args.u32("limit");
    const std::string text = args.text("text");
    const std::optional<std::int64_t> reply_to = args.optional_i64("reply_to");
    // An empty refusal in the row stands for success, so ok() has to be true for exactly those
    // rows.
    EXPECT_EQ(args.ok(), c.refusal.empty()) << c.what;
    EXPECT_EQ(args.refusal(), c.refusal) << c.what;
    // The values are compared only when every read succeeded; what a refused reader returns is the
    // subject of the next test.
    if (args.ok()) {
      EXPECT_EQ(chat, 5);
      EXPECT_EQ(limit, 50u);
      EXPECT_EQ(text, "hi");
      EXPECT_EQ(reply_to, std::nullopt);
    }
  }
}

TEST(StickyArgReader, ReadsAfterARefusalGiveEmptyValuesAndLeaveTheText) {
  const Payload payload = Payload::from_json(R"({"a":"x","b":7,"c":"text","d":[1,2],"e":[[3,"h"]],"f":true})");
  StickyArgReader args(payload, "cmd");
  // The value of a is the text "x", so this read is refused, and the 0 is the empty value of the
  // type rather than something read.
  EXPECT_EQ(args.i64("a"), 0);
  // A copy of the text, so the comparison at the end would notice if a later read changed what the
  // reader holds.
  const std::string first = args.refusal();
  EXPECT_EQ(first, "invalid argument `a` of command `cmd`: invalid type: string \"x\", expected i64");
  // Each of these would succeed on its own; after the refusal they give nothing.
  EXPECT_EQ(args.u32("b"), 0u);
  EXPECT_EQ(args.text("c"), "");
  EXPECT_EQ(args.bytes("d"), std::vector<std::uint8_t>{});
  EXPECT_EQ(args.album_items("e"), std::vector<AlbumItemArg>{});
  // The payload holds true for f, so false can only come from the earlier refusal.
  EXPECT_FALSE(args.boolean("f"));
  EXPECT_EQ(args.optional_text("c"), std::nullopt);
  // And one that would be refused itself does not replace the first text.
  EXPECT_EQ(args.optional_i64("c"), std::nullopt);
  // The reader does not recover: keys that hold fitting values, read after the refusal, do not
  // make it ok again.
  EXPECT_FALSE(args.ok());
  EXPECT_EQ(args.refusal(), first);
}

TEST(StickyArgReader, ARawBodyRefusesTheFirstRead) {
  const Payload payload = Payload::from_raw(RawBody{{1, 2}, {}});
  StickyArgReader args(payload, "send_message");
  (void)args.i64("container_tenant_id");
  (void)args.text("text");
  // Both reads meet the same raw body, so the argument named in the text shows that the first
  // refusal was kept and the read of text did not replace it.
  EXPECT_EQ(args.refusal(),
            "invalid argument `container_tenant_id` of command `send_message`: the command takes a JSON argument "
            "object, not a raw body");
}

}  // namespace
}  // namespace korvenna::commands
