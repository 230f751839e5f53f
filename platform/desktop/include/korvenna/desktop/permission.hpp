// What a web view permission request asks for, and the answer, as plain values: the rule that
// decides (the shell's) is a pure function of these and the shown page's address, tested as a
// table without WebKit. The hook that meets WebKit is korvenna/desktop/permission_hook.hpp.
#pragma once

#include <cstdint>

namespace korvenna::desktop {

enum class PermissionKind : std::uint8_t {
  Microphone,
  Camera,
  MicrophoneAndCamera,
  Display,  // screen capture
  Other,    // geolocation, notifications, clipboard, device lists, ...
};

enum class PermissionDecision : std::uint8_t { Allow, Deny };

}  // namespace korvenna::desktop
