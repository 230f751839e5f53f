// The desktop layer end to end under a real X server: the window, the web view loading the
// fixture page from the embedded table, commands in both body forms, failures, events, the second
// scheme, the window's geometry and frame, and a screenshot.
//
//   desktop_gui_probe [--automation] <screenshot.png>
//
// With --automation the web view is open to WebKitWebDriver (webdriver_check.py starts the probe
// that way); the run then ends when the driver ends it.
//
// The page reports what it observed through the bridge; this program holds the expectations and
// exits 0 only when every check passed. A watchdog ends a run that stops making progress.

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixture_assets/assets.hpp"
#include "korvenna/desktop/application.hpp"

using namespace korvenna::desktop;

namespace {

struct Outcome {
  bool done = false;
  bool ok = false;
  std::string detail;
};

// Expected texts, byte for byte.
const std::string expected_json_body =
    "{\"text\":\"Привет, «мир» \\\"кавычки\\\" \\\\ \\u0001 😀\",\"n\":-9007199254740991,\"f\":0.5,"
    "\"list\":[1,2,3],\"nested\":{\"a\":null,\"b\":true}}";
const std::string push_one =
    "{\"kind\":\"MessageAppended\",\"text\":\"</script><script>alert(1)</script> \u2028 ' \\\" \\\\ ${x} `\","
    "\"n\":-1}";
const std::string push_two = "{\"seq\":2,\"list\":[],\"nested\":{\"u\":\"\\u0001\"}}";
const std::string push_after_unlisten = "{\"seq\":3}";

class Probe {
 public:
  Probe(Application& app, std::string screenshot, bool automation)
      : app_(app), screenshot_(std::move(screenshot)), automation_(automation) {
    for (const char* name :
         {"sink-json-bytes", "sink-raw-bytes-and-headers", "second-completion-refused", "page-json-invoke",
          "page-raw-invoke", "failure-is-plain-text", "dropped-completion-answers", "late-completion-from-thread",
          "first-completion-wins", "unknown-window-op", "bad-command-name", "command-needs-post", "is-maximized",
          "start-drag-bad-body", "assets-root-is-index", "assets-types", "assets-unknown-404",
          "assets-image-decodes", "second-scheme-cors-fetch", "second-scheme-request", "second-scheme-fallback",
          "events", "window-size", "window-undecorated", "window-minimum-size", "screenshot", "window-resized",
          "aborted-request-then-next", "drag-started", "window-drag", "toggle-maximize", "minimize",
          "close-answers", "close-request-handled", "before-show-hook", "post-from-thread"}) {
      outcomes_[name];
    }
  }

  ~Probe() {
    for (auto& t : threads_) t.join();
  }

  void record(const std::string& check, bool ok, std::string detail) {
    auto it = outcomes_.find(check);
    if (it == outcomes_.end()) {
      std::fprintf(stderr, "probe: unexpected report %s\n", check.c_str());
      unexpected_ = true;
      return;
    }
    if (it->second.done && it->second.ok) return;  // a later repeat (window-resized) cannot undo a pass
    it->second = Outcome{true, ok, std::move(detail)};
  }

