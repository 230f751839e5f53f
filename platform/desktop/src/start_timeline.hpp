// The start's timeline, for the start-up benchmark: with KORVENNA_START_TIMELINE=1 in the
// environment the application notes the wall-clock time of each step of its start, and once the
// page has painted for the first time writes them as one diagnostic line:
//   [desktop] start timeline: create=<ms> gtk=<ms> context=<ms> view=<ms> requested=<ms>
//   navigation=<ms> first-paint=<ms> [<screen>=<ms>]
// (milliseconds since the epoch, so the benchmark can set them beside the process's start time).
// `navigation` and `first-paint` are the page's own: performance.timeOrigin and its first paint
// entry. Given start screens (StartScreen, application.hpp), the line waits after the first paint
// for the first of them whose condition holds, and ends with its name and the time of the frame
// after the one in which it held (the frame that showed it has been drawn by then); after
// start_screen_wait_ms without one it ends with "screen=none". Without the variable nothing is
// noted or written.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {

inline constexpr int start_screen_wait_ms = 120000;

class StartTimeline {
 public:
  // Reads the environment; the first mark ("create") is taken here.
  StartTimeline();
  void mark(const char* step);
  // Connects to the view's first finished load, after which the page's paint (and the first of
  // `screens` that it reaches) is asked for.
  void watch(WebKitWebView* view, std::vector<StartScreen> screens);
  // The page is loaded anew (its web process ended): its next finished load writes the line again,
  // with the start's marks and the new load's paint and screen.
  void rearm() { asked_ = false; }

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_painted(GObject* source, GAsyncResult* result, gpointer data);
  bool on_ = false;
  bool asked_ = false;
  std::vector<StartScreen> screens_;
  std::vector<std::pair<const char*, double>> marks_;
};

}  // namespace korvenna::desktop
