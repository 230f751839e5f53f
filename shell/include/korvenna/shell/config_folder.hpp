// ConfigFolder: where the application's configuration folder is, for the shell's files (the
// remembered login, the window-state record). Not to be confused with the desktop layer's
// AppHandle, the thread-safe reference to the running application.
//
// The configuration folder is the folder named by the application identifier inside the user's
// roaming application-data folder (on Linux the XDG configuration folder, see
// korvenna/os/paths.hpp). Every command that keeps a file there resolves the folder and creates
// it first, so after any of them it exists (mode 0700 when this program made it).
//
//   ConfigFolder app;                               // the real folders and identifier
//   ConfigFolder in_test{[&] { return temp_root; }, "app.korvenna.test"};
//   auto folder = app_config_dir(app);              // or a StorageError with the user's text
//
// It holds no state between commands: the folder is looked up at each call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "korvenna/build_config.hpp"
#include "korvenna/os/paths.hpp"

namespace korvenna::shell {

struct ConfigFolder {
  // Names the user's roaming application-data folder, or none when the system cannot say.
  std::function<std::optional<std::filesystem::path>()> roaming_data_dir = &os::roaming_app_data_dir;
  // Names the configuration folder inside it, and the keyring entry of the data protection.
  std::string app_identifier{build::app_identifier};
};

// A failure of the shell's file commands, with the Russian text the page receives.
struct StorageError {
  enum class Kind : std::uint8_t {
    NoConfigFolder,            // "нет каталога конфигурации: " + reason ("unknown path")
    CannotCreateConfigFolder,  // "не создать каталог конфигурации: " + the system's text
    CannotWriteSavedLogin,     // "не записать сохранёнку: " + the system's text
    // The remembered login's file could not be deleted: emptied (or holding nothing readable), so
    // that no login is left in it; or still holding it.
    SavedLoginNotRemovedButEmpty,  // "не удалить сохранёнку: " + the system's text + "; входа в ней больше нет"
    SavedLoginNotRemoved,  // "не удалить сохранёнку: " + the system's text + "; вход в ней остался"
  };

  Kind kind;
  std::string reason;

  [[nodiscard]] std::string display() const;

  friend bool operator==(const StorageError&, const StorageError&) = default;
};

// The application's configuration folder, created with any missing parents.
[[nodiscard]] std::expected<std::filesystem::path, StorageError> app_config_dir(const ConfigFolder& app);

}  // namespace korvenna::shell
