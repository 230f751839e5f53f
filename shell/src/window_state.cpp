/*
 * Keeps each window's size, position and flags from one run to the next, as records in a JSON file
 * keyed by window label. The loaded records go into a WindowStateStore; restore applies one to its
 * window and starts tracking it, events then keep it current, and save reads the live windows once
 * more and writes the file. Events for a label that restore has not tracked are ignored, so
 * restore comes first. One mutex guards the records and the tracked windows, and it is released
 * around calls that query or change a window. While a restore runs, a flag keeps the moves and
 * resizes it causes out of the records.
 */
#include "korvenna/shell/window_state.hpp"

#include <array>
#include <span>
#include <utility>

#include "korvenna/os/files.hpp"
#include "korvenna/protocol/json_schema.hpp"

// The file's record, described once for reading and writing; the members in the order written.
template <>
struct korvenna::protocol::json::Fields<korvenna::shell::WindowRecord> {
  using R = korvenna::shell::WindowRecord;
  static constexpr std::string_view name = "WindowRecord";
  // The strings are the names in the stored file, so changing one breaks the match with files
  // already written.
  static constexpr std::array slots{
      field<&R::width>("width"),
      field<&R::height>("height"),
      field<&R::x>("x"),
      field<&R::y>("y"),
      field<&R::prev_x>("prev_x"),
      field<&R::prev_y>("prev_y"),
      field<&R::maximized>("maximized"),
      field<&R::visible>("visible"),
      field<&R::decorated>("decorated"),
      field<&R::fullscreen>("fullscreen"),
  };
};

namespace korvenna::shell {
namespace {

namespace json = protocol::json;

// A file people may open and save in an editor, where a message off the wire would not be: a
// byte-order mark is passed over; a record is an object only; and every name comes once in its
// object, one the store does not know too.
constexpr json::TextRules file_rules{.byte_order_mark = true, .array_form = false, .distinct_unknown_keys = true};

// Marks the store as restoring for one scope; the previous mark comes back at its end.
class RestoringMark {
 public:
  // exchange sets the flag and fetches its old value in one step. A mark inside another finds true
  // and puts true back, so the inner one does not end the outer one's restoring.
  explicit RestoringMark(std::atomic<bool>& flag) : flag_(flag), before_(flag.exchange(true)) {}
  RestoringMark(const RestoringMark&) = delete;
  RestoringMark& operator=(const RestoringMark&) = delete;
  ~RestoringMark() { flag_.store(before_); }

