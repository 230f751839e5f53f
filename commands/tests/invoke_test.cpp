// The dispatcher: exact name lookup, exactly one answer per invocation, commands at once and as
// tasks, and `core_version`.
#include "korvenna/commands/invoke.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvenna/commands/testing/answers.hpp"

namespace korvenna::commands {
namespace {

namespace asio = boost::asio;

using commands::testing::Answers;
using commands::testing::failed;
using commands::testing::json;
using commands::testing::one;
using commands::testing::refused;

// Drives the dispatcher without a server: an Answers object hands out replies and collects in
// `got` what they deliver, and each test compares that list. Copies of a Reply share one answer;
// the first to answer wins, and when the last copy goes unanswered a failure naming the command is
// delivered instead. Handlers registered with add run inside invoke_handler, those registered with
// add_task only once the io_context runs, so the checks before and after run() tell the two apart.
// An Answers object has to outlive the replies taken from it.
TEST(Reply, AnswersExactlyOnceWhateverCopyAnswers) {
  Answers answers;
  {
    Reply first = answers.reply();
    Reply copy = first;
    EXPECT_TRUE(copy.ok_json("1"));
    // The answer was given through `copy`, yet `first` is refused and reports answered() as well:
    // the state belongs to all copies together. A refused call returns false and leaves `got` as
    // it was.
    EXPECT_FALSE(first.fail("late"));
    EXPECT_FALSE(copy.ok_bytes({1}));
    EXPECT_TRUE(first.answered());
  }
  // Both copies are gone by now, so this also shows that an answered reply adds no failure when it
  // is destroyed.
  EXPECT_EQ(answers.got, std::vector<Answer>{json("1")});
}

TEST(Reply, LastCopyGoneUnansweredAnswersOnce) {
  Answers answers;
  {
    Reply a = answers.reply("open_chat");
    // With two copies, the end of the block destroys `b` first, which must stay silent because `a`
    // still could answer; only the second destruction delivers the failure.
    Reply b = a;
  }
  EXPECT_EQ(answers.got, std::vector<Answer>{failed("command `open_chat` ended without an answer")});
}

TEST(CommandTable, ANameIsRegisteredOnce) {
  CommandTable table;
  EXPECT_TRUE(table.add("x", [](Invocation& inv) { inv.reply.ok_json("1"); }));
  // The refused second registration must not replace the first: the invocation below is answered
  // with "1", not "2". A null handler is refused too and leaves no "y" in names().
  EXPECT_FALSE(table.add("x", [](Invocation& inv) { inv.reply.ok_json("2"); }));
  EXPECT_FALSE(table.add("y", nullptr));
  Answers answers;
  EXPECT_TRUE(invoke_handler(table, Invocation{"x", Payload(), answers.reply()}));
  EXPECT_EQ(answers.got, std::vector<Answer>{json("1")});
  EXPECT_EQ(table.names(), std::vector<std::string>{"x"});
}

// Only the whole name, compared case-sensitively, is found; a name not found leaves the
// invocation with the caller, unanswered.
TEST(InvokeHandler, ExactNameLookup) {
  CommandTable table;
  register_version_command(table);
  for (const char* name : {"Core_version", "core_version ", " core_version", "", "core_versio", "CORE_VERSION",
                           "list_chats", "check_for_update", "upload_media_chunked"}) {
    Answers answers;
    Invocation inv{name, Payload::from_json("{}"), answers.reply()};
    // std::move only offers the invocation. On a failed lookup nothing may have been moved out of
    // it, because the following lines still ask inv.reply and answer through it.
    EXPECT_FALSE(invoke_handler(table, std::move(inv))) << name;
    EXPECT_TRUE(answers.got.empty()) << name;
    EXPECT_FALSE(inv.reply.answered()) << "the caller still holds the reply";
    EXPECT_TRUE(inv.reply.fail("unknown command"));
    EXPECT_EQ(answers.got.size(), 1u);
  }
  // The explicit length keeps the NUL: 12 letters and one byte make 13. Without it the string
  // would end at the NUL and equal the registered name.
  std::string with_nul("core_version\0", 13);
  Answers answers;
  EXPECT_FALSE(invoke_handler(table, Invocation{with_nul, Payload(), answers.reply()}));
}

TEST(InvokeHandler, CoreVersionWhateverThePayload) {
  CommandTable table;
  register_version_command(table);
  // Text that is not JSON and a raw body are among these, so the command must answer without
  // reading its payload.
  std::vector<Payload> payloads = {Payload(),
                                   Payload::from_json("{}"),
                                   Payload::from_json("null"),
                                   Payload::from_json("[1,2]"),
                                   Payload::from_json("{\"x\":5.0}"),
                                   Payload::from_json("not json {"),
                                   Payload::from_raw(RawBody{{1, 2, 3}, {{"x-container", "1"}}})};
  for (const auto& payload : payloads) {
    Answers answers;
    ASSERT_TRUE(invoke_handler(table, Invocation{"core_version", payload, answers.reply()}));
    EXPECT_EQ(answers.got, std::vector<Answer>{json("\"0.1.12\"")});
  }
}

// A task command: invoke_handler returns before the body runs; the body reads its arguments on
// the runtime and answers from there.
TEST(InvokeHandler, TaskCommandsRunDetachedOnTheRuntime) {
  asio::io_context runtime;
  CommandTable table;
  std::optional<std::int64_t> seen;
  // The body reaches `seen` through the closure, not through its own frame, so closure and locals
  // have to live until run() has finished both tasks.
  ASSERT_TRUE(table.add_task("open_chat", runtime.get_executor(), [&](Invocation inv) -> asio::awaitable<void> {
    // Suspends the body and resumes it through the executor, so the arguments are read after a
    // real suspension; `inv` is taken by value and lives in the coroutine's frame meanwhile.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    const ArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    if (!chat) {
      inv.reply.refuse(chat.error().text);
      co_return;
    }
    auto limit = args.u32("limit");
    if (!limit) {
      inv.reply.refuse(limit.error().text);
      co_return;
    }
    // Reached only when both arguments were read. The second call has the same id but stops at
    // `limit`, since 50.0 is refused as a floating point number even though it is whole;
    // 4294967295 is the largest u32 and passes.
    seen = *chat;
    inv.reply.ok_json(std::to_string(*limit));
  }));
  EXPECT_FALSE(
      table.add_task("open_chat", runtime.get_executor(), [](Invocation) -> asio::awaitable<void> { co_return; }));

