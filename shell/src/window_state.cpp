#include "korvenna/shell/window_state.hpp"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <utility>

#include "korvenna/os/files.hpp"

namespace korvenna::shell {
namespace {

// The members of a record, in the order they are written.
enum class Member : std::uint8_t {
  Width,
  Height,
  X,
  Y,
  PrevX,
  PrevY,
  Maximized,
  Visible,
  Decorated,
  Fullscreen,
  Count,
};
constexpr std::array<std::string_view, static_cast<std::size_t>(Member::Count)> kMemberNames = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen",
};

std::optional<Member> member_named(std::string_view name) {
  for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
    if (kMemberNames[i] == name) return static_cast<Member>(i);
  }
  return std::nullopt;
}

bool is_unsigned_member(Member m) {
  return m == Member::Width || m == Member::Height;
}
bool is_boolean_member(Member m) {
  return m >= Member::Maximized;
}

std::uint32_t* unsigned_field(WindowRecord& r, Member m) {
  return m == Member::Width ? &r.width : &r.height;
}
std::int32_t* signed_field(WindowRecord& r, Member m) {
  switch (m) {
    case Member::X:
      return &r.x;
    case Member::Y:
      return &r.y;
    case Member::PrevX:
      return &r.prev_x;
    default:
      return &r.prev_y;
  }
}
bool* boolean_field(WindowRecord& r, Member m) {
  switch (m) {
    case Member::Maximized:
      return &r.maximized;
    case Member::Visible:
      return &r.visible;
    case Member::Decorated:
      return &r.decorated;
    default:
      return &r.fullscreen;
  }
}

// Builds the records straight from the parser's events, so that nothing of an unknown member is
// kept, however large or deep it is. Any departure from the structure stops the parse.
class StatesReader {
 public:
  using json = nlohmann::json;

