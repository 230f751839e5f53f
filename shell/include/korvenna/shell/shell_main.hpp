// Program start: the one place where the application is put together.
//
//   int main(int argc, char** argv) { return korvenna::shell::shell_main(argc, argv); }
//
// In order: the update-helper branch (run_update_helper: a run with "--update-from <target>"
// replaces the installed program and ends with 0, before any banner or window; "--cleanup-temp
// <path>" starts the clean-up beside the normal start), the two banner lines on standard error,
// the desktop application with the `media` scheme, the command dispatcher behind the page's
// scheme, and the window `main` loading the embedded page; then the main loop until the orderly
// exit. When the desktop application cannot be built or run (no display, for one) the process
// ends with 101 and
// "ошибка запуска оболочки «Корвенна» (GTK/WebKitGTK): <reason>" on standard error.
//
// Switches: "--automation" opens the web view to WebKitWebDriver (tests and the start-up
// benchmark only). Other arguments are ignored.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvenna/commands/invoke.hpp"
#include "korvenna/commands/server_state.hpp"
#include "korvenna/commands/update_commands.hpp"

namespace korvenna::desktop {
class Application;
}

namespace korvenna::shell {

inline constexpr std::string_view banner_line_1 = "══════════ Корвенна client — старт ══════════";
// "[net] ПРОД-режим: <server_host>:<server_port> (TLS-маскировка поверх ГОСТ, пробивка DPI)"
[[nodiscard]] std::string banner_line_2();

inline constexpr int exit_startup_failure = 101;

// What a test build adds to the shipped program; the product passes nothing.
struct ShellExtras {
  // Called after the shipped commands are registered, with the application that will run.
  std::function<void(commands::CommandTable&, desktop::Application&)> add_commands;
  // The server to log in to instead of the build's (a test peer on a port of its own).
  std::optional<commands::ServerSettings> server;
  // The update server to check instead of the build's (the same test peer).
  std::optional<client_core::UpdateSettings> update;
  // Called once the window exists and the setup step has run, before the main loop.
  std::function<void(desktop::Application&)> after_setup;
  // How close together three ends of the web process stop the reloading, instead of a minute.
  std::optional<std::chrono::steady_clock::duration> recovery_window;
};

int shell_main(int argc, char** argv, const ShellExtras& extras = {});

}  // namespace korvenna::shell
