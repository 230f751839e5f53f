// Where things live on this machine: the folders the application keeps its files in, and the
// running program itself.
//
// On Linux the per-user configuration folder of the XDG base directories stands in for the
// roaming application-data folder; the application's own folder (named by its identifier) goes
// inside it:
//
//   if (auto root = roaming_app_data_dir()) {
//     auto folder = *root / "app.korvenna.desktop";   // e.g. /home/u/.config/app.korvenna.desktop
//   }
//
// The environment is read at each call, nothing is cached, so a process (or a test) that
// changes HOME or XDG_CONFIG_HOME sees the change at the next call.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "korvenna/os/error.hpp"

namespace korvenna::os {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config when HOME is an absolute
// path, else the home folder of the user database entry joined with ".config". None when none
// of them names a folder (the caller reports an unknown path). Relative values are ignored, as
// the XDG rules require. The folder is not created here.
[[nodiscard]] std::optional<std::filesystem::path> roaming_app_data_dir();

// $XDG_RUNTIME_DIR when it is an absolute path: the user's own folder for files that live no
// longer than the login. Not created or checked here; none when the variable is unset.
[[nodiscard]] std::optional<std::filesystem::path> runtime_dir();

// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache, else the user database's home
// folder joined with ".cache"; none when none of them names a folder. Not created here.
[[nodiscard]] std::optional<std::filesystem::path> cache_dir();

// The folder for temporary files: $TMPDIR when it is an absolute path, else "/tmp". Not created
// or checked here.
[[nodiscard]] std::filesystem::path temp_dir();

// The path of the running executable, read from /proc/self/exe. When the file has been replaced
// or removed since the start, the kernel's answer ends in " (deleted)"; it is returned as is.
[[nodiscard]] std::expected<std::filesystem::path, OsError> executable_path();

}  // namespace korvenna::os
