#pragma once
// The program started anew in its own place, for the one end of the page's web process that WebKit
// does not survive: a sandboxed web process that ends before it has told WebKit its process id
// (killed or crashed right at its start) makes WebKit end the whole program, with the error
// "readPIDFromPeer: Unexpected short read from PID socket" of its process launcher, on which GLib
// aborts. The desktop layer watches GLib's log for that error and first calls the handler given to
// Application::on_web_process_lost_at_start, on the thread that logs it, inside WebKit's call: the
// handler may start the program anew with what it must carry over (restart_program, which does not
// return then); when it returns, the abort follows as before.
//
// What is carried over goes in environment variables (carried) and in descriptors of anonymous
// in-memory files that the new start inherits (carry_bytes); the new start takes them back
// (take_carried, take_carried_bytes) before Application::create, which notes the environment the
// program started with.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvenna::desktop {

struct Carried {
  std::string name;
  std::string value;
};

// Replaces this process with a new start of the same program: the same executable (as it was
// started, also when it has been replaced on disk since) and arguments, the environment the
// program started with and `carried` (which replaces a variable of the same name), the standard
// streams and the descriptors `inherited` open and every other descriptor closed, no signal
// blocked. Answers why it could not; it does not return otherwise.
[[nodiscard]] std::string restart_program(std::span<const Carried> carried, std::span<const int> inherited);

// An anonymous in-memory file holding `bytes` for the new start to read: its descriptor, or -1 when
// none could be made.
[[nodiscard]] int carry_bytes(std::string_view bytes);

// The value of the environment variable `name`, which is removed (none when it is not set).
[[nodiscard]] std::optional<std::string> take_carried(const char* name);

// The bytes of the descriptor that the environment variable `name` gives (carry_bytes'), read whole
// from its start; the variable is removed and the descriptor closed. None without the variable, or
// when it does not name a readable descriptor.
[[nodiscard]] std::optional<std::string> take_carried_bytes(const char* name);

// Whether a message of GLib's log is WebKit's launcher error for a web process that ended before
// it told its id.
[[nodiscard]] bool is_web_process_lost_at_start(std::string_view message);

}  // namespace korvenna::desktop
