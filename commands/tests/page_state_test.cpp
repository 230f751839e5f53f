// The page's store in the program's memory: what the page finds again after its web process ended.
#include "korvenna/commands/page_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvenna/commands/testing/answers.hpp"

namespace korvenna::commands {
namespace {

using testing::Answers;
using testing::failed;
using testing::json;
using testing::refused;

TEST(PageStateTest, KeepsTextsByKeyAndForgetsThemWithNone) {
  PageState state;
  // The store writes itself as one JSON object, so with no entries the page still gets a valid
  // object and not an empty text.
  EXPECT_EQ(state.json(), "{}");
  EXPECT_FALSE(state.keep("draft:101:11", "черновик \"в кавычках\"\n").has_value());
  EXPECT_FALSE(state.keep("open:101", "11").has_value());
  EXPECT_FALSE(state.keep("draft:101:11", "черновик").has_value()) << "a new value replaces the old";
  EXPECT_EQ(state.json(), R"({"draft:101:11":"черновик","open:101":"11"})");
  // Size is counted in bytes of keys plus values, without quotes or separators. Here it is 12 + 16
  // for the draft, as each Cyrillic letter takes two bytes in UTF-8, and 8 + 2 for the open chat:
  // 38.
  EXPECT_EQ(state.bytes(), std::string("draft:101:11черновик").size() + std::string("open:10111").size());
  EXPECT_FALSE(state.keep("open:101", std::nullopt).has_value());
  EXPECT_FALSE(state.keep("never-kept", std::nullopt).has_value()) << "forgetting nothing is no failure";
  EXPECT_EQ(state.json(), R"({"draft:101:11":"черновик"})");
  EXPECT_FALSE(state.keep("draft:101:11", "").has_value()) << "an empty text is a text";
  EXPECT_EQ(state.json(), R"({"draft:101:11":""})");
  // The entry still costs its key's 12 bytes, which tells an empty text from a forgotten key.
  EXPECT_EQ(state.bytes(), std::string("draft:101:11").size());
}

TEST(PageStateTest, RefusesKeysOutOfBoundsAndWritesBeyondItsSize) {
  PageState state;
  const std::string key_text = "ключ хранилища страницы должен быть от 1 до 256 байт";
  // keep() returns the refusal text, or nothing on success. The bounds count bytes: 0 and 257 are
  // refused with the same text, 256 is accepted.
  EXPECT_EQ(state.keep("", "x"), key_text);
  EXPECT_EQ(state.keep(std::string(257, 'k'), "x"), key_text);
  EXPECT_FALSE(state.keep(std::string(256, 'k'), "x").has_value());
  // The JSON ends in `"x"}`, four characters, so the first match sitting there means that neither
  // refused write above left an entry.
  EXPECT_EQ(state.json().find("\"x\""), state.json().size() - 4) << "the longest key is kept";

  // Ten bytes short of the whole room, with the key above.
  const std::string big(PageState::max_bytes - 10 - state.bytes() - 3, 'a');
  // The store holds 257 bytes by now (a 256-byte key and "x"). The three bytes of the key "big"
  // are taken off as well, so this write ends exactly 10 bytes below the limit.
  EXPECT_FALSE(state.keep("big", big).has_value());
  const std::size_t before = state.bytes();
  EXPECT_EQ(before, PageState::max_bytes - 10);
  // The refusal names the size the store would have reached: the present bytes, 4 for the key
  // "more" and 1000 for its text.
  EXPECT_EQ(state.keep("more", std::string(1000, 'b')),
            "хранилище страницы переполнено: " + std::to_string(before + 4 + 1000) + " байт из " +
                std::to_string(PageState::max_bytes));
  // Only the growth counts for a key already kept: 11 bytes more on a store 10 below its limit is
  // one byte too many.
  EXPECT_TRUE(state.keep("big", big + std::string(11, 'a')).has_value()) << "a replacement is measured too";
  EXPECT_EQ(state.bytes(), before) << "a refused write changes nothing";
  // Replacing a large value with a small one frees its room.
  EXPECT_FALSE(state.keep("big", "a").has_value());
  // The same write that was refused above now fits, because the store has shrunk to 257 + 3 + 1
  // bytes.
  EXPECT_FALSE(state.keep("more", std::string(1000, 'b')).has_value());
}

TEST(PageStateTest, TellsWhetherContentTheUserHasNotSeenArriveIsKept) {
  struct Case {
    const char* key;
    bool unsent;
  };
  // The colon belongs to the prefix: "unsent:" with nothing after it counts, while "unsent" and
  // "unsenta" do not.
  const Case cases[] = {{"unsent:101", true}, {"unsent:", true},       {"unsent", false},
                        {"unsenta", false},   {"draft:101:11", false}, {"uploads:101", false}};
  for (const auto& c : cases) {
    PageState state;
    // The keys "a" and "z" sort before and after every key in the table, so the tested entry is
    // neither the first nor the last one.
    ASSERT_FALSE(state.keep("a", "before").has_value());
    ASSERT_FALSE(state.keep(c.key, "{}").has_value());
    ASSERT_FALSE(state.keep("z", "after").has_value());
    EXPECT_EQ(state.holds_unsent(), c.unsent) << c.key;
    ASSERT_FALSE(state.keep(c.key, std::nullopt).has_value());
    EXPECT_FALSE(state.holds_unsent()) << c.key << " forgotten";
  }
}

// What a new start of the program takes over: every entry as it was, bytes of any kind among
// them; a text not written by snapshot() leaves the store as it is.
TEST(PageStateTest, ANewStartOfTheProgramTakesTheEntriesOver) {
  PageState before;
  // The length is passed explicitly because the text holds a zero byte, at which the constructor
  // from a plain literal would stop. sizeof also counts the closing zero, hence the minus one.
  ASSERT_FALSE(
      before.keep("draft:101:11", std::string("с нулём\0 и\nстрокой", sizeof("с нулём\0 и\nстрокой") - 1)).has_value());
  ASSERT_FALSE(before.keep("unsent:101", "{}").has_value());
  ASSERT_FALSE(before.keep("empty", "").has_value());
  const std::string bytes = before.snapshot();
  PageState after;
  // This entry must be gone after restore(): a snapshot replaces the contents and is not merged
  // into them.
  ASSERT_FALSE(after.keep("stale", "x").has_value());
  EXPECT_TRUE(after.restore(bytes));
  EXPECT_EQ(after.json(), before.json());
  EXPECT_EQ(after.bytes(), before.bytes());
  EXPECT_TRUE(after.holds_unsent());
  EXPECT_TRUE(after.restore("")) << "an empty store";
  EXPECT_EQ(after.json(), "{}");

  // The store is filled again so that a failed restore() which had cleared or half-filled it would
  // show in the comparison below.
  ASSERT_TRUE(after.restore(bytes));
  // In a snapshot an eight-digit decimal length stands before each key and each value. This one is
  // well formed but its key is a byte over the bound, so restore() has to keep the same key rule
  // as keep().
  const std::string too_long_key = "00000257" + std::string(257, 'k') + "00000000";
  // In order: a snapshot cut by one byte, one with half a length after it, a length with a letter
  // in it, an empty key, the long key, and a length of 9 with three bytes behind it.
  for (const std::string& bad : {bytes.substr(0, bytes.size() - 1), bytes + "0000", std::string("0000000x"),
                                 std::string("00000000") + "00000001x", too_long_key, std::string("00000009abc")}) {
    EXPECT_FALSE(after.restore(bad)) << bad;
    EXPECT_EQ(after.json(), before.json()) << "unchanged by " << bad;
  }
}

TEST(PageStateTest, TheCommandsReadTheirArgumentsAndAnswerThePage) {
  CommandTable table;
  auto state = std::make_shared<PageState>();
  register_page_state_commands(table, state);
  auto call = [&](const char* name, std::string args) {
    Answers answers;
    EXPECT_TRUE(invoke_handler(table, Invocation{name, Payload::from_json(args), answers.reply(name)}));
    EXPECT_EQ(answers.got.size(), 1u) << name << " answered at once, once";
    // With no answer a default one is returned, so the caller's comparison reports the failure and
    // an empty vector is not indexed.
    return answers.got.empty() ? Answer{} : answers.got[0];
  };
  EXPECT_EQ(call("page_state", "{}"), json("{}"));
  EXPECT_EQ(call("keep_page_state", R"({"key":"draft:1:2","value":"Ёж"})"), json("null"));
  EXPECT_EQ(call("keep_page_state", R"({"key":"open:1","value":"2"})"), json("null"));
  EXPECT_EQ(call("page_state", "{}"), json(R"({"draft:1:2":"Ёж","open:1":"2"})"));
  EXPECT_EQ(call("keep_page_state", R"({"key":"open:1","value":null})"), json("null"));
  EXPECT_EQ(call("keep_page_state", R"({"key":"open:1"})"), json("null")) << "a missing value forgets too";
  EXPECT_EQ(call("keep_page_state", R"({"value":"x"})"),
            refused("invalid argument `key` of command `keep_page_state`: missing required key `key`"));
  EXPECT_EQ(
      call("keep_page_state", R"({"key":"k","value":5})"),
      refused("invalid argument `value` of command `keep_page_state`: invalid type: integer `5`, expected a string"));
  // The arguments are readable here and the store itself says no, so the answer is a failure with
  // the store's text and not a refused argument.
  EXPECT_EQ(call("keep_page_state", R"({"key":"","value":"x"})"),
            failed("ключ хранилища страницы должен быть от 1 до 256 байт"));
  EXPECT_EQ(call("page_state", "{}"), json(R"({"draft:1:2":"Ёж"})"));
}

}  // namespace
}  // namespace korvenna::commands
