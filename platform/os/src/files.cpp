#include "korvenna/os/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace korvenna::os {
namespace {

// Closes a descriptor on every path out; release() hands it over when the caller closes it
// itself to see the result of close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[nodiscard]] std::expected<void, OsError> write_all(int fd, std::span<const std::uint8_t> content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    content = content.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<void, OsError> create_dir_all(const std::filesystem::path& folder) {
  if (folder.empty()) {
    return std::unexpected(OsError::from_code(ENOENT));
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    return {};
  }
  const OsError failure = OsError::last();
  if (failure.code == EEXIST) {
    if (is_folder(folder)) {
      return {};
    }
    return std::unexpected(failure);
  }
  if (failure.code != ENOENT) {
    return std::unexpected(failure);
  }
  // A parent is missing: make the parents first, then this folder.
  const std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) {
    return std::unexpected(failure);
  }
  if (auto made = create_dir_all(parent); !made) {
    return made;
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    return {};
  }
  const OsError second = OsError::last();
  if (second.code == EEXIST && is_folder(folder)) {
    return {};  // made by someone else in the meantime
  }
  return std::unexpected(second);
}

std::expected<std::vector<std::uint8_t>, OsError> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps a FIFO in the file's place from blocking the open; regular files ignore it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    return std::unexpected(OsError::last());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(OsError::last());
  }
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(OsError::from_code(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(OsError::from_code(EINVAL));
  }
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return std::unexpected(OsError::from_code(EFBIG));
  }
  std::vector<std::uint8_t> content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    if (n == 0) {
      return content;
    }
    // The file may have grown since fstat.
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) {
      return std::unexpected(OsError::from_code(EFBIG));
    }
    content.insert(content.end(), chunk, chunk + n);
  }
}

namespace {

// One line on standard error in one write, so that lines of other threads never land inside it;
// control characters (a line break in a file name) become blanks.
void console_line(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      c = ' ';
    }
  }
  text += '\n';
  const ssize_t written = ::write(2, text.data(), text.size());
  (void)written;
}

}  // namespace

std::expected<void, OsError> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> content) {
  return detail::replace_file(path, content, detail::flush_folder);
}

std::expected<void, OsError> detail::flush_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return std::unexpected(OsError::last());
  }
  // Some file systems cannot flush a folder and say so with EINVAL; nothing more can be done there.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) {
    return std::unexpected(OsError::last());
  }
  return {};
}

std::expected<void, OsError> detail::replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content, FolderFlush flush) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0) {
    return std::unexpected(OsError::from_code(EACCES));
  }

  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  // Built by appending: g++ 12's false -Wrestrict, docs/conventions.md W2.
  std::string temp_name(".");
  temp_name.append(path.filename().string());
  temp_name.append(".XXXXXX");
  std::string temp = (folder / temp_name).string();
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(OsError::last());
  }
  const auto discard = [&temp](OsError error) -> std::expected<void, OsError> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all(fd.get(), content); !written) {
    return discard(written.error());
  }
  if (::fsync(fd.get()) != 0) {
    return discard(OsError::last());
  }
  if (::close(fd.release()) != 0) {
    return discard(OsError::last());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return discard(OsError::last());
  }

  // The new content is in place from here on: a failure to flush the folder cannot undo that, so
  // the caller is told of success and the console of the risk.
  if (auto flushed = flush(folder); !flushed) {
    std::string line("[os] replaced ");
    line.append(path.string());
    line.append(", but its folder cannot be flushed: ");
    line.append(flushed.error().display());
    console_line(std::move(line));
  }
  return {};
}

std::expected<void, OsError> ensure_private_dir(const std::filesystem::path& folder) {
  if (folder.empty()) {
    return std::unexpected(OsError::from_code(ENOENT));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const OsError failure = OsError::last();
    if (failure.code != ENOENT) {
      return std::unexpected(failure);
    }
    if (auto made = create_dir_all(folder); !made) {
      return made;
    }
  }
  // Checked through a descriptor of the folder itself, so that what is checked is what is there
  // and a link in its place is never followed.
  // O_NONBLOCK: a FIFO in the folder's place must not block the open.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (dir.get() < 0) {
    return std::unexpected(OsError::last());
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) {
    return std::unexpected(OsError::last());
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(OsError::from_code(ENOTDIR));
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(OsError::from_code(EPERM));
  }
  return {};
}

std::expected<void, OsError> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> content,
                                            mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return std::unexpected(OsError::last());
  }
  const auto discard = [&path](OsError error) -> std::expected<void, OsError> {
    ::unlink(path.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all(fd.get(), content); !written) {
    return discard(written.error());
  }
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
    return discard(OsError::last());
  }
  if (::close(fd.release()) != 0) {
    return discard(OsError::last());
  }
  return {};
}

std::expected<std::uint64_t, OsError> replace_with_copy(const std::filesystem::path& source,
                                                        const std::filesystem::path& target) {
  return detail::replace_with_copy(source, target,
                                   [](const std::filesystem::path&) -> std::expected<void, OsError> { return {}; });
}

std::expected<std::uint64_t, OsError> detail::replace_with_copy(const std::filesystem::path& source,
                                                                const std::filesystem::path& target,
                                                                BeforeRename before_rename) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) {
    return std::unexpected(OsError::last());
  }
  struct stat from {};
  if (::fstat(in.get(), &from) != 0) {
    return std::unexpected(OsError::last());
  }
  if (!S_ISREG(from.st_mode)) {
    return std::unexpected(OsError::from_code(S_ISDIR(from.st_mode) ? EISDIR : EINVAL));
  }
  mode_t mode = 0755;
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) {
    if (existing.st_dev == from.st_dev && existing.st_ino == from.st_ino) {
      return std::unexpected(OsError::from_code(ETXTBSY));
    }
    if (S_ISREG(existing.st_mode)) {
      mode = existing.st_mode & 0777;
    }
  } else if (errno != ENOENT) {
    return std::unexpected(OsError::last());
  }

  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  // Built by appending: g++ 12's false -Wrestrict, docs/conventions.md W2.
  std::string temp_name(".");
  temp_name.append(target.filename().string());
  temp_name.append(".XXXXXX");
  std::string temp = (folder / temp_name).string();
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) {
    return std::unexpected(OsError::last());
  }
  const auto discard = [&temp](OsError error) -> std::expected<std::uint64_t, OsError> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  std::uint64_t copied = 0;
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return discard(OsError::last());
    }
    if (n == 0) {
      break;
    }
    if (auto written = write_all(out.get(), std::span(chunk.data(), static_cast<std::size_t>(n))); !written) {
      return discard(written.error());
    }
    copied += static_cast<std::uint64_t>(n);
  }
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) {
    return discard(OsError::last());
  }
  if (::close(out.release()) != 0) {
    return discard(OsError::last());
  }
  if (auto ready = before_rename(temp); !ready) {
    return discard(ready.error());
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return discard(OsError::last());
  }
  // The new program is in place; a folder that cannot be flushed cannot undo that, and whoever
  // replaces a program has no console to say so on.
  (void)flush_folder(folder);
  return copied;
}

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(OsError::last());
  }
  return {};
}

std::expected<void, OsError> empty_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO in the file's place from blocking the open; regular files ignore it.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    return std::unexpected(OsError::last());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(OsError::last());
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(OsError::from_code(EINVAL));
  }
  if (::ftruncate(fd.get(), 0) != 0 || ::fsync(fd.get()) != 0) {
    return std::unexpected(OsError::last());
  }
  return {};
}

}  // namespace korvenna::os
