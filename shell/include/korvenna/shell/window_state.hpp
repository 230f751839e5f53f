// The window-state store: the geometry and visibility of the application's windows, kept
// between runs in ".window-state.json" in the configuration folder.
//
// Life of the store, all on the main thread in the application:
//
//   WindowStateStore store{load_window_states(app)};  // once, while the application is built
//   store.restore(window);                  // when the event loop creates the window "main"
//   store.on_window_event(*window, event);  // for every Moved, Resized, CloseRequested, Destroyed
//   store.save(app);                        // at the orderly exit (the tray's quit) only
//
// Nothing here reports to the user: a damaged or hostile file is ignored as a whole (the store
// starts empty and the window opens at its configured size), and a failed save leaves the old
// file as it was. Any other end of the process (a crash, the update hand-over) writes nothing.
//
// The file is one JSON object keyed by window label; each value is a record of exactly the ten
// members of WindowRecord, written in their declaration order with two-space indentation and no
// line feed at the end. Reading accepts any valid JSON of that structure: members in any order,
// unknown members ignored, but every record needs all ten members with values of their types
// (integers in range, no fractions or exponents; true or false). A record that breaks this, a
// name given twice in one object, invalid JSON, a file over window_state_max_bytes or one that
// cannot be read all give an empty store.
//
// Restore, for a window whose label has a stored record other than the default record:
//   1. set the native frame as `decorated` says;
//   2. if the rectangle (x, y, width, height) has a corner on one of the available monitors (its
//      left and top edges in, its right and bottom edges out), move the window to (prev_x,
//      prev_y) when `maximized`, else to (x, y); on no monitor, leave the position alone;
//   3. set the inner size; 4. maximise when `maximized`; 5. set full screen as `fullscreen` says;
//   6. when `visible`, show the window and focus it.
// With no record (or the default record) a record is made from the window as it is, then the
// window is shown and focused. The first failing window operation ends the restore silently.
// While the restore runs, Moved and Resized events are ignored, so the restore's own moves are
// not recorded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/desktop/window_port.hpp"
#include "korvenna/shell/config_folder.hpp"

namespace korvenna::shell {

// The window interface the store works through, the desktop layer's.
using desktop::MonitorRect;
using desktop::PhysicalPosition;
using desktop::PhysicalSize;
using desktop::WindowError;
using desktop::WindowEvent;
using desktop::WindowPort;
namespace window_event = desktop::window_event;

inline constexpr std::string_view window_state_file_name = ".window-state.json";

// A larger file is not read (the store starts empty): a record is about two hundred bytes.
inline constexpr std::size_t window_state_max_bytes = std::size_t{1} << 20;

struct WindowRecord {
  std::uint32_t width = 0;   // inner width
  std::uint32_t height = 0;  // inner height
  std::int32_t x = 0;        // outer left edge
  std::int32_t y = 0;        // outer top edge
  std::int32_t prev_x = 0;   // x before the last recorded move
  std::int32_t prev_y = 0;   // y before the last recorded move
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  // The default record stands for "nothing known": restore treats it like no record.
  [[nodiscard]] bool is_default() const { return *this == WindowRecord{}; }

  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// Records by window label, in label order (the file's member order).
using WindowStates = std::map<std::string, WindowRecord, std::less<>>;

// The file's exact written form.
[[nodiscard]] std::string write_window_states(const WindowStates& states);

// The records of a file's text, or none when the text breaks the read form (see above).
[[nodiscard]] std::optional<WindowStates> read_window_states(std::string_view text);

// Where the file lives, without creating anything: none when the roaming folder is unknown.
[[nodiscard]] std::optional<std::filesystem::path> window_state_path(const ConfigFolder& app);

// The stored records, or an empty set when there is no usable file.
[[nodiscard]] WindowStates load_window_states(const ConfigFolder& app);

// Whether a rectangle at (x, y) of the record's size has one of its four corners on a monitor.
[[nodiscard]] bool touches_a_monitor(const WindowRecord& record, const std::vector<MonitorRect>& monitors);

// How a save ended. The application ignores it; it is there to be seen in tests and logs.
enum class WindowStateSave : std::uint8_t {
  Written,
  RefreshFailed,   // a window query failed; nothing was written
  NoConfigFolder,  // the folder is unknown or cannot be created
  CannotWrite,     // the file could not be replaced; the old one stays
};

class WindowStateStore {
 public:
  explicit WindowStateStore(WindowStates loaded = {});
  WindowStateStore(const WindowStateStore&) = delete;
  WindowStateStore& operator=(const WindowStateStore&) = delete;

  // Restores the window from its record (or records it as it is), then tracks it. The store
  // keeps only a weak reference: a window that is gone is simply no longer refreshed.
  void restore(const std::shared_ptr<WindowPort>& window);

  // Moved and Resized update the window's record unless a restore is running or the window is
  // minimised (Resized also not while maximised); CloseRequested refreshes the record from the
  // window; Destroyed stops tracking it. Events of a window that was never restored are ignored.
  void on_window_event(WindowPort& window, const WindowEvent& event);

  // Refreshes the record of every tracked window that still exists, then writes the whole store
  // to the file, replacing it. A failing refresh stops the save before anything is written.
  WindowStateSave save(const ConfigFolder& app);

  [[nodiscard]] std::optional<WindowRecord> record(std::string_view label) const;
  [[nodiscard]] WindowStates records() const;

 private:
  struct Tracked {
    std::weak_ptr<WindowPort> window;
  };

  mutable std::mutex mutex_;  // guards records_ and tracked_
  WindowStates records_;
  std::map<std::string, Tracked, std::less<>> tracked_;
  // Held for the duration of a restore; the Moved and Resized handlers only look at it. An
  // atomic flag rather than a mutex: the backend may deliver those events re-entrantly on the
  // restoring thread, where trying a held std::mutex is undefined.
  std::atomic<bool> restoring_{false};
};

}  // namespace korvenna::shell
