/*
 * Remembers the files of the latest drop and reads them back by drop number and index. A new add
 * replaces the previous list, after which read refuses the older number. The event text carries
 * that number and the files in index order, but not their paths.
 */
#include "korvenna/shell/dropped_files.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>

#include "korvenna/os/files.hpp"
#include "korvenna/protocol/json_writer.hpp"

namespace korvenna::shell {

namespace {

// Guesses from the name alone, without opening the file; an uncertain guess gives an empty type.
std::string mime_type_of(const std::string& name) {
  gboolean uncertain = FALSE;
  gchar* content_type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  std::string type;
  if (content_type && !uncertain) {
    if (gchar* mime = g_content_type_get_mime_type(content_type)) {
      type = mime;
      g_free(mime);
    }
  }
  g_free(content_type);
  return type;
}

}  // namespace

std::pair<std::int64_t, std::vector<DroppedFile>> DroppedFiles::add(const std::vector<std::string>& paths) {
  std::vector<DroppedFile> files;
  for (const auto& path : paths) {
    DroppedFile file;
    file.path = path;
    // The display name is valid UTF-8 and may differ from the bytes on disk, so reading goes by
    // path, never by name.
    gchar* shown = g_filename_display_basename(path.c_str());
    file.name = shown ? shown : "";
    g_free(shown);
    struct stat st {};
    // A folder or a vanished path stays in the list without type or size, which keeps indexes in
    // step with paths.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      file.type = mime_type_of(file.name);
      file.size = static_cast<std::uint64_t>(st.st_size);
    }
    files.push_back(std::move(file));
  }
  // Taken only now, so slow disk queries do not hold up a concurrent read.
  std::lock_guard lock(mutex_);
  files_ = files;
  return {++drop_, std::move(files)};
}

std::expected<std::vector<std::uint8_t>, std::string> DroppedFiles::read(std::int64_t drop, std::int64_t index) const {
  DroppedFile file;
  {
    std::lock_guard lock(mutex_);
    if (drop != drop_ || drop <= 0) {
      return std::unexpected("перетащенного файла больше нет: перетащите его снова");
    }
    if (index < 0 || static_cast<std::uint64_t>(index) >= files_.size()) {
      return std::unexpected("в перетаскивании нет файла номер " + std::to_string(index));
    }
    // Copied out so that the file is read without the lock, and a new drop meanwhile cannot change
    // it.
    file = files_[static_cast<std::size_t>(index)];
  }
  auto bytes = os::read_file(file.path, dropped_file_max);
  if (!bytes) {
    // The limit is applied at reading, since the file may have grown after the drop.
    if (bytes.error().code == EFBIG) {
      return std::unexpected("too_large: файл " + file.name + " больше " + std::to_string(dropped_file_max >> 20) +
                             " МБ");
    }
    return std::unexpected("не удалось прочитать файл " + file.name + ": " + bytes.error().display());
  }
  return std::move(*bytes);
}

std::string files_dropped_event(std::int64_t drop, std::int64_t x, std::int64_t y,
                                const std::vector<DroppedFile>& files) {
  std::string out;
  protocol::JsonWriter w(out);
  w.begin_object();
  w.key("drop");
  w.i64(drop);
  w.key("x");
  w.i64(x);
  w.key("y");
  w.i64(y);
  w.key("files");
  w.begin_array();
  for (const auto& file : files) {
    w.begin_object();
    w.key("name");
    w.string(file.name);
    w.key("type");
    w.string(file.type);
    w.key("size");
    w.u64(file.size);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace korvenna::shell
