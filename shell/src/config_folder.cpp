/*
 * Resolves the application's configuration folder, creating it on demand, and words storage
 * failures for display.
 */
#include "korvenna/shell/config_folder.hpp"

#include "korvenna/os/files.hpp"

namespace korvenna::shell {

std::string StorageError::display() const {
  switch (kind) {
    case Kind::NoConfigFolder:
      return "нет каталога конфигурации: " + reason;
    case Kind::CannotCreateConfigFolder:
      return "не создать каталог конфигурации: " + reason;
    case Kind::CannotWriteSavedLogin:
      return "не записать сохранёнку: " + reason;
    case Kind::SavedLoginNotRemovedButEmpty:
      return "не удалить сохранёнку: " + reason + "; входа в ней больше нет";
    case Kind::SavedLoginNotRemoved:
      return "не удалить сохранёнку: " + reason + "; вход в ней остался";
  }
  // Reached only when kind matches no case above; the bare reason still gives some text.
  return reason;
}

std::expected<std::filesystem::path, StorageError> app_config_dir(const ConfigFolder& app) {
  // The provider may be unset, so it is tested before the call and then counts as an unknown
  // folder.
  const std::optional<std::filesystem::path> roaming = app.roaming_data_dir ? app.roaming_data_dir() : std::nullopt;
  // An empty path is refused too: joined with the identifier it would give a folder relative to
  // the working directory.
  if (!roaming || roaming->empty()) {
    return std::unexpected(StorageError{StorageError::Kind::NoConfigFolder, "unknown path"});
  }
  std::filesystem::path folder = *roaming / app.app_identifier;
  if (auto made = os::create_dir_all(folder); !made) {
    return std::unexpected(StorageError{StorageError::Kind::CannotCreateConfigFolder, made.error().display()});
  }
  return folder;
}

}  // namespace korvenna::shell
