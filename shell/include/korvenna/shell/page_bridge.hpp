// The page's command route meets the dispatcher: a POST korvenna://localhost/ipc/<name> becomes
// one Invocation, and its Answer becomes the HTTP answer the page adapter expects.
//
// - A body sent as "application/octet-stream" is the raw form (bytes and every request header);
//   any other body is the JSON argument text.
// - Json answers 200 application/json; Bytes 200 application/octet-stream; Refused 400 and
//   Failed 500, both text/plain with the text as it is.
// - A name the table does not hold answers 500 "unknown command `<name>`".
#pragma once

#include <memory>

#include "korvenna/commands/invoke.hpp"
#include "korvenna/desktop/application.hpp"

namespace korvenna::shell {

[[nodiscard]] commands::Invocation make_invocation(std::string name, std::vector<std::uint8_t> body,
                                                   const desktop::Headers& headers, desktop::Completion done);

[[nodiscard]] desktop::CommandSink page_command_sink(std::shared_ptr<const commands::CommandTable> table);

}  // namespace korvenna::shell
