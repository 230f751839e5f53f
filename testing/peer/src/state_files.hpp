// The peer's files in its state folder (the key, the messenger's state): written through a new
// file and a rename, so that a crash or a full disk never leaves half a file where a whole one
// was, and read whole with a bound on their size.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace korvenna::peer::detail {

[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                                     const std::string& text, mode_t mode);

// nullopt when the file does not exist; an error for anything else that goes wrong, a file longer
// than `max_bytes` among them. `what` names the file's kind in that error ("a key file").
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_whole_file(const std::filesystem::path& path,
                                                                                     std::size_t max_bytes,
                                                                                     std::string_view what);

}  // namespace korvenna::peer::detail
