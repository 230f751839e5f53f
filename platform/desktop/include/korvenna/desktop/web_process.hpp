#pragma once
// How the web process that showed the page ended (WebKit's termination reasons), for the rules
// that decide what follows without GTK (Application::on_web_process_ended).

#include <cstdint>

namespace korvenna::desktop {

enum class WebProcessEnd : std::uint8_t { Crashed, OutOfMemory, Terminated };

}  // namespace korvenna::desktop
