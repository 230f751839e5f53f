// The second half of a self-update, and the hand-over that starts it.
//
// The running program checks that it can be replaced (update_target), writes the verified new
// binary into the private update folder (write_update_binary), starts it as
// "<new binary> --update-from <installed program>" (start_update_helper) and ends
// (exit_after_hand_over). Started so, the new binary is the update helper: run_update_helper, the
// first thing program start does, sees "--update-from", takes the locale from the environment,
// waits for the old program to end, replaces the installed program with a copy of itself,
// restarts it with "--cleanup-temp <its own path>" and reports true, whereupon the process ends
// with 0. The restarted program's run_update_helper sees "--cleanup-temp" and deletes the
// helper's file on a thread of its own while the normal start goes on. When the helper cannot find
// its own file, or every copy failed, it starts the old program again (without arguments) so that
// the user keeps a program.
//
//   int main(int argc, char** argv) {
//     if (run_update_helper(std::vector<std::string>(argv, argv + argc))) return 0;
//     ...
//   }
//
// The helper has no console: each step is one line of "korvenna-update.log" beside the installed
// program ("[<seconds since 1970>] <message>"), and nothing goes to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvenna/os/error.hpp"

namespace korvenna::shell {

inline constexpr std::string_view update_log_name = "korvenna-update.log";

// The entry after the first "--update-from" (the program's own path counts as an entry),
// whatever it holds; none when the option is absent or last.
[[nodiscard]] std::optional<std::string> update_helper_target(std::span<const std::string> args);
// The same for "--cleanup-temp".
[[nodiscard]] std::optional<std::string> cleanup_temp_target(std::span<const std::string> args);

// What the helper asks of the system, replaceable so that tests need not wait for real.
struct UpdateHelperSystem {
  // A blocking pause: 2 s before the first copy, 500 ms after each failed copy and before each
  // deletion attempt of the clean-up.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Waits for the program that started the helper to end; empty: at most 15 s for the starter
  // (the pid the hand-over passed in KORVENNA_UPDATE_STARTER, else the parent), which is watched
  // from the helper's start on.
  std::function<void()> wait_for_starter;
  // The helper's own binary: the file that is copied and whose path the restart passes on.
  std::function<std::expected<std::filesystem::path, os::OsError>()> own_executable;

  // Real pauses, the parent watch and /proc/self/exe.
  [[nodiscard]] static UpdateHelperSystem real();
};

// The argument scan and what it asks for: helper mode (answers true once it is done, whatever
// came of it) or the clean-up thread (started and let go; answers false), or nothing (false).
[[nodiscard]] bool run_update_helper(std::span<const std::string> args);
[[nodiscard]] bool run_update_helper(std::span<const std::string> args, const UpdateHelperSystem& system);

// The update log of `target`: "korvenna-update.log" in the target's folder, or the bare name
// (the current folder) when the target has none.
[[nodiscard]] std::filesystem::path update_log_path(const std::filesystem::path& target);

// Appends "[<seconds>] <message>\n" to the log at `log`, creating it (mode 0600) when missing; the
// seconds are `now`'s since 1970, 0 before. A log that cannot be opened or written is skipped.
void append_update_log(const std::filesystem::path& log, std::string_view message);
void append_update_log(const std::filesystem::path& log, std::string_view message,
                       std::chrono::system_clock::time_point now);

// Deletes the helper's file at `path`, retrying: ten times a pause of 500 ms, then a deletion
// attempt, until one succeeds. Only a file directly inside the private update folder is deleted;
// any other path is left alone at once. Reports nothing.
void cleanup_temp_retry(std::string path);
void cleanup_temp_retry(std::string path, const std::function<void(std::chrono::milliseconds)>& sleep);

// The private update folder's path: the user's runtime folder when there is one, else the cache
// folder, joined with "<app identifier>-update". None when the user has neither.
[[nodiscard]] std::optional<std::filesystem::path> update_folder_path();
// The same folder, created (0700) when missing and checked to be the user's own, private and no
// link; the failure is the system's.
[[nodiscard]] std::expected<std::filesystem::path, os::OsError> update_folder();

// Puts the verified new binary into the update folder as "korvenna-new" (mode 0700, a new file
// written and flushed; a leftover of an earlier attempt is removed first) and answers its path.
// Fails with "запись temp: <system error text>".
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_update_binary(
    std::span<const std::uint8_t> bytes);

// The installed program an update is to replace: this program's own path, checked while it still
// runs. Fails with "current_exe: <text>" when the path is unknown or names a file that was replaced
// or removed since the start (the kernel's " (deleted)" form; the text is then ENOENT's), and with
// "нельзя записать в папку программы <folder>: <text>" when no file can be made in its folder
// (a file is made there and removed at once; nothing is left). update_target_from does the checks
// for a path as /proc/self/exe gives it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> update_target();
[[nodiscard]] std::expected<std::filesystem::path, std::string> update_target_from(
    const std::filesystem::path& running);

// Starts `helper` as "<helper> --update-from <target>", detached (own session, standard input
// from /dev/null, no descriptor of ours), with this process's pid in KORVENNA_UPDATE_STARTER so
// that the helper knows whom to wait for. Fails with "спавн helper'а: <text>" when the start fails.
[[nodiscard]] std::expected<void, std::string> start_update_helper(const std::filesystem::path& helper,
                                                                   const std::filesystem::path& target);

// Ends the process with exit code 0 once standard error is flushed, without running any
// destructor or exit handler (the window toolkit and the runtime's threads are still running).
[[noreturn]] void exit_after_hand_over();

}  // namespace korvenna::shell
