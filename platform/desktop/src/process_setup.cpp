#include "process_setup.hpp"

#include <glib.h>

#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {

namespace {

constexpr char egl_vendors[] = "__EGL_VENDOR_LIBRARY_FILENAMES";

// The program's own GStreamer plugins (the video recording's "autovideoflip" of
// gst/autovideoflip.cpp) lie in "gstreamer-1.0" beside the executable. WebKit's web process, which
// does the recording, inherits the search path when it starts, after this. Answers the folder, ""
// when there is none.
std::string add_own_media_plugins() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return {};
  gchar* folder = g_path_get_dirname(exe);
  gchar* plugins = g_build_filename(folder, "gstreamer-1.0", nullptr);
  std::string found;
  if (g_file_test(plugins, G_FILE_TEST_IS_DIR)) {
    found = plugins;
    std::string path = plugins;
    const char* current = g_getenv("GST_PLUGIN_PATH");
    if (current && *current) path += std::string(G_SEARCHPATH_SEPARATOR_S) + current;
    g_setenv("GST_PLUGIN_PATH", path.c_str(), TRUE);
  }
  g_free(plugins);
  g_free(folder);
  g_free(exe);
  return found;
}

}  // namespace

// With the product's software rendering (web_tuning.hpp) this process only shows the frames the web
// process paints, and needs no GL of its own. Left alone, WebKit would make an EGL display here with
// the web context, and GDK would set up GLX for its visuals, each starting Mesa's software driver:
// loading and relocating it (libLLVM above all) took a fifth of the start, before WebKit launches
// the web process. So this process starts without GL: libglvnd finds no EGL vendor (it reads its
// list once, at the first EGL call), and GDK_GL=disable keeps GDK off GLX. The vendor list is put
// back as soon as the web context exists, before WebKit launches its processes, which inherit the
// environment: the web process paints with EGL. GDK_GL stays: the web process's GDK, which then
// opens the display itself, has no more use for GLX than this one. Variables the user has set are
// the user's choice, and are left as they are.
ProcessSetup::ProcessSetup(bool sandbox, bool software_rendering) : plugins_(add_own_media_plugins()) {
  // Before GTK, WebKit or the program use them (web_sandbox.hpp).
  for (const auto& line :
       make_user_folders({g_get_home_dir(), g_get_user_config_dir(), g_get_user_data_dir(), g_get_user_cache_dir()})) {
    diagnostic(line);
  }
  // Started now, so that it runs while GTK starts.
  if (sandbox) sandbox_probe_.emplace();
  if (software_rendering) {
    if (!g_getenv("GDK_GL")) g_setenv("GDK_GL", "disable", TRUE);
    egl_vendors_held_ = !g_getenv(egl_vendors);
    if (egl_vendors_held_) g_setenv(egl_vendors, "/dev/null", TRUE);
  }
}

// Other threads exist by then; unsetenv only moves the later entries of the environment's array
// down, so a getenv running beside it never reads freed memory.
ProcessSetup::~ProcessSetup() {
  if (egl_vendors_held_) g_unsetenv(egl_vendors);
}

// Before the first web process starts, which the first view's load does (web_sandbox.hpp). The
// sandbox shows the web process only the system's libraries and data, so the program's own plugin
// folder is added to it, read-only.
void ProcessSetup::web_context_made(WebKitWebContext* context) {
  if (egl_vendors_held_) g_unsetenv(egl_vendors);
  egl_vendors_held_ = false;
  if (!context || !sandbox_probe_) return;
  if (const auto reason = sandbox_probe_->result()) {
    diagnostic(sandbox_fallback_line(*reason));
    return;
  }
  // WebKit resolves the home folder to tell whether a folder added to the sandbox lies in it (a
  // home folder that is not there ends the program inside WebKit), and bubblewrap binds folders of
  // it: without one (make_user_folders has said why) no web process starts in the sandbox.
  if (const char* home = g_get_home_dir(); !folder_resolves(home)) {
    diagnostic(sandbox_fallback_line(std::string("нет домашней папки ") + home));
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (!plugins_.empty()) webkit_web_context_add_path_to_sandbox(context, plugins_.c_str(), TRUE);
}

}  // namespace korvenna::desktop
