// The page commands that talk to the server, joined to the dispatcher's table.
//
// Every one runs as a task of `runtime` and follows one shape: read the page arguments (the first
// refusal answers), take the session with require_client (the not-connected text answers, no
// console line), send one request holding only the command's own copy of the session, then answer
// with the page record's JSON or with net_error_to_ui's text.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "korvenna/shell/invoke.hpp"
#include "korvenna/shell/server_state.hpp"

namespace korvenna::shell {

// connect_and_login, logout and every session command. `sink` receives the `push` events of
// each connection the logins open.
void register_session_commands(CommandTable& table, boost::asio::any_io_executor runtime,
                               std::shared_ptr<ServerState> state, EventSink sink);

}  // namespace korvenna::shell
