// The desktop layer's side of restart.hpp: Application::create notes the environment the program
// started with and puts the watch on GLib's log; Application::on_web_process_lost_at_start sets
// the handler the watch calls.
#pragma once

#include <functional>

namespace korvenna::desktop {

// Both once per process; later calls do nothing.
void remember_start_environment();
void watch_log_for_lost_start();

// Replaces the handler (none: the error aborts the program as it would without the watch).
void set_lost_at_start_handler(std::function<void()> handler);

}  // namespace korvenna::desktop
