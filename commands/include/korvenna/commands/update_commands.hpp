// The update check as the page invokes it: `check_for_update`.
//
//   register_update_commands(table, runtime, update_settings_from_build(), sink);
//
// The command fetches the version manifest (korvenna/client_core/update.hpp), writes one line to
// standard error in every outcome,
//   "[update] проверка: текущая=0.1.12 сервер=0.1.13 доступно=true "            (no error)
//   "[update] проверка: текущая=0.1.12 сервер= доступно=false (ошибка: <text>)"  (an error)
// emits the page event "update-available" with the status only when a newer version is
// published, and answers the page with the status's JSON. It never fails: every problem is inside
// the status. Checks share nothing; several may run at once, each over its own connection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <string>

#include "korvenna/client_core/update.hpp"
#include "korvenna/commands/invoke.hpp"
#include "korvenna/commands/server_state.hpp"

namespace korvenna::commands {

// The build's update server: the messenger's host, the update port, the manifest path and the
// program's own version.
[[nodiscard]] client_core::UpdateSettings update_settings_from_build();

// The standard-error line of one check, without its LF. Text from the server has its control
// characters made visible.
[[nodiscard]] std::string update_check_line(const client_core::UpdateStatus& status);

// One check: the status, its line on standard error, and the event when an update is available.
[[nodiscard]] boost::asio::awaitable<client_core::UpdateStatus> check_for_update(EventSink sink,
                                                                                 client_core::UpdateSettings settings);

void register_update_commands(CommandTable& table, const boost::asio::any_io_executor& runtime,
                              client_core::UpdateSettings settings, EventSink sink);

}  // namespace korvenna::commands