  Answers ok, bad;
  EXPECT_TRUE(invoke_handler(
      table,
      Invocation{"open_chat", Payload::from_json(R"({"container_tenant_id":-5,"limit":4294967295})"), ok.reply()}));
  EXPECT_TRUE(invoke_handler(
      table, Invocation{"open_chat", Payload::from_json(R"({"container_tenant_id":-5,"limit":50.0})"), bad.reply()}));
  EXPECT_TRUE(ok.got.empty()) << "answered before the runtime ran";
  runtime.run();
  EXPECT_EQ(ok.got, std::vector<Answer>{json("4294967295")});
  EXPECT_EQ(bad.got, one(refused("invalid argument `limit` of command `open_chat`: invalid type: floating "
                                 "point `50.0`, expected u32")));
  EXPECT_EQ(seen, -5);
}

// A body that throws or forgets still answers, once.
TEST(InvokeHandler, ABodyThatDiesStillAnswers) {
  asio::io_context runtime;
  CommandTable table;
  table.add_task("throws", runtime.get_executor(), [](Invocation) -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself instead of being thrown inside the running task.
    co_return;
  });
  table.add_task("forgets", runtime.get_executor(), [](Invocation) -> asio::awaitable<void> { co_return; });
  table.add("forgets_at_once", [](Invocation&) {});
  Answers a, b, c;
  invoke_handler(table, Invocation{"throws", Payload(), a.reply("throws")});
  invoke_handler(table, Invocation{"forgets", Payload(), b.reply("forgets")});
  invoke_handler(table, Invocation{"forgets_at_once", Payload(), c.reply("forgets_at_once")});
  // Checked before run(): a plain command that forgets its answer has failed by the time
  // invoke_handler returns.
  EXPECT_EQ(c.got, std::vector<Answer>{failed("command `forgets_at_once` ended without an answer")});
  runtime.run();
  // The exception's own text, "boom", does not reach the answer; a throwing body reads the same as
  // one that forgot.
  EXPECT_EQ(a.got, std::vector<Answer>{failed("command `throws` ended without an answer")});
  EXPECT_EQ(b.got, std::vector<Answer>{failed("command `forgets` ended without an answer")});
}

// A runtime that goes away before running a task still answers its invocation.
TEST(InvokeHandler, TaskNeverRunAnswersWhenTheRuntimeIsGone) {
  // Outside the block because the answer arrives during the block's end: run() is never called,
  // and destroying the runtime drops the waiting task together with the last copy of its reply.
  Answers answers;
  {
    asio::io_context runtime;
    CommandTable table;
    table.add_task("t", runtime.get_executor(), [](Invocation inv) -> asio::awaitable<void> {
      inv.reply.ok_json("1");
      co_return;
    });
    invoke_handler(table, Invocation{"t", Payload(), answers.reply("t")});
  }
  EXPECT_EQ(answers.got, std::vector<Answer>{failed("command `t` ended without an answer")});
}

}  // namespace
}  // namespace korvenna::commands
