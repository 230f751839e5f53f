// Files and folders the application keeps for the user: create a private folder, read a whole
// file, replace a whole file atomically, delete a file; and for a self-update, check a private
// folder, write a new program file, and replace the installed program with a copy.
//
// Everything here is private to the user by construction: folders this layer creates get mode
// 0700 and files it writes get mode 0600, whatever the umask allows beyond that (a program file
// gets the mode its caller names, or the mode of the program it replaces). Errors come back as
// OsError values; nothing throws.
//
//   if (auto made = create_dir_all(folder); !made) return made.error().display();
//   if (auto done = replace_file(folder / "state.json", bytes); !done) ...
//
// replace_file never leaves a half-written file under the final name: a reader (or the next
// start after a crash or a power loss) finds either the complete old content or the complete
// new one. A crash between the creation of the temporary file and the rename can leave that
// temporary file (".<name>.XXXXXX") behind in the folder; nothing removes it later.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "korvenna/os/error.hpp"

namespace korvenna::os {

// Creates `folder` and every missing parent, each with mode 0700. An existing folder (or a
// symbolic link to one) is fine and keeps its mode. Something that is not a folder in the way
// fails with EEXIST (the last component) or ENOTDIR (a parent).
[[nodiscard]] std::expected<void, OsError> create_dir_all(const std::filesystem::path& folder);

// The whole content of the regular file at `path`. A folder fails with EISDIR, any other kind of
// file (a FIFO, a device) with EINVAL, without blocking on it; a file longer than `max_bytes`
// fails with EFBIG before anything of it is kept.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, OsError> read_file(const std::filesystem::path& path,
                                                                          std::size_t max_bytes);

// Replaces the file at `path` with `content`: the bytes go into a new file in the same folder
// (opened O_EXCL, mode 0600), are flushed to the disk, the new file is renamed over `path`, and
// the folder is flushed so the rename itself survives a power loss. The file at `path` may be
// missing; something else there (a folder) fails the rename and is left as it was. An existing
// file without the owner's write permission is a file the user made read-only: it is left as it
// is and the call fails with EACCES, as writing into it would (also for the superuser).
// On every failure before the rename the temporary file is removed and `path` is untouched. Once
// the rename is done the call succeeds: the new content is in place. A folder that cannot be
// flushed then (the rename might not survive a power loss) is reported as one line on standard
// error, "[os] replaced <path>, but its folder cannot be flushed: <error>".
[[nodiscard]] std::expected<void, OsError> replace_file(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> content);

namespace detail {

// Opens `folder` and flushes it; EINVAL (a file system that cannot flush a folder) counts as done.
[[nodiscard]] std::expected<void, OsError> flush_folder(const std::filesystem::path& folder);

// replace_file with another flush of the folder after the rename, so that a test can make that
// step fail; replace_file passes flush_folder.
using FolderFlush = std::expected<void, OsError> (*)(const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, OsError> replace_file(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> content, FolderFlush flush);

}  // namespace detail

// Makes sure `folder` is a private folder of ours: created with mode 0700 when missing (its
// parents too), and then checked, whoever made it: a symbolic link fails with ELOOP, something
// that is not a folder with ENOTDIR, a folder of another user or one that others may enter
// (any group or other permission bit) with EPERM. Nothing of an existing folder is changed.
[[nodiscard]] std::expected<void, OsError> ensure_private_dir(const std::filesystem::path& folder);

// Writes `content` into a new file at `path` that this call creates itself (O_CREAT | O_EXCL |
// O_NOFOLLOW: an existing file or link there fails with EEXIST and is left alone), gives it
// `mode`, and flushes it to the disk. On failure the new file is removed again.
[[nodiscard]] std::expected<void, OsError> write_new_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> content, mode_t mode);

// Replaces the file at `target` with a copy of the file at `source`, so that `target` holds
// either its old bytes or all of the new ones, whatever happens meanwhile: the copy goes into a
// new file beside `target` (".<name>.XXXXXX"), is flushed, gets the target's permission bits
// (0755 when there is no target yet; set-user and set-group bits are not carried over), and is
// renamed over `target`. Answers the number of bytes copied. A `source` that is `target` itself
// fails with ETXTBSY: a program cannot replace itself with itself. On every failure the new file
// is removed and `target` is untouched; a process killed in the middle can leave only that new
// file behind.
[[nodiscard]] std::expected<std::uint64_t, OsError> replace_with_copy(const std::filesystem::path& source,
                                                                      const std::filesystem::path& target);

namespace detail {

// replace_with_copy with a step run on the finished copy just before the rename, so that a test
// can fail or end the process there; replace_with_copy passes a step that does nothing.
using BeforeRename = std::expected<void, OsError> (*)(const std::filesystem::path& copy);
[[nodiscard]] std::expected<std::uint64_t, OsError> replace_with_copy(const std::filesystem::path& source,
                                                                      const std::filesystem::path& target,
                                                                      BeforeRename before_rename);

}  // namespace detail

// Deletes the file at `path` (a symbolic link itself, not its target). A missing file fails with
// ENOENT, a folder with EISDIR.
[[nodiscard]] std::expected<void, OsError> remove_file(const std::filesystem::path& path);

// Cuts the regular file at `path` to nothing in place and flushes it: for a file whose folder
// does not let it be deleted, and whose content must not be read again. A symbolic link is not
// followed (ELOOP), a folder fails with EISDIR, any other kind of file fails without blocking on
// it (a FIFO nobody reads with ENXIO, a device with EINVAL); a missing file fails with ENOENT.
[[nodiscard]] std::expected<void, OsError> empty_file(const std::filesystem::path& path);

}  // namespace korvenna::os