  void command(std::string name, std::vector<std::uint8_t> body, Headers headers, Completion done) {
    const std::string text(body.begin(), body.end());
    if (name == "report") {
      const auto doc = nlohmann::json::parse(text, nullptr, false);
      if (doc.is_discarded() || !doc.is_object()) {
        done.fail(400, "bad report");
        return;
      }
      const std::string check = doc.value("check", "");
      bool ok = doc.value("ok", false);
      std::string detail = doc.value("detail", "");
      // The page only carries these two; the expectation is here.
      if (check == "events") ok = detail == nlohmann::json({"push:" + push_one, "push:" + push_two}).dump();
      if (check == "window-resized") ok = detail == "1000x700";
      record(check, ok, detail);
      done.ok_json("null");
      if (check == "window-resized" && ok) {
        // The orderly exit, asked for from another thread.
        const int code = finish();
        threads_.emplace_back([app = app_.handle(), code] { app.exit(code); });
      }
      if (check == "drag-started" && ok) finish_drag();
      return;
    }
    if (name == "slow") {
      // Answered after the page has given up on it.
      threads_.emplace_back([done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        done.ok_json("\"slow\"");
      });
      return;
    }
    if (name == "window_ops_done") {
      done.ok_json("null");
      after(700, &Probe::final_phase);
      return;
    }
    if (name == "echo_json") {
      record("sink-json-bytes", text == expected_json_body && headers.get("content-type") == "application/json",
             text + " | content-type=" + std::string(headers.get("content-type")) + " | origin=" +
                 std::string(headers.get("origin")));
      done.ok_json("{\"received\":" + text + "}");
      return;
    }
    if (name == "upload_raw") {
      bool same = body.size() == 300000;
      for (std::size_t i = 0; same && i < body.size(); ++i) same = body[i] == static_cast<std::uint8_t>(i * 7 + 3);
      const bool headers_ok = headers.get("x-container") == "-42" && headers.get("x-media-kind") == "image" &&
                              headers.get("x-filename") == "photo 1.jpg" &&
                              headers.get("content-type") == "application/octet-stream";
      record("sink-raw-bytes-and-headers", same && headers_ok,
             std::to_string(body.size()) + " bytes, x-container=" + std::string(headers.get("x-container")) +
                 " x-media-kind=" + std::string(headers.get("x-media-kind")) +
                 " x-filename=" + std::string(headers.get("x-filename")));
      std::vector<std::uint8_t> reversed(body.rbegin(), body.rend());
      done.ok_bytes(std::move(reversed));
      return;
    }
    if (name == "fail_plain") {
      done.fail(400, "Ошибка: «отказ» — проверка");
      return;
    }
    if (name == "never") return;  // the completion goes away unanswered
    if (name == "late") {
      threads_.emplace_back([done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done.ok_json("\"поздно\"");
      });
      return;
    }
    if (name == "twice") {
      const bool first = done.ok_json("1");
      const bool second = done.ok_json("2");
      record("second-completion-refused", first && !second, "first=" + std::to_string(first) +
                                                                 " second=" + std::to_string(second));
      return;
    }
    if (name == "events_ready") {
      done.ok_json("null");
      // From another thread, as the push forwarder will; the order must hold.
      threads_.emplace_back([this, app = app_.handle()] {
        app.post([this] {
          const bool main = std::this_thread::get_id() == main_thread_;
          record("post-from-thread", main, main ? "ran on the main thread" : "ran elsewhere");
        });
        app.emit("push", push_one);
        app.emit("push", "{not json");        // the page's JSON.parse throws; only a diagnostic line
        app.emit("push", std::string("\"\xff\""));  // not UTF-8: dropped before the page
        app.emit("push", push_two);
        app.emit("push", push_after_unlisten);  // the page's listener is gone by now
        app.emit("nobody-listens", "{}");
        app.emit("sync", "{}");
      });
      return;
    }
    if (name == "page_done") {
      done.ok_json("null");
      // Let the last paint land before the screenshot.
      after(700, &Probe::check_window);
      return;
    }
    done.fail(400, "unknown command " + name);
  }

  void probe_scheme(SchemeRequest request, Responder responder) {
    if (request.path == "/drop") return;  // answered by the fallback
    record("second-scheme-request",
           request.path == "/m" && request.query == "c=5&r=a%2Bb" && request.method == "GET" &&
               request.headers.get("origin") == page_origin,
           request.path + "?" + request.query + " origin=" + std::string(request.headers.get("origin")));
    threads_.emplace_back([responder, query = request.query] {
      const std::string text = "probe:" + query;
      responder.respond(Response{200, "text/plain; charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end()), {}});
    });
  }

  void check_window() {
    GtkWindow* window = app_.window();
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    record("window-size", width == 1100 && height == 760, std::to_string(width) + "x" + std::to_string(height));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    // The window manager adds no frame of its own to an undecorated window.
    record("window-undecorated", !gtk_window_get_decorated(window) && frame.width == width && frame.height == height,
           "decorated=" + std::to_string(gtk_window_get_decorated(window)) + " frame " +
               std::to_string(frame.width) + "x" + std::to_string(frame.height));

    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    GError* error = nullptr;
    const bool saved = shot && gdk_pixbuf_save(shot, screenshot_.c_str(), "png", &error, nullptr);
    record("screenshot", saved, saved ? screenshot_ : std::string(error ? error->message : "no pixels"));
    g_clear_error(&error);
    if (shot) g_object_unref(shot);

    // Under WebDriver the size stays as created; the driver looks at it and ends the run.
    if (automation_) {
      std::fprintf(stderr, "probe: page done, waiting for the driver\n");
      return;
    }
    // A press on the page's drag region; the page answers it with start_drag.
    gdk_window_get_root_origin(gdk, &drag_from_x_, &drag_from_y_);
    press_x_ = drag_from_x_ + 600;
    press_y_ = drag_from_y_ + 25;
    xdotool({"mousemove", "--sync", std::to_string(press_x_), std::to_string(press_y_), "mousedown", "1"});
  }

  void finish_drag() {
    xdotool({"mousemove", "--sync", std::to_string(press_x_ + 150), std::to_string(press_y_ + 80), "sleep", "0.3",
             "mouseup", "1"});
    after(700, &Probe::check_drag);
  }

  void check_drag() {
    int x = 0;
    int y = 0;
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(app_.window())), &x, &y);
    record("window-drag", x - drag_from_x_ == 150 && y - drag_from_y_ == 80,
           "moved by " + std::to_string(x - drag_from_x_) + "," + std::to_string(y - drag_from_y_));
    app_.emit("window_phase", "{}");
  }

