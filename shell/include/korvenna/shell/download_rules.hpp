#pragma once
// Where a file the page downloads is saved and under which name, apart from GTK and WebKit so that
// each decision can be checked as a table. The desktop layer's download hook asks them:
//
//   download_folder(getenv("XDG_DOWNLOAD_DIR"), user_dirs_value, "/home/anna")
//       -> the first absolute folder given, else "/home/anna/Downloads"
//   download_base_name("../../.ssh/id_rsa")   -> "id_rsa"      (the base name only)
//   download_base_name("..")                  -> "файл"        (nothing left)
//   numbered_download_name("отчёт.pdf", 0)    -> "отчёт.pdf"
//   numbered_download_name("отчёт.pdf", 2)    -> "отчёт (2).pdf"
//
// The name the page suggests is its own text (an attachment's file name from the server), so it
// is never trusted as a path: whatever it holds, the file lands directly in the download folder.

#include <optional>
#include <string>
#include <string_view>

namespace korvenna::shell {

// The name a download gets when the suggested one leaves nothing.
inline constexpr std::string_view download_fallback_name = "файл";

// The longest file name the folder's file system takes, in bytes.
inline constexpr std::size_t download_name_max = 255;

// The folder downloads go into: the environment's XDG_DOWNLOAD_DIR, else the user-dirs file's
// download folder (as GLib reads it), each only when it is an absolute path; else "Downloads" in
// the home folder. A trailing '/' is dropped (not from "/" itself).
[[nodiscard]] std::string download_folder(std::optional<std::string_view> environment,
                                          std::optional<std::string_view> user_dirs, std::string_view home);

// The suggested name reduced to a safe base name: the part after the last '/' or '\'; invalid
// UTF-8 as U+FFFD; control characters (C0, DEL, C1) and the hidden format characters
// (commands/text_bytes.hpp: bidirectional controls, zero-width characters) dropped, so that the
// name a file manager shows is the name the file has; then leading dots and blanks and trailing
// blanks dropped; "файл" when nothing is left.
[[nodiscard]] std::string download_base_name(std::string_view suggested);

// The name to try on the attempt-th try (0 first) for a safe base name: the name itself, then
// " (1)", " (2)", ... before its extension (the text from its last '.', when that is not its
// first character and at most 16 bytes long) or at its end. Shortened at a character boundary so
// that the whole name is at most download_name_max bytes.
[[nodiscard]] std::string numbered_download_name(std::string_view base_name, unsigned attempt);

}  // namespace korvenna::shell
