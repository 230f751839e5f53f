/*
 * Reads a comma-separated list of web settings to switch off and returns the given defaults with
 * those turned false. Nothing here can switch a setting on, and a single unknown name fails the
 * whole list.
 */
#include "korvenna/desktop/web_tuning.hpp"

namespace korvenna::desktop {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::expected<WebTuning, std::string> web_tuning_without(std::string_view names, WebTuning defaults) {
  WebTuning tuning = defaults;
  // Only a wholly blank list means no change; an empty item in a longer one, as in "page-cache,",
  // is an unknown name.
  if (trimmed(names).empty()) return tuning;
  for (;;) {
    const std::size_t comma = names.find(',');
    const std::string_view name = trimmed(names.substr(0, comma));
    if (name == "cache-model") {
      tuning.document_cache_model = false;
    } else if (name == "acceleration") {
      tuning.software_rendering = false;
    } else if (name == "page-cache") {
      tuning.no_back_forward_cache = false;
    } else if (name == "memory-pressure") {
      tuning.memory_pressure = false;
    } else {
      std::string text = "unknown web setting '";
      text.append(name);
      text.append("' (known: cache-model, acceleration, page-cache, memory-pressure)");
      return std::unexpected(std::move(text));
    }
    if (comma == std::string_view::npos) return tuning;
    // From "page-cache, acceleration" (comma at 10) this drops 11 characters, and trimming removes
    // the space left in front.
    names.remove_prefix(comma + 1);
  }
}

}  // namespace korvenna::desktop