  void final_phase() {
    // Smaller than the minimum: the size stays at 800 x 600; then the resize event for 1000 x 700.
    gtk_window_resize(app_.window(), 500, 400);
    after(700, &Probe::check_minimum);
  }

  void check_minimum() {
    int w = 0;
    int h = 0;
    gtk_window_get_size(app_.window(), &w, &h);
    record("window-minimum-size", w == 800 && h == 600, std::to_string(w) + "x" + std::to_string(h));
    gtk_window_resize(app_.window(), 1000, 700);
  }

  void window_state(GdkEventWindowState* event) {
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
      record("minimize", true, "iconified");
      gtk_window_present(app_.window());
    }
  }

  bool close_requested() {
    record("close-request-handled", true, "the handler kept the window");
    return true;
  }

  // Prints every check; 0 when all passed.
  int finish() {
    int failed = 0;
    for (const auto& [name, outcome] : outcomes_) {
      const char* verdict = !outcome.done ? "MISSING" : outcome.ok ? "PASS" : "FAIL";
      if (!outcome.done || !outcome.ok) ++failed;
      std::fprintf(stderr, "%-8s %s: %s\n", verdict, name.c_str(), outcome.detail.c_str());
    }
    std::fprintf(stderr, "probe: %d of %zu checks failed\n", failed, outcomes_.size());
    return failed == 0 && !unexpected_ ? 0 : 1;
  }

 private:
  Application& app_;
  std::string screenshot_;
  std::map<std::string, Outcome> outcomes_;
  std::vector<std::thread> threads_;
  bool automation_ = false;
  bool unexpected_ = false;
  std::thread::id main_thread_ = std::this_thread::get_id();
  int drag_from_x_ = 0;
  int drag_from_y_ = 0;
  int press_x_ = 0;
  int press_y_ = 0;

  void after(guint ms, void (Probe::*step)()) {
    struct Later {
      Probe* probe;
      void (Probe::*step)();
    };
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, [](gpointer data) -> gboolean {
      auto* later = static_cast<Later*>(data);
      (later->probe->*later->step)();
      return G_SOURCE_REMOVE;
    }, new Later{this, step}, [](gpointer data) { delete static_cast<Later*>(data); });
  }

  static void xdotool(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string program = "xdotool";
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                      &error)) {
      std::fprintf(stderr, "probe: xdotool: %s\n", error ? error->message : "failed");
      g_clear_error(&error);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool automation = argc == 3 && std::string(argv[1]) == "--automation";
  if (argc != 2 && !automation) {
    std::fprintf(stderr, "usage: desktop_gui_probe [--automation] <screenshot.png>\n");
    return 2;
  }
  ApplicationSettings settings;
  settings.console_to_stdout = true;
  settings.automation = automation;
  auto app = Application::create(settings);
  if (!app) {
    std::fprintf(stderr, "probe: %s\n", app.error().text.c_str());
    return 101;
  }
  Probe probe(**app, argv[argc - 1], automation);
  auto served = (*app)->serve_page(korvenna::desktop::fixture::page_assets(),
                                   [&probe](std::string name, std::vector<std::uint8_t> body, Headers headers,
                                            Completion done) {
                                     probe.command(std::move(name), std::move(body), std::move(headers),
                                                   std::move(done));
                                   });
  SchemeOptions options;
  options.fallback = Response{503, "", {}, {}};
  auto second = (*app)->register_scheme(
      "probe", [&probe](SchemeRequest request, Responder responder) {
        probe.probe_scheme(std::move(request), std::move(responder));
      },
      options);
  auto again = (*app)->register_scheme("probe", [](SchemeRequest, Responder) {});
  if (!served || !second || again) {
    std::fprintf(stderr, "probe: scheme registration did not behave\n");
    return 1;
  }
  (*app)->on_close_request([&probe] { return probe.close_requested(); });
  WindowSettings window_settings;
  window_settings.before_show = [&probe](GtkWindow* window) {
    probe.record("before-show-hook", !gtk_widget_get_visible(GTK_WIDGET(window)), "called while hidden");
  };
  if (auto window = (*app)->create_window(window_settings); !window) {
    std::fprintf(stderr, "probe: %s\n", window.error().text.c_str());
    return 1;
  }
  g_signal_connect((*app)->window(), "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     static_cast<Probe*>(data)->window_state(event);
                     return FALSE;
                   }),
                   &probe);
  // A guard against a run that stops making progress, not a measured limit.
  g_timeout_add_seconds(120, [](gpointer data) -> gboolean {
    std::fprintf(stderr, "probe: no progress for 120 s\n");
    static_cast<Application*>(data)->exit(3);
    return G_SOURCE_REMOVE;
  }, app->get());
  const int code = (*app)->run();
  if (code == 3) probe.finish();
  return code;
}
