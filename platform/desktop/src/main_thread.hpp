// The main thread of the desktop layer: which one it is, and the means to hand work and the
// last reference of a GObject over to it. post_to_main itself is public (application.hpp).
#pragma once

#include <glib.h>

#include <memory>

namespace korvenna::desktop {

// Notes the calling thread as the main one; Application::create calls it once GTK has started.
void mark_main_thread();

// Whether the calling thread is the one noted (false before any was).
[[nodiscard]] bool on_main_thread();

// Application::run tells the posts when the main loop runs (true) and when it has ended (false):
// at the end every post not yet run is let go without running, and later posts are dropped at
// once, so nothing waits for a loop that will not run again.
void main_loop_running(bool running);

// A reference on a GObject that is always dropped on the main thread: WebKit's objects are not
// meant to be finalised elsewhere, and the last holder of an answer may be a worker thread.
[[nodiscard]] std::shared_ptr<void> main_thread_ref(gpointer object);

}  // namespace korvenna::desktop
