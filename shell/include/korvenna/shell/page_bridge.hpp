// The page's command route meets the dispatcher: a POST korvenna://localhost/ipc/<name> becomes
// one Invocation, and its Answer becomes the HTTP answer the page adapter expects.
//
// - A body sent as "application/octet-stream" is the raw form (bytes and every request header);
//   any other body is the JSON argument text.
// - Json answers 200 application/json; Bytes 200 application/octet-stream; Refused 400 and
//   Failed 500, both text/plain with the text as it is.
// - A name the table does not hold answers 500 "unknown command `<name>`".
//
// The commands that carry the user's content to the server (the sends and the uploads) are
// counted from their call until their answer, or until the command has let its answer go
// without answering: the quit asks about them (ContentUnderWay). This is the program's own count,
// which holds whatever the page does: a page that hangs or has ended leaves nothing counted that
// the commands have answered.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "korvenna/commands/invoke.hpp"
#include "korvenna/desktop/application.hpp"

namespace korvenna::shell {

class ContentUnderWay {
 public:
  // send_message, send_media_message, send_album_message, upload_media, upload_media_chunked.
  [[nodiscard]] static bool carries_content(std::string_view command);
  [[nodiscard]] std::size_t count() const { return count_.load(); }

  // Held while one such command runs: released at its first answer (release()) or when the last
  // copy goes, whichever comes first.
  class Token {
   public:
    explicit Token(std::shared_ptr<ContentUnderWay> counter);
    ~Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    void release();

   private:
    std::shared_ptr<ContentUnderWay> counter_;
    std::atomic<bool> released_{false};
  };

 private:
  std::atomic<std::size_t> count_{0};
};

// `under_way`, when given, holds a token for each command that carries content until it answers.
[[nodiscard]] commands::Invocation make_invocation(std::string name, std::vector<std::uint8_t> body,
                                                   const desktop::Headers& headers, desktop::Completion done,
                                                   std::shared_ptr<ContentUnderWay::Token> under_way = nullptr);

[[nodiscard]] desktop::CommandSink page_command_sink(std::shared_ptr<const commands::CommandTable> table,
                                                     std::shared_ptr<ContentUnderWay> under_way = nullptr);

}  // namespace korvenna::shell
