// The files of the latest drop on the window from another program, which the page reads through the
// shell (page_inputs.hpp, docs/page-bridge.md): what each is (its name, type and size, told to the
// page with the drop) and its bytes, read from the disk when the page asks.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvenna::shell {

// The largest dropped file that is read for the page: more than a page could hold in memory
// beside the copies a transfer makes, and far beyond what one upload can carry back.
inline constexpr std::uint64_t dropped_file_max = 256ull * 1024 * 1024;

struct DroppedFile {
  std::string path;
  std::string name;  // the base name as UTF-8 (as a file manager shows it)
  std::string type;  // the MIME type guessed from the name, "" when unknown
  std::uint64_t size = 0;
};

// The latest drop: written on the main thread, read on the runtime's. A new drop replaces the last.
class DroppedFiles {
 public:
  // Notes `paths` as the latest drop, each as the page will be told of it (a folder, or a path
  // that is gone, has no type and size 0, and reading it gives the system's message, so that the
  // user learns why nothing was attached); answers its number (1, 2, ...) and the files noted.
  std::pair<std::int64_t, std::vector<DroppedFile>> add(const std::vector<std::string>& paths);
  // The bytes of the `index`-th file of the drop `drop`, or the page's error text: a drop that is
  // not the latest, an index out of range, a file larger than dropped_file_max ("too_large: ..."),
  // one that cannot be read (the system's message).
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read(std::int64_t drop, std::int64_t index) const;

 private:
  mutable std::mutex mutex_;
  std::int64_t drop_ = 0;
  std::vector<DroppedFile> files_;
};

// The JSON text of the files-dropped event: {"drop": n, "x": x, "y": y, "files": [{"name",
// "type", "size"}, ...]}.
[[nodiscard]] std::string files_dropped_event(std::int64_t drop, std::int64_t x, std::int64_t y,
                                              const std::vector<DroppedFile>& files);

}  // namespace korvenna::shell
