/*
 * Carries out the two update commands of the page. The check fetches a status, logs it, tells the
 * page through the sink if an update is available, and answers with the status as JSON. The
 * install downloads a binary verified with the pinned key and then runs the hand-over steps in a
 * fixed order: target, write, helper, pause, exit. The first step that fails ends the install with
 * its error text, so exit is reached only after the helper has started.
 */
#include "korvenna/commands/update_commands.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "console_line.hpp"
#include "korvenna/async/timer.hpp"
#include "korvenna/build_config.hpp"
#include "korvenna/commands/server_state.hpp"

namespace korvenna::commands {

namespace asio = boost::asio;
using client_core::UpdateSettings;
using client_core::UpdateStatus;

UpdateSettings update_settings_from_build() {
  UpdateSettings s;
  s.host = std::string(build::server_host);
  s.port = build::update_port;
  s.manifest_path = std::string(build::update_manifest_path);
  s.binary_path = std::string(build::update_binary_path);
  s.signature_path = std::string(build::update_signature_path);
  s.current_version = std::string(build::app_version);
  return s;
}

// The server's version and the error text pass through console_safe before they reach the console.
// Without an error the line ends in a space after true or false.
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
  // Only an available update is worth an event; the caller gets the status either way, also when
  // the sink is empty.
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
                   // The captures stay with the registered handler and serve later calls too, so
                   // this run passes on copies of its own.
                   UpdateSettings mine = settings;
                   EventSink events = sink;
                   UpdateStatus status = co_await check_for_update(std::move(events), std::move(mine));
                   inv.reply.ok_json(client_core::update_status_json(status));
                 });
}

asio::awaitable<std::expected<void, std::string>> download_and_install_update(UpdateSettings settings,
                                                                              std::optional<crypto::PublicKey> pinned,
                                                                              UpdateHandOver hand_over) {
  // Without a pinned key there is nothing to check a signature against, so the install stops
  // before the download.
  if (!pinned) co_return std::unexpected(std::string(kNoUpdateKeyText));
  write_line("[update] скачивание бинаря + проверка ГОСТ-подписи…");
  crypto::PublicKey key = *pinned;
  auto binary = co_await client_core::download_verified_update(std::move(settings), std::move(key));
  if (!binary) co_return std::unexpected(std::move(binary.error()));
  write_line("[update] подпись ОК, " + std::to_string(binary->size()) + " байт — подмена EXE");
  // Checked before anything is written: a program that cannot be replaced keeps running as it is.
  auto target = hand_over.target();
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto written = hand_over.write_binary(*binary);
  if (!written) co_return std::unexpected(std::move(written.error()));
  // The helper is given what write_binary returned and the target found before it, which is why
  // both must have succeeded by now.
  auto started = hand_over.start_helper(*written, *target);
  if (!started) co_return std::unexpected(std::move(started.error()));
  // The window and the other tasks go on while the helper settles in.
  (void)co_await async::sleep_for(kHandOverPause);  // false only when the runtime stops: end all the same
  hand_over.exit();
  co_return std::expected<void, std::string>{};
}

void register_install_command(CommandTable& table, const asio::any_io_executor& runtime, UpdateSettings settings,
                              std::optional<crypto::PublicKey> pinned, UpdateHandOver hand_over) {
  // An atomic cannot be copied, but a shared_ptr to it can, so the handler stays copyable and its
  // runs look at the same flag.
  auto installing = std::make_shared<std::atomic<bool>>(false);
  table.add_task("download_and_install_update", runtime,
                 [settings = std::move(settings), pinned = std::move(pinned), hand_over = std::move(hand_over),
                  installing](Invocation inv) -> asio::awaitable<void> {
                   // Two installs would race for the update folder and both end the process.
                   if (installing->exchange(true)) {
                     // exchange returns the old value: the first call sees false and goes on,
                     // while a second one during it sees true and is refused at once instead of
                     // waiting.
                     inv.reply.fail(std::string(kInstallRunningText));
                     co_return;
                   }
                   UpdateSettings mine = settings;
                   std::optional<crypto::PublicKey> key = pinned;
                   UpdateHandOver steps = hand_over;
                   auto result =
                       co_await download_and_install_update(std::move(mine), std::move(key), std::move(steps));
                   // Cleared before the answer, so the page can try again after a failed install.
                   installing->store(false);
                   // Success is answered by the end of the process; only a test's exit comes back here.
                   if (!result) inv.reply.fail(std::move(result.error()));
                 });
}

}  // namespace korvenna::commands
