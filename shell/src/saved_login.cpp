#include "korvenna/shell/saved_login.hpp"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "korvenna/os/files.hpp"
#include "korvenna/os/protect.hpp"

namespace korvenna::shell {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // allowed range of the second byte
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (bytes.size() - i < length) {
      return false;
    }
    if (bytes[i + 1] < low || bytes[i + 1] > high) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// Bytes that may hold the password: wiped when they go out of scope.
class WipedBytes {
 public:
  explicit WipedBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  [[nodiscard]] std::span<const std::uint8_t> view() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::optional<std::string> as_text(std::span<const std::uint8_t> bytes) {
  if (!is_valid_utf8(bytes)) {
    return std::nullopt;
  }
  return std::string(bytes.begin(), bytes.end());
}

// Whether the file at `path` could still answer a login: readable and not empty.
bool holds_text(const std::filesystem::path& path) {
  const auto read = os::read_file(path, saved_login_max_bytes);
  if (!read) return false;
  const WipedBytes bytes(std::move(*read));
  return !bytes.view().empty();
}

}  // namespace

std::expected<std::filesystem::path, StorageError> saved_login_path(const ConfigFolder& app) {
  auto folder = app_config_dir(app);
  if (!folder) {
    return std::unexpected(folder.error());
  }
  return *folder / saved_login_file_name;
}

std::expected<std::optional<std::string>, StorageError> load_login(const ConfigFolder& app) {
  const auto path = saved_login_path(app);
  if (!path) {
    return std::unexpected(path.error());
  }
  auto read = os::read_file(*path, saved_login_max_bytes);
  if (!read) {
    return std::optional<std::string>();
  }
  const WipedBytes stored(std::move(*read));
  if (auto opened = os::unprotect(stored.view(), app.app_identifier)) {
    const WipedBytes plain(std::move(*opened));
    return as_text(plain.view());
  }
  // Not sealed for this user: the file may hold the text in the clear. A sealed blob never
  // passes as text, since its first byte cannot occur in UTF-8.
  return as_text(stored.view());
}

std::expected<void, StorageError> save_login(const ConfigFolder& app, std::string_view data) {
  const auto path = saved_login_path(app);
  if (!path) {
    return std::unexpected(path.error());
  }
  const auto* first = reinterpret_cast<const std::uint8_t*>(data.data());
  auto sealed = os::protect(std::span<const std::uint8_t>(first, data.size()), app.app_identifier);
  if (!sealed) {
    return std::unexpected(StorageError{StorageError::Kind::CannotWriteSavedLogin, sealed.error().display()});
  }
  if (auto written = os::replace_file(*path, *sealed); !written) {
    return std::unexpected(StorageError{StorageError::Kind::CannotWriteSavedLogin, written.error().display()});
  }
  return {};
}

std::expected<void, StorageError> clear_login(const ConfigFolder& app) {
  const auto path = saved_login_path(app);
  if (!path) {
    return std::unexpected(path.error());
  }
  const auto removed = os::remove_file(*path);
  if (removed || removed.error().code == ENOENT) {
    return {};
  }
  // A folder in the file's place never held a login (load_login answers none): nothing to forget.
  std::error_code ignored;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(*path, ignored))) {
    return {};
  }
  // A file that cannot be deleted (its folder read-only) must not log anyone in at the next start:
  // cut to nothing, it reads as no login. Either way the user is told, since the file stays.
  const std::string reason = removed.error().display();
  if (os::empty_file(*path) || !holds_text(*path)) {
    return std::unexpected(StorageError{StorageError::Kind::SavedLoginNotRemovedButEmpty, reason});
  }
  return std::unexpected(StorageError{StorageError::Kind::SavedLoginNotRemoved, reason});
}

}  // namespace korvenna::shell
