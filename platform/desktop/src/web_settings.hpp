// The web context and the view's settings as a WebTuning asks (korvenna/desktop/web_tuning.hpp).
#pragma once

#include <webkit2/webkit2.h>

#include "korvenna/desktop/web_tuning.hpp"

namespace korvenna::desktop {

// A new web context (null when WebKit cannot make one). With memory_pressure this also sets the
// network process's pressure settings, which WebKit takes only from a call made before the first
// website data manager exists, so this is the application's first web object.
[[nodiscard]] WebKitWebContext* new_web_context(const WebTuning& tuning);

void apply_view_tuning(WebKitSettings* settings, const WebTuning& tuning);

}  // namespace korvenna::desktop
