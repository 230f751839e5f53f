// The start's timeline, for the start-up benchmark: with KORVENNA_START_TIMELINE=1 in the
// environment the application notes the wall-clock time of each step of its start, and once the
// page has painted for the first time writes them as one diagnostic line:
//   [desktop] start timeline: create=<ms> gtk=<ms> context=<ms> view=<ms> requested=<ms>
//   navigation=<ms> first-paint=<ms>
// (milliseconds since the epoch, so the benchmark can set them beside the process's start time).
// `navigation` and `first-paint` are the page's own: performance.timeOrigin and its first paint
// entry. Without the variable nothing is noted or written.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

namespace korvenna::desktop {

class StartTimeline {
 public:
  // Reads the environment; the first mark ("create") is taken here.
  StartTimeline();
  void mark(const char* step);
  // Connects to the view's first finished load, after which the page's paint is asked for.
  void watch(WebKitWebView* view);

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_painted(GObject* source, GAsyncResult* result, gpointer data);
  bool on_ = false;
  bool asked_ = false;
  std::vector<std::pair<const char*, double>> marks_;
};

}  // namespace korvenna::desktop
