#include "korvenna/peer/keystore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvenna::peer {
namespace {

std::string errno_text(int e) {
  return std::strerror(e);
}

// Writes `text` to `path` through a temporary file and a rename, so a crash never leaves half a key.
[[nodiscard]] std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::string& text,
                                                          mode_t mode) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected("cannot create " + tmp.string() + ": " + errno_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("cannot write " + tmp.string() + ": " + errno_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("cannot finish " + tmp.string() + ": " + errno_text(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("cannot rename " + tmp.string() + ": " + errno_text(e));
  }
  return {};
}

// nullopt when the file does not exist; an error for anything else that goes wrong.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_small_file(
    const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected("cannot open " + path.string() + ": " + errno_text(errno));
  }
  std::string text;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected("cannot read " + path.string() + ": " + errno_text(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > 4096) {
      ::close(fd);
      return std::unexpected(path.string() + " is too large to be a key file");
    }
  }
  ::close(fd);
  return std::optional<std::string>{std::move(text)};
}

std::string trim(std::string s) {
  auto ws = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && ws(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && ws(s[start])) ++start;
  return s.substr(start);
}

}  // namespace

std::expected<LoadedKey, std::string> load_or_create_static_key(const std::filesystem::path& dir,
                                                                const gost::RandomSource& random) {
  std::error_code ec;
  const bool made = std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create the state folder " + dir.string() + ": " + ec.message());
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(dir.string() + " is not a folder");
  if (made) ::chmod(dir.c_str(), 0700);  // a folder the user already had keeps its mode

  const std::filesystem::path private_path = dir / kPrivateKeyFile;
  auto text = read_small_file(private_path);
  if (!text) return std::unexpected(text.error());

  LoadedKey loaded;
  if (text->has_value()) {
    std::string hex = trim(**text);
    wipe(std::span(reinterpret_cast<std::uint8_t*>((**text).data()), (**text).size()));
    auto d = from_hex(hex);
    wipe(std::span(reinterpret_cast<std::uint8_t*>(hex.data()), hex.size()));
    if (!d || d->size() != 32) {
      return std::unexpected(private_path.string() + " does not hold 64 hexadecimal digits");
    }
    auto key = static_key_from_private(*d);
    wipe(*d);
    if (!key) return std::unexpected(private_path.string() + ": " + key.error());
    loaded.key = std::move(*key);
  } else {
    loaded.key = generate_static_key(random);
    std::string hex = to_hex(loaded.key.d) + "\n";
    auto written = write_file(private_path, hex, 0600);
    wipe(std::span(reinterpret_cast<std::uint8_t*>(hex.data()), hex.size()));
    if (!written) return std::unexpected(written.error());
    loaded.created = true;
  }
  auto pub = write_file(dir / kPublicKeyFile, to_hex(loaded.key.pub) + "\n", 0644);
  if (!pub) return std::unexpected(pub.error());
  return loaded;
}

}  // namespace korvenna::peer
