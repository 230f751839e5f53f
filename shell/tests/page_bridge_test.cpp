// The page's command route: the sends and uploads under way that the quit asks about.
#include "korvenna/shell/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvenna::shell {
namespace {

using commands::CommandTable;
using commands::Invocation;
using commands::Reply;

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Each content command counts from its call until its answer, or until it lets its answer go
// without giving one; no other command counts, and an answer given twice releases once.
TEST(ContentUnderWayTest, CountsTheSendsAndUploadsUntilTheyAreAnswered) {
  auto table = std::make_shared<CommandTable>();
  std::vector<Reply> held;
  for (const char* name : {"send_message", "send_album_message", "upload_media_chunked", "list_chats"}) {
    table->add(name, [&held](Invocation& inv) { held.push_back(inv.reply); });
  }
  table->add("send_media_message", [](Invocation&) {});
  table->add("upload_media", [](Invocation& inv) { inv.reply.ok_json("{}"); });
  auto under_way = std::make_shared<ContentUnderWay>();
  const desktop::CommandSink sink = page_command_sink(table, under_way);
  std::vector<desktop::Response> answers;
  auto call = [&](const char* name) {
    sink(name, bytes("{}"), {},
         desktop::Completion(desktop::Responder([&](desktop::Response r) { answers.push_back(std::move(r)); },
                                                desktop::no_answer_response())));
  };

  call("send_message");
  call("send_album_message");
  call("upload_media_chunked");
  EXPECT_EQ(under_way->count(), 3u);
  call("list_chats");
  call("no_such_command");
  call("upload_media");
  EXPECT_EQ(under_way->count(), 3u) << "other commands, and one answered at once, leave it";
  call("send_media_message");
  EXPECT_EQ(under_way->count(), 3u) << "a command that drops its answer is no longer under way";

  ASSERT_EQ(held.size(), 4u);
  held[0].ok_json("null");
  EXPECT_EQ(under_way->count(), 2u);
  held[0].fail("again");
  EXPECT_EQ(under_way->count(), 2u) << "an answer given twice releases once";
  held[1].fail("истёк таймаут ожидания ответа сервера");
  EXPECT_EQ(under_way->count(), 1u) << "a failure is an answer too";
  held.clear();
  EXPECT_EQ(under_way->count(), 0u) << "the upload's answer let go unanswered";
  EXPECT_EQ(answers.size(), 7u) << "every call answered";

  EXPECT_EQ(ContentUnderWay::carries_content("send_message"), true);
  for (const char* other : {"typing", "react", "delete_message", "download_media", "upload", "send_messages", ""}) {
    EXPECT_FALSE(ContentUnderWay::carries_content(other)) << other;
  }
}

}  // namespace
}  // namespace korvenna::shell
