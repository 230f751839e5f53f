/*
 * Replaces a file by way of a sibling with ".tmp" added to its name, and reads a file whole up to
 * a bound. Both work on raw descriptors and return failures as text with the path and the system's
 * reason. When a write, sync, close or rename fails, the sibling is removed and the target keeps
 * its former content.
 */
#include "state_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvenna::peer::detail {

namespace {

std::string state_errno_text(int e) {
  return std::strerror(e);
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, const std::string& text,
                                                       mode_t mode) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  // O_EXCL after the unlink means the descriptor is for a newly created file, so `mode` applies
  // and a leftover from an interrupted run is not reused.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected("cannot create " + tmp.string() + ": " + state_errno_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk instead of looping
      // forever.
      int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("cannot write " + tmp.string() + ": " + state_errno_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that the final name does not come to stand for data still
  // unwritten.
  if (::fsync(fd) != 0) {
    // Saved first, because close and unlink may overwrite errno.
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot finish " + tmp.string() + ": " + state_errno_text(e));
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("cannot finish " + tmp.string() + ": " + state_errno_text(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("cannot rename " + tmp.string() + ": " + state_errno_text(e));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read_whole_file(const std::filesystem::path& path,
                                                                       std::size_t max_bytes, std::string_view what) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected("cannot open " + path.string() + ": " + state_errno_text(errno));
  }
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected("cannot read " + path.string() + ": " + state_errno_text(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after each chunk: exactly `max_bytes` passes, and memory grows past the bound by at
    // most one buffer.
    if (text.size() > max_bytes) {
      ::close(fd);
      return std::unexpected(path.string() + " is too large to be " + std::string(what));
    }
  }
  ::close(fd);
  return std::optional<std::string>{std::move(text)};
}

}  // namespace korvenna::peer::detail
