#pragma once
// How the web context and the view are set up for what they show: one page that never navigates
// away, so nothing a browser keeps for a second page or for going back is worth its memory.
//
//   ApplicationSettings settings;               // every setting on: the product's choice
//   settings.web_tuning.memory_pressure = false;  // one off, to measure its share
//
// - document_cache_model: WebKit's smallest cache model (WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER): no
//   memory cache of resources across loads and no page cache. The page's assets come from the
//   program's own scheme, already in memory, so a cache of them only duplicates them.
// - software_rendering: the view paints without a GL compositor (hardware acceleration policy
//   NEVER). A compositor costs each process a GL context, buffers and the driver's own memory; a
//   messenger page has nothing for it to accelerate. Pictures, canvas encoding, audio playback
//   and capture do not depend on it (a WebDriver screenshot waits for the view's next paint: see
//   screenshot_png in testing/gui/korvenna_gui.py). With it the window's own process starts
//   without GL (Application::create): only the web process paints.
// - no_back_forward_cache: the view keeps no suspended copy of a left page (the page never leaves).
// - memory_pressure: the web process and the network process check their memory periodically and
//   release caches and collect garbage when above the thresholds of web_memory_limit_mb; WebKit
//   never kills either for it (no kill threshold).
//
// For measuring, a test-only environment switch turns settings off by name, and is read only when
// the application runs under automation (the test mode; the product never reads it):
//   KORVENNA_WEB_TUNING_OFF=cache-model,acceleration,page-cache,memory-pressure
#include <expected>
#include <string>
#include <string_view>

namespace korvenna::desktop {

struct WebTuning {
  bool document_cache_model = true;
  bool software_rendering = true;
  bool no_back_forward_cache = true;
  bool memory_pressure = true;

  friend bool operator==(const WebTuning&, const WebTuning&) = default;
};

// The memory the pressure handler of each web process aims to stay below, in MB, and its
// thresholds as fractions of it: above the first it releases what is cheap to rebuild (caches),
// above the second everything it can (garbage collection, decoded images). Checked every
// web_memory_poll_seconds.
inline constexpr unsigned web_memory_limit_mb = 128;
inline constexpr double web_memory_conservative_fraction = 0.5;
inline constexpr double web_memory_strict_fraction = 0.75;
inline constexpr double web_memory_poll_seconds = 10;

inline constexpr char web_tuning_off_variable[] = "KORVENNA_WEB_TUNING_OFF";

// `defaults` with the settings named in `names` (comma-separated, spaces allowed around each name;
// "" turns nothing off) turned off. An unknown or empty name refuses the whole list with a text
// naming it, so a mistyped measurement does not pass for a measured one.
[[nodiscard]] std::expected<WebTuning, std::string> web_tuning_without(std::string_view names, WebTuning defaults = {});

}  // namespace korvenna::desktop
