// The `media` scheme's session half: one detached task per request downloads the object through
// the logged-in session and answers exactly once.
//
//   handle_media_request(runtime, state, request.uri, [responder](MediaAnswer a) { ... });
//
// No `c` or `r`: 404 without consulting the session. No session: 503. A download failure: 404
// when asking again cannot mend it (the server refused, or an answer of another kind), 503
// otherwise. The lock of the session slot is held only to copy the session out.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvenna/client_core/error.hpp"
#include "korvenna/commands/media_scheme.hpp"
#include "korvenna/commands/server_state.hpp"

namespace korvenna::commands {

// Takes one answer; called exactly once per request, from a runtime thread.
using MediaRespond = std::function<void(MediaAnswer)>;

[[nodiscard]] MediaFetchError media_fetch_error(const client_core::NetError& error);

boost::asio::awaitable<void> media_fetch_task(std::shared_ptr<ServerState> state, std::optional<std::int64_t> c,
                                              std::optional<std::string> r, MediaRespond respond);

// Reads `c` and `r` from the URI's query, starts the task on `runtime` and returns at once.
void handle_media_request(const boost::asio::any_io_executor& runtime, std::shared_ptr<ServerState> state,
                          std::string_view uri, MediaRespond respond);

}  // namespace korvenna::commands