  bool null() { return scalar(); }
  bool boolean(bool value) {
    if (skipping()) return true;
    if (where_ != Where::Record) return false;
    if (!pending_) return true;
    if (!is_boolean_member(*pending_)) return false;
    *boolean_field(record_, *pending_) = value;
    return took_value();
  }
  bool number_integer(json::number_integer_t value) { return integer(value < 0, value); }
  bool number_unsigned(json::number_unsigned_t value) { return integer(false, value); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool string(json::string_t&) { return scalar(); }
  bool binary(json::binary_t&) { return scalar(); }

  bool start_object(std::size_t) {
    if (skipping() || (where_ == Where::Record && !pending_)) {
      ++skip_depth_;
      return true;
    }
    switch (where_) {
      case Where::Start:
        where_ = Where::Top;
        return true;
      case Where::Top:
        if (!label_) return false;
        where_ = Where::Record;
        record_ = WindowRecord{};
        seen_ = 0;
        names_.clear();
        return true;
      default:
        return false;
    }
  }
  bool start_array(std::size_t) {
    if (skipping() || (where_ == Where::Record && !pending_)) {
      ++skip_depth_;
      return true;
    }
    return false;
  }
  bool end_array() {
    if (!skipping()) return false;
    return leave_skipped();
  }
  bool end_object() {
    if (skipping()) return leave_skipped();
    if (where_ == Where::Record) {
      if (seen_ != (1u << static_cast<unsigned>(Member::Count)) - 1) return false;
      states_.emplace(std::move(*label_), record_);
      label_.reset();
      where_ = Where::Top;
      return true;
    }
    if (where_ == Where::Top) {
      where_ = Where::Done;
      return true;
    }
    return false;
  }
  bool key(json::string_t& name) {
    if (skipping()) return true;
    if (where_ == Where::Top) {
      if (states_.contains(name)) return false;
      label_ = name;
      return true;
    }
    if (where_ != Where::Record) return false;
    if (!names_.insert(name).second) return false;
    pending_ = member_named(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  [[nodiscard]] std::optional<WindowStates> result() && {
    if (where_ != Where::Done) return std::nullopt;
    return std::move(states_);
  }

 private:
  enum class Where : std::uint8_t { Start, Top, Record, Done };

  [[nodiscard]] bool skipping() const { return skip_depth_ > 0; }

  bool leave_skipped() {
    --skip_depth_;
    return true;
  }

  // A string, a null or a fraction: fine as an unknown member's value, wrong everywhere else.
  bool scalar() {
    if (skipping()) return true;
    return where_ == Where::Record && !pending_;
  }

  template <typename T>
  bool integer(bool negative, T value) {
    if (skipping()) return true;
    if (where_ != Where::Record) return false;
    if (!pending_) return true;
    const Member m = *pending_;
    if (is_boolean_member(m)) return false;
    if (is_unsigned_member(m)) {
      if (negative ||
          static_cast<std::uint64_t>(value) > std::numeric_limits<std::uint32_t>::max()) {
        return false;
      }
      *unsigned_field(record_, m) = static_cast<std::uint32_t>(value);
    } else {
      const auto wide = static_cast<std::int64_t>(value);
      if ((!negative && static_cast<std::uint64_t>(value) >
                            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) ||
          (negative && wide < std::numeric_limits<std::int32_t>::min())) {
        return false;
      }
      *signed_field(record_, m) = static_cast<std::int32_t>(wide);
    }
    return took_value();
  }

  bool took_value() {
    seen_ |= 1u << static_cast<unsigned>(*pending_);
    pending_.reset();
    return true;
  }

  Where where_ = Where::Start;
  std::size_t skip_depth_ = 0;
  std::optional<std::string> label_;
  std::optional<Member> pending_;  // the known member whose value comes next
  WindowRecord record_;
  unsigned seen_ = 0;
  std::set<std::string, std::less<>> names_;
  WindowStates states_;
};

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_member(std::string& out, std::string_view name, const std::string& value, bool last) {
  out.append("    \"");
  out.append(name);
  out.append("\": ");
  out.append(value);
  out.append(last ? "\n" : ",\n");
}

std::string text_of(bool value) {
  return value ? "true" : "false";
}

// Marks the store as restoring for one scope; the previous mark comes back at its end.
class RestoringMark {
 public:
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
  if (touches_a_monitor(r, *monitors)) {
    const PhysicalPosition target =
        r.maximized ? PhysicalPosition{r.prev_x, r.prev_y} : PhysicalPosition{r.x, r.y};
    if (!window.set_outer_position(target)) return;
  }
  if (!window.set_inner_size({r.width, r.height})) return;
  if (r.maximized && !window.maximize()) return;
  if (!window.set_fullscreen(r.fullscreen)) return;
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
  r.x = position->x;
  r.y = position->y;
  return true;
}

}  // namespace

std::string write_window_states(const WindowStates& states) {
  if (states.empty()) return "{}";
  std::string out = "{\n";
  std::size_t left = states.size();
  for (const auto& [label, r] : states) {
    out.append("  ");
    append_json_string(out, label);
    out.append(": {\n");
    append_member(out, "width", std::to_string(r.width), false);
    append_member(out, "height", std::to_string(r.height), false);
    append_member(out, "x", std::to_string(r.x), false);
    append_member(out, "y", std::to_string(r.y), false);
    append_member(out, "prev_x", std::to_string(r.prev_x), false);
    append_member(out, "prev_y", std::to_string(r.prev_y), false);
    append_member(out, "maximized", text_of(r.maximized), false);
    append_member(out, "visible", text_of(r.visible), false);
    append_member(out, "decorated", text_of(r.decorated), false);
    append_member(out, "fullscreen", text_of(r.fullscreen), true);
    out.append(--left == 0 ? "  }\n" : "  },\n");
  }
  out.append("}");
  return out;
}

std::optional<WindowStates> read_window_states(std::string_view text) {
  StatesReader reader;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return std::move(reader).result();
}

std::optional<std::filesystem::path> window_state_path(const ConfigFolder& app) {
  const std::optional<std::filesystem::path> roaming =
      app.roaming_data_dir ? app.roaming_data_dir() : std::nullopt;
  if (!roaming || roaming->empty()) return std::nullopt;
  return *roaming / app.app_identifier / window_state_file_name;
}

WindowStates load_window_states(const ConfigFolder& app) {
  const auto path = window_state_path(app);
  if (!path) return {};
  const auto bytes = os::read_file(*path, window_state_max_bytes);
  if (!bytes) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return read_window_states(text).value_or(WindowStates{});
}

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
        records_[label] = *made;
      }
      if (window->show()) {
        (void)window->set_focus();
      }
    }
  }
  const std::lock_guard lock(mutex_);
  records_.try_emplace(label);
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
    r.prev_x = r.x;
    r.prev_y = r.y;
    r.x = moved->position.x;
    r.y = moved->position.y;
  } else if (const auto* resized = std::get_if<window_event::Resized>(&event)) {
    if (restoring_.load()) return;
    const auto minimized = window.is_minimized();
    if (!minimized || *minimized) return;
    const auto maximized = window.is_maximized();
    if (!maximized || *maximized) return;
    const std::lock_guard lock(mutex_);
    WindowRecord& r = records_[label];
    r.width = resized->size.width;
    r.height = resized->size.height;
  } else if (std::holds_alternative<window_event::CloseRequested>(event)) {
    WindowRecord r;
    {
      const std::lock_guard lock(mutex_);
      r = records_[label];
    }
    (void)refresh(window, r);
    const std::lock_guard lock(mutex_);
    records_[label] = r;
  } else {
    const std::lock_guard lock(mutex_);
    tracked_.erase(label);
  }
}

WindowStateSave WindowStateStore::save(const ConfigFolder& app) {
  std::vector<std::pair<std::string, std::shared_ptr<WindowPort>>> alive;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [label, tracked] : tracked_) {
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
    if (!refreshed) return WindowStateSave::RefreshFailed;
  }
  const std::string text = write_window_states(records());
  const auto folder = app_config_dir(app);
  if (!folder) return WindowStateSave::NoConfigFolder;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (!os::replace_file(*folder / window_state_file_name, std::span(data, text.size()))) {
    return WindowStateSave::CannotWrite;
  }
  return WindowStateSave::Written;
}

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
