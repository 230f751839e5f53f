#pragma once
// How the web process that showed the page ended (WebKit's termination reasons), for the rules
// that decide what follows without GTK (Application::on_web_process_ended).

#include <cstdint>

namespace korvenna::desktop {

// Crashed: it ended on its own fault, or by a signal from outside (a kill, the kernel's
// out-of-memory killer), which WebKitGTK cannot tell apart. OutOfMemory: WebKit ended it at its
// memory limit. Terminated: the program stopped it through WebKit's API
// (webkit_web_view_terminate_web_process).
enum class WebProcessEnd : std::uint8_t { Crashed, OutOfMemory, Terminated };

}  // namespace korvenna::desktop
