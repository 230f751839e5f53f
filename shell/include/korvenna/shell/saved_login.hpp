// The remembered login: one text the page hands over whole (its SavedLogin JSON, password
// included) and gets back unchanged at the next start. The shell never looks inside it.
//
// The text lives in "saved_login.json" in the application's configuration folder, sealed with
// the per-user data protection (korvenna/os/protect.hpp), in a file of mode 0600 that is
// replaced atomically. It is never written in the clear: when no Secret Service can seal it,
// save_login fails and the old file stays as it was. A file that holds the text in the clear
// (written by hand or by an older program) is still read, and is sealed at the next save.
//
// The three commands run synchronously, on the caller's thread, and keep nothing in memory:
//
//   load_login(app)          -> the text, or none (null for the page) when there is no readable
//                               text: no file, an unreadable file, bytes that neither open
//                               under this user's key nor are valid UTF-8
//   save_login(app, data)    -> replaces the stored text with `data`, byte for byte
//   clear_login(app)         -> deletes the file (a missing one, or a folder in its place, is
//                               fine: neither holds a login); a file that cannot be
//                               deleted is cut to nothing instead, so that it logs no one in,
//                               and the call fails, saying whether a login is left in it
//
// Each resolves the configuration folder first (creating it) and fails with its StorageError
// text when that is impossible; save_login also fails with "не записать сохранёнку: ..." when
// the text cannot be sealed or written, clear_login with "не удалить сохранёнку: ..." when the
// file stays. No command writes a diagnostic line.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvenna/shell/config_folder.hpp"

namespace korvenna::shell {

inline constexpr std::string_view saved_login_file_name = "saved_login.json";

// A stored file longer than this is not read (load_login answers none): the page's record is a
// few hundred bytes, and a huge file in its place must not exhaust memory.
inline constexpr std::size_t saved_login_max_bytes = std::size_t{16} << 20;

// The configuration folder (created when missing) joined with "saved_login.json".
[[nodiscard]] std::expected<std::filesystem::path, StorageError> saved_login_path(const ConfigFolder& app);

[[nodiscard]] std::expected<std::optional<std::string>, StorageError> load_login(const ConfigFolder& app);

[[nodiscard]] std::expected<void, StorageError> save_login(const ConfigFolder& app, std::string_view data);

[[nodiscard]] std::expected<void, StorageError> clear_login(const ConfigFolder& app);

}  // namespace korvenna::shell