 private:
  std::atomic<bool>& flag_;
  bool before_;
};

// The window as it is, for a label that has nothing stored. The previous position stays 0.
std::optional<WindowRecord> record_of(WindowPort& window) {
  // All the queries must succeed before anything is returned, so a half-read window never becomes
  // a record. refresh differs: it keeps what it managed to read.
  WindowRecord r;
  const auto size = window.inner_size();
  if (!size) return std::nullopt;
  const auto position = window.outer_position();
  if (!position) return std::nullopt;
  const auto maximized = window.is_maximized();
  if (!maximized) return std::nullopt;
  const auto visible = window.is_visible();
  if (!visible) return std::nullopt;
  const auto decorated = window.is_decorated();
  if (!decorated) return std::nullopt;
  const auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return std::nullopt;
  r.width = size->width;
  r.height = size->height;
  r.x = position->x;
  r.y = position->y;
  r.maximized = *maximized;
  r.visible = *visible;
  r.decorated = *decorated;
  r.fullscreen = *fullscreen;
  return r;
}

// Applies a stored record in the fixed order; the first failure ends it.
void apply_record(WindowPort& window, const WindowRecord& r) {
  if (!window.set_decorated(r.decorated)) return;
  const auto monitors = window.available_monitors();
  if (!monitors) return;
  // With no corner on a present monitor, say after one was unplugged, the position is skipped and
  // the window stays where it was placed; the size and flags still apply. The test uses x and y
  // even for a maximised record.
  if (touches_a_monitor(r, *monitors)) {
    // For a maximised record x and y are where maximising moved the window; the previous position
    // is where it stood before, and where it should return when unmaximised.
    const PhysicalPosition target = r.maximized ? PhysicalPosition{r.prev_x, r.prev_y} : PhysicalPosition{r.x, r.y};
    if (!window.set_outer_position(target)) return;
  }
  if (!window.set_inner_size({r.width, r.height})) return;
  // Maximising follows the position and size, so that those are given to the window in its normal
  // state.
  if (r.maximized && !window.maximize()) return;
  if (!window.set_fullscreen(r.fullscreen)) return;
  // Shown last, when everything else is set. A record that was not visible leaves the window as it
  // is, and focus is asked for only after a successful show.
  if (r.visible && window.show()) {
    (void)window.set_focus();
  }
}

// Reads the window's state into `r`; the first failing query ends it (what was read stays).
bool refresh(WindowPort& window, WindowRecord& r) {
  const auto maximized = window.is_maximized();
  if (!maximized) return false;
  r.maximized = *maximized;
  const auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return false;
  r.fullscreen = *fullscreen;
  const auto decorated = window.is_decorated();
  if (!decorated) return false;
  r.decorated = *decorated;
  const auto visible = window.is_visible();
  if (!visible) return false;
  r.visible = *visible;
  // The flags are stored by now. A maximised window's size and position are not the ones to return
  // to, so the earlier ones stay in the record; the same goes for a minimised window below. Both
  // count as success.
  if (*maximized) return true;
  const auto minimized = window.is_minimized();
  if (!minimized) return false;
  if (*minimized) return true;
  const auto size = window.inner_size();
  if (!size) return false;
  // A window without area would come back as one the user can neither see nor grab.
  if (size->width > 0 && size->height > 0) {
    r.width = size->width;
    r.height = size->height;
  }
  const auto position = window.outer_position();
  if (!position) return false;
  // The previous position is left alone: only Moved events shift it.
  r.x = position->x;
  r.y = position->y;
  return true;
}

}  // namespace

std::string write_window_states(const WindowStates& states) {
  std::string out;
  protocol::JsonWriter w(out, protocol::JsonWriter::Indented{2});
  json::write_json(w, states);
  return out;
}

// Text that fails to parse gives none as a whole; no records are picked out of a damaged file.
std::optional<WindowStates> read_window_states(std::string_view text) {
  auto states = json::read_json<WindowStates>(text, file_rules);
  if (!states) return std::nullopt;
  return std::move(*states);
}

// The function in the config may be unset, which is checked before it is called. save takes its
// folder from app_config_dir instead, so a written file is found again only if both lead to the
// same place.
std::optional<std::filesystem::path> window_state_path(const ConfigFolder& app) {
  const std::optional<std::filesystem::path> roaming = app.roaming_data_dir ? app.roaming_data_dir() : std::nullopt;
  if (!roaming || roaming->empty()) return std::nullopt;
  return *roaming / app.app_identifier / window_state_file_name;
}

// No path, an unreadable file and text that does not parse all end in an empty map: the program
// then starts as if nothing had been stored.
WindowStates load_window_states(const ConfigFolder& app) {
  const auto path = window_state_path(app);
  if (!path) return {};
  const auto bytes = os::read_file(*path, window_state_max_bytes);
  if (!bytes) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return read_window_states(text).value_or(WindowStates{});
}

// Only the four corners are tested, and a monitor's right and bottom edges are outside it. On a
// 1920 by 1080 monitor at (0, 0), an 800 by 600 window at (1900, 100) touches with its left
// corners; at (1920, 100) it does not.
bool touches_a_monitor(const WindowRecord& r, const std::vector<MonitorRect>& monitors) {
  // 64-bit sums: a stored corner near the 32-bit limits must not wrap onto a monitor.
  const std::int64_t left = r.x;
  const std::int64_t top = r.y;
  const std::int64_t right = left + r.width;
  const std::int64_t bottom = top + r.height;
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners = {
      {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  for (const MonitorRect& m : monitors) {
    const std::int64_t m_left = m.x;
    const std::int64_t m_top = m.y;
    const std::int64_t m_right = m_left + m.width;
    const std::int64_t m_bottom = m_top + m.height;
    for (const auto& [cx, cy] : corners) {
      if (cx >= m_left && cx < m_right && cy >= m_top && cy < m_bottom) return true;
    }
  }
  return false;
}

WindowStateStore::WindowStateStore(WindowStates loaded) : records_(std::move(loaded)) {}

void WindowStateStore::restore(const std::shared_ptr<WindowPort>& window) {
  if (!window) return;
  const std::string label = window->label();
  {
    // The mark covers the whole store: moves and resizes of other tracked windows are dropped too
    // until this scope ends.
    const RestoringMark mark(restoring_);
    std::optional<WindowRecord> stored;
    {
      const std::lock_guard lock(mutex_);
      if (auto it = records_.find(label); it != records_.end()) stored = it->second;
    }
    // The window operations run without the lock: a backend may answer them with events.
    if (stored && !stored->is_default()) {
      apply_record(*window, *stored);
    } else if (const auto made = record_of(*window)) {
      {
        const std::lock_guard lock(mutex_);
        // Made before the show below, so visible may be false here until a later refresh reads it
        // again.
        records_[label] = *made;
      }
      if (window->show()) {
        (void)window->set_focus();
      }
    }
  }
  const std::lock_guard lock(mutex_);
  // Leaves an existing record alone. If the window could not be read above, its label gets an
  // empty record, so that a tracked label has one from the start.
  records_.try_emplace(label);
  // Held weakly: tracking does not keep a closed window alive, and save skips those that are gone.
  tracked_[label] = Tracked{window};
}

void WindowStateStore::on_window_event(WindowPort& window, const WindowEvent& event) {
  const std::string label = window.label();
  {
    const std::lock_guard lock(mutex_);
    if (!tracked_.contains(label)) return;
  }
  if (const auto* moved = std::get_if<window_event::Moved>(&event)) {
    if (restoring_.load()) return;
    const auto minimized = window.is_minimized();
    if (!minimized || *minimized) return;
    const std::lock_guard lock(mutex_);
    WindowRecord& r = records_[label];
    // The old position moves to prev before the new one overwrites it. Maximising a window at
    // (100, 80) that jumps to (0, 0) leaves prev at (100, 80), which apply_record uses. That is
    // why a maximised window is not turned away here, as it is for Resized.
    r.prev_x = r.x;
    r.prev_y = r.y;
    r.x = moved->position.x;
    r.y = moved->position.y;
  } else if (const auto* resized = std::get_if<window_event::Resized>(&event)) {
    if (restoring_.load()) return;
    const auto minimized = window.is_minimized();
    if (!minimized || *minimized) return;
    const auto maximized = window.is_maximized();
    // The size of a maximised window is ignored, so the record keeps the one it had before.
    if (!maximized || *maximized) return;
    const std::lock_guard lock(mutex_);
    WindowRecord& r = records_[label];
    r.width = resized->size.width;
    r.height = resized->size.height;
  } else if (std::holds_alternative<window_event::CloseRequested>(event)) {
    WindowRecord r;
    {
      const std::lock_guard lock(mutex_);
      // Copied out, refreshed without the lock and written back. A refresh that fails midway still
      // stores the values it read, as its result is ignored here.
      r = records_[label];
    }
    (void)refresh(window, r);
    const std::lock_guard lock(mutex_);
    records_[label] = r;
  } else {
    const std::lock_guard lock(mutex_);
    // Only the tracking ends; the record stays and is still written by save.
    tracked_.erase(label);
  }
}

WindowStateSave WindowStateStore::save(const ConfigFolder& app) {
  std::vector<std::pair<std::string, std::shared_ptr<WindowPort>>> alive;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [label, tracked] : tracked_) {
      // The shared pointers keep these windows alive through the queries below, which run after
      // the lock is released.
      if (auto window = tracked.window.lock()) alive.emplace_back(label, std::move(window));
    }
  }
  for (const auto& [label, window] : alive) {
    WindowRecord r;
    {
      const std::lock_guard lock(mutex_);
      r = records_[label];
    }
    const bool refreshed = refresh(*window, r);
    {
      const std::lock_guard lock(mutex_);
      records_[label] = r;
    }
    // One window that cannot be read ends the save before the file is touched, so the earlier file
    // stays. What was read is already back in the records.
    if (!refreshed) return WindowStateSave::RefreshFailed;
  }
  // These are all the records, including those of labels with no window in this run, so their
  // stored state is not lost. records() takes the mutex itself and is called here with no lock
  // held.
  const std::string text = write_window_states(records());
  const auto folder = app_config_dir(app);
  if (!folder) return WindowStateSave::NoConfigFolder;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (!os::replace_file(*folder / window_state_file_name, std::span(data, text.size()))) {
    return WindowStateSave::CannotWrite;
  }
  return WindowStateSave::Written;
}

// Returns a copy, so the caller holds nothing that points into the guarded map.
std::optional<WindowRecord> WindowStateStore::record(std::string_view label) const {
  const std::lock_guard lock(mutex_);
  if (auto it = records_.find(label); it != records_.end()) return it->second;
  return std::nullopt;
}

WindowStates WindowStateStore::records() const {
  const std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace korvenna::shell
