/*
 * Turns a command sent by the page into an Invocation, runs it through the command table and maps
 * its Answer back to the page's completion. Commands that carry the user's content also get a
 * Token, which keeps a shared counter raised from before the handler runs until the first answer,
 * or until the last holder of the token is gone. shell_main reads that counter when the user asks
 * to quit from the tray.
 */
#include "korvenna/shell/page_bridge.hpp"

#include <utility>

namespace korvenna::shell {

using commands::Answer;
using commands::Invocation;
using commands::Payload;
using commands::RawBody;
using commands::RawHeader;
using commands::Reply;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The media type without its parameters decides; names and types compare without case.
bool is_raw_body(const desktop::Headers& headers) {
  // "Application/Octet-Stream; x=1" is lowered, cut at the semicolon and trimmed, and so matches.
  // Without a semicolon find gives npos and substr keeps the whole text. The string needs a name
  // because the view points into it.
  const std::string type = desktop::ascii_lower(headers.get("content-type"));
  return trim(std::string_view(type).substr(0, type.find(';'))) == "application/octet-stream";
}

}  // namespace

bool ContentUnderWay::carries_content(std::string_view command) {
  return command == "send_message" || command == "send_media_message" || command == "send_album_message" ||
         command == "upload_media" || command == "upload_media_chunked";
}

ContentUnderWay::Token::Token(std::shared_ptr<ContentUnderWay> counter) : counter_(std::move(counter)) {
  counter_->count_.fetch_add(1);
}

ContentUnderWay::Token::~Token() {
  release();
}

// exchange lets only the first call lower the count: after an answer it goes from 1 to 0, and the
// destructor's later call finds released_ set and leaves it at 0.
void ContentUnderWay::Token::release() {
  if (!released_.exchange(true)) counter_->count_.fetch_sub(1);
}

Invocation make_invocation(std::string name, std::vector<std::uint8_t> body, const desktop::Headers& headers,
                           desktop::Completion done, std::shared_ptr<ContentUnderWay::Token> under_way) {
  Payload payload;
  if (is_raw_body(headers)) {
    RawBody raw{std::move(body), {}};
    for (const auto& h : headers.all()) raw.headers.push_back(RawHeader{h.name, h.value});
    payload = Payload::from_raw(std::move(raw));
  } else {
    payload = Payload::from_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  }
  Reply reply(
      [done, under_way = std::move(under_way)](Answer answer) {
        // The count drops before the page hears the answer, so by then this command no longer
        // counts as under way.
        if (under_way) under_way->release();
        switch (answer.kind) {
          case Answer::Kind::Json:
            done.ok_json(answer.text);
            break;
          case Answer::Kind::Bytes:
            done.ok_bytes(std::move(answer.bytes));
            break;
          case Answer::Kind::Refused:
            done.fail(400, answer.text);
            break;
          case Answer::Kind::Failed:
            done.fail(500, answer.text);
            break;
        }
      },
      name);
  return Invocation{std::move(name), std::move(payload), std::move(reply)};
}

desktop::CommandSink page_command_sink(std::shared_ptr<const commands::CommandTable> table,
                                       std::shared_ptr<ContentUnderWay> under_way) {
  return [table = std::move(table), under_way = std::move(under_way)](
             std::string name, std::vector<std::uint8_t> body, desktop::Headers headers, desktop::Completion done) {
    std::shared_ptr<ContentUnderWay::Token> token;
    // The name is examined here because the next statement moves it away.
    if (under_way && ContentUnderWay::carries_content(name))
      token = std::make_shared<ContentUnderWay::Token>(under_way);
    Invocation invocation = make_invocation(std::move(name), std::move(body), headers, done, std::move(token));
    // When no handler is found, reply and name are still read below, which relies on
    // invoke_handler leaving the invocation intact whenever it returns false.
    if (!invoke_handler(*table, std::move(invocation))) {
      invocation.reply.fail("unknown command `" + invocation.name + "`");
    }
  };
}

}  // namespace korvenna::shell
