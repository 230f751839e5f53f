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
//
// The install as the page invokes it: `download_and_install_update`.
//
//   register_install_command(table, runtime, update_settings_from_build(), pinned_key, hand_over);
//
// It downloads the program and its signature (client_core::download_verified_update), and only
// for a program that verifies against the pinned key checks that the installed program can be
// replaced, writes the new one, starts it as the update helper, pauses 800 ms on the runtime's
// timer and ends the process. The hand-over is the shell's (the command layer does not know the
// installed program, the update folder or how the process ends); tests pass their own.
// On success the page's call is never answered; a failure answers it with the text alone.
// One install runs at a time: another invocation meanwhile is refused at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvenna/client_core/update.hpp"
#include "korvenna/commands/invoke.hpp"
#include "korvenna/commands/server_state.hpp"
#include "korvenna/crypto/keys.hpp"

namespace korvenna::commands {

// The build's update server: the messenger's host, the update port, the paths of the manifest, the
// program and its signature, and the program's own version.
[[nodiscard]] client_core::UpdateSettings update_settings_from_build();

// The standard-error line of one check, without its LF. Text from the server has its control
// characters made visible.
[[nodiscard]] std::string update_check_line(const client_core::UpdateStatus& status);

// One check: the status, its line on standard error, and the event when an update is available.
[[nodiscard]] boost::asio::awaitable<client_core::UpdateStatus> check_for_update(EventSink sink,
                                                                                 client_core::UpdateSettings settings);

void register_update_commands(CommandTable& table, const boost::asio::any_io_executor& runtime,
                              client_core::UpdateSettings settings, EventSink sink);

// The steps after a verified download, as the shell does them, in this order.
struct UpdateHandOver {
  // The installed program the helper is to replace, checked to be replaceable before anything is
  // written (the process goes on when it is not): its path, or the page's text.
  std::function<std::expected<std::filesystem::path, std::string>()> target;
  // Puts the program's bytes where the helper is started from: its path, or the page's text.
  std::function<std::expected<std::filesystem::path, std::string>(std::span<const std::uint8_t>)> write_binary;
  // Starts the written program (the first path) as the update helper of the target (the second):
  // nothing, or the page's text.
  std::function<std::expected<void, std::string>(const std::filesystem::path&, const std::filesystem::path&)>
      start_helper;
  // Ends the process; the shell's never returns.
  std::function<void()> exit;
};

inline constexpr std::string_view kInstallRunningText = "обновление уже устанавливается";
inline constexpr std::chrono::milliseconds kHandOverPause{800};

// The install itself: its two standard-error lines, the download, the hand-over and the pause.
// Answers only when it failed (or when a test's exit returned): the text for the page. Without a
// pinned key nothing is fetched and kNoUpdateKeyText is the answer.
[[nodiscard]] boost::asio::awaitable<std::expected<void, std::string>> download_and_install_update(
    client_core::UpdateSettings settings, std::optional<crypto::PublicKey> pinned, UpdateHandOver hand_over);

void register_install_command(CommandTable& table, const boost::asio::any_io_executor& runtime,
                              client_core::UpdateSettings settings, std::optional<crypto::PublicKey> pinned,
                              UpdateHandOver hand_over);

}  // namespace korvenna::commands
