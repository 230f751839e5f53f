// What the program's process needs around GTK's start and the web context's making, beside the
// web context's settings (web_settings.hpp) and the sandbox's probe (korvenna/desktop/web_sandbox.hpp):
// the program's own media plugins on GStreamer's search path, the sandbox of the web processes,
// and a start without GL of its own.
//
//   ProcessSetup process(settings.sandbox, settings.web_tuning.software_rendering);  // first of all
//   gtk_init_check(...);                          // the sandbox's probe runs meanwhile
//   context = new_web_context(settings.web_tuning);
//   process.web_context_made(context);            // before the first web process starts
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "korvenna/desktop/web_sandbox.hpp"

namespace korvenna::desktop {

class ProcessSetup {
 public:
  // Before anything (GTK's own threads among them) reads the environment: the plugin folder is
  // put on the search path, the sandbox's probe is started (with `sandbox`), and GL is held off
  // (with `software_rendering`).
  ProcessSetup(bool sandbox, bool software_rendering);
  // Puts GL's vendor list back if web_context_made has not.
  ~ProcessSetup();
  ProcessSetup(const ProcessSetup&) = delete;
  ProcessSetup& operator=(const ProcessSetup&) = delete;

  // Once the web context exists (`context` may be null: it could not be made): GL's vendor list
  // back for the processes WebKit launches, and the sandbox on where it can start, else its
  // console line.
  void web_context_made(WebKitWebContext* context);

 private:
  std::string plugins_;  // the program's own plugin folder, "" when there is none
  std::optional<SandboxProbe> sandbox_probe_;
  bool egl_vendors_held_ = false;
};

}  // namespace korvenna::desktop
