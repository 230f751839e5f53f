/*
 * Works out where the user's config, cache, runtime and temporary files belong and where the
 * running executable lies. Environment variables win over fallbacks, and config and cache share
 * one order: the XDG variable, then HOME, then the user database. The directories are not created
 * or tested for existence here.
 */
#include "korvenna/os/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvenna::os {
namespace {

// A relative or empty value counts as unset: "cfg" and "" both give nullopt, so the result never
// depends on the working directory.
[[nodiscard]] std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

[[nodiscard]] std::optional<std::filesystem::path> home_from_user_database() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  // ERANGE means the record did not fit. Doubling from 4096 gives the eighth and last try 524288
  // bytes.
  for (int attempt = 0; attempt < 8; ++attempt) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A user without an entry gives rc 0 with found still null.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return std::nullopt;
    }
    // pw_dir points into buffer, so it has to become a path before the buffer goes.
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) {
    return config;
  }
  if (auto home = absolute_env("HOME")) {
    return *home / ".config";
  }
  if (auto home = home_from_user_database()) {
    return *home / ".config";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> runtime_dir() {
  return absolute_env("XDG_RUNTIME_DIR");
}

std::optional<std::filesystem::path> cache_dir() {
  if (auto cache = absolute_env("XDG_CACHE_HOME")) {
    return cache;
  }
  if (auto home = absolute_env("HOME")) {
    return *home / ".cache";
  }
  if (auto home = home_from_user_database()) {
    return *home / ".cache";
  }
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto tmp = absolute_env("TMPDIR")) {
    return *tmp;
  }
  return "/tmp";
}

std::expected<std::filesystem::path, OsError> executable_path() {
  std::string buffer(256, '\0');
  while (buffer.size() <= (std::size_t{1} << 20)) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return std::unexpected(OsError::last());
    }
    // readlink adds no terminator and cuts silently, so a full buffer proves nothing: 256 bytes in
    // 256 lead to another call with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buffer);
    }
    // The answer may have been cut to the buffer's size: ask again with more room.
    buffer.resize(buffer.size() * 2);
  }
  return std::unexpected(OsError::from_code(ENAMETOOLONG));
}

}  // namespace korvenna::os
