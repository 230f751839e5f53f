#include "korvenna/commands/update_commands.hpp"

#include <utility>

#include "console_line.hpp"
#include "korvenna/build_config.hpp"

namespace korvenna::commands {

namespace asio = boost::asio;
using client_core::UpdateSettings;
using client_core::UpdateStatus;

UpdateSettings update_settings_from_build() {
  UpdateSettings s;
  s.host = std::string(build::server_host);
  s.port = build::update_port;
  s.manifest_path = std::string(build::update_manifest_path);
  s.current_version = std::string(build::app_version);
  return s;
}

std::string update_check_line(const UpdateStatus& status) {
  std::string line = "[update] проверка: текущая=";
  line += status.current;
  line += " сервер=";
  line += console_safe(status.server_version);
  line += " доступно=";
  line += status.available ? "true" : "false";
  line += ' ';
  if (!status.error.empty()) {
    line += "(ошибка: ";
    line += console_safe(status.error);
    line += ')';
  }
  return line;
}

asio::awaitable<UpdateStatus> check_for_update(EventSink sink, UpdateSettings settings) {
  UpdateStatus status = co_await client_core::check_update_status(std::move(settings));
  write_line(update_check_line(status));
  if (status.available && sink) {
    try {
      sink("update-available", client_core::update_status_json(status));
    } catch (...) {  // a failed emit changes nothing of the check
    }
  }
  co_return status;
}

void register_update_commands(CommandTable& table, const asio::any_io_executor& runtime, UpdateSettings settings,
                              EventSink sink) {
  table.add_task("check_for_update", runtime,
                 [settings = std::move(settings), sink = std::move(sink)](Invocation inv) -> asio::awaitable<void> {
                   UpdateSettings mine = settings;
                   EventSink events = sink;
                   UpdateStatus status = co_await check_for_update(std::move(events), std::move(mine));
                   inv.reply.ok_json(client_core::update_status_json(status));
                 });
}

}  // namespace korvenna::commands
