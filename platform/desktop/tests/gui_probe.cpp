// The desktop layer end to end under a real X server: the window, the web view loading the
// fixture page from the embedded table, commands in both body forms, failures, events, the second
// scheme, the window's geometry and frame, the navigation policy (scripts, links, new windows, a
// file and a link dropped from another window), and a screenshot.
//
//   desktop_gui_probe [--automation] <screenshot.png>
//
// With --automation the web view is open to WebKitWebDriver (webdriver_check.py starts the probe
// that way); the run then ends when the driver ends it.
//
// The page reports what it observed through the bridge; this program holds the expectations and
// exits 0 only when every check passed. A watchdog ends a run that stops making progress.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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
    for (const char* name : {"sink-json-bytes",
                             "sink-raw-bytes-and-headers",
                             "second-completion-refused",
                             "page-json-invoke",
                             "page-raw-invoke",
                             "failure-is-plain-text",
                             "dropped-completion-answers",
                             "late-completion-from-thread",
                             "first-completion-wins",
                             "unknown-window-op",
                             "bad-command-name",
                             "command-needs-post",
                             "is-maximized",
                             "start-drag-bad-body",
                             "assets-root-is-index",
                             "assets-types",
                             "assets-unknown-404",
                             "assets-image-decodes",
                             "media-canvas-encodes",
                             "media-audio-plays",
                             "second-scheme-cors-fetch",
                             "second-scheme-request",
                             "second-scheme-fallback",
                             "events",
                             "window-size",
                             "window-undecorated",
                             "window-minimum-size",
                             "screenshot",
                             "window-resized",
                             "aborted-request-then-next",
                             "drag-started",
                             "window-drag",
                             "toggle-maximize",
                             "minimize",
                             "close-answers",
                             "close-request-handled",
                             "before-show-hook",
                             "post-from-thread",
                             "second-scheme-allow-origin",
                             "navigation-script",
                             "navigation-link",
                             "navigation-window-open",
                             "navigation-link-new-window",
                             "navigation-file-drop",
                             "navigation-link-drop"}) {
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
      // The page saw its decision asked for; the page must also still be the view's document.
      if (check.starts_with("navigation-")) ok = ok && current_uri() == page_start_uri;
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
      // The minimised window is presented again by the state handler; resize it once it is back.
      when(
          [this] {
            const auto state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(app_.window())));
            return (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED)) == 0;
          },
          &Probe::final_phase);
      return;
    }
    if (name == "echo_json") {
      record("sink-json-bytes", text == expected_json_body && headers.get("content-type") == "application/json",
             text + " | content-type=" + std::string(headers.get("content-type")) +
                 " | origin=" + std::string(headers.get("origin")));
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
      record("second-completion-refused", first && !second,
             "first=" + std::to_string(first) + " second=" + std::to_string(second));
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
        app.emit("push", "{not json");              // the page's JSON.parse throws; only a diagnostic line
        app.emit("push", std::string("\"\xff\""));  // not UTF-8: dropped before the page
        app.emit("push", push_two);
        app.emit("push", push_after_unlisten);  // the page's listener is gone by now
        app.emit("nobody-listens", "{}");
        app.emit("sync", "{}");
      });
      return;
    }
    if (name == "decisions") {
      done.ok_json(nlohmann::json(decisions_).dump());
      return;
    }
    if (name == "drop") {
      if (automation_) {
        done.ok_json("null");  // no pointer of our own under the driver
        return;
      }
      const auto what = nlohmann::json::parse(text, nullptr, false);
      start_drop(what.is_object() ? what.value("what", "") : "", std::move(done));
      return;
    }
    if (name == "click_at") {
      if (automation_) {
        done.ok_json("false");
        return;
      }
      const auto at = nlohmann::json::parse(text, nullptr, false);
      if (!at.is_object()) {
        done.fail(400, "click_at needs {\"x\": .., \"y\": ..}");
        return;
      }
      gint x = 0;
      gint y = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(app_.window())), &x, &y);
      done.ok_json("true");
      xdotool({"mousemove", "--sync", std::to_string(x + at.value("x", 0)), std::to_string(y + at.value("y", 0)),
               "click", "1"});
      return;
    }
    if (name == "drag_over") {
      done.ok_json("null");
      release_drop();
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
    if (request.path.starts_with("/foreign")) {
      // Only a navigation the shell let through asks for these: the page would be replaced.
      std::fprintf(stderr, "probe: a refused navigation loaded %s\n", request.uri.c_str());
      unexpected_ = true;
      const std::string html = "<!doctype html><title>чужая</title><h1>чужая страница</h1>";
      responder.respond(Response{200, "text/html; charset=utf-8", std::vector<std::uint8_t>(html.begin(), html.end()),
                                 allow_any_origin()});
      return;
    }
    record("second-scheme-request",
           request.path == "/m" && request.query == "c=5&r=a%2Bb" && request.method == "GET" &&
               request.headers.get("origin") == page_origin,
           request.path + "?" + request.query + " origin=" + std::string(request.headers.get("origin")));
    threads_.emplace_back([responder, query = request.query] {
      const std::string text = "probe:" + query;
      responder.respond(Response{200, "text/plain; charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end()),
                                 allow_any_origin()});
    });
  }

  // As the media scheme answers: any origin may read the answer. The page may also read the
  // field itself, to see that it arrives as given.
  static Headers allow_any_origin() {
    Headers headers;
    headers.add("Access-Control-Allow-Origin", "*");
    headers.add("Access-Control-Expose-Headers", "Access-Control-Allow-Origin");
    return headers;
  }

  // Every navigation and new-window decision the view asks for, seen before the shell's own
  // handler decides it; the page waits for its attempt to show up here.
  void watch_decisions() {
    g_signal_add_emission_hook(
        g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
        +[](GSignalInvocationHint*, guint n, const GValue* params, gpointer data) -> gboolean {
          if (n < 3) return TRUE;
          const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
          if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
          auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
          WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
          const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          static_cast<Probe*>(data)->decisions_.push_back(
              std::string(type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? "navigation " : "new-window ") +
              (uri ? uri : ""));
          return TRUE;
        },
        this, nullptr);
    g_signal_add_emission_hook(
        g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW), 0,
        +[](GSignalInvocationHint*, guint n, const GValue* params, gpointer data) -> gboolean {
          if (n < 2) return TRUE;
          auto* action = static_cast<WebKitNavigationAction*>(g_value_get_boxed(&params[1]));
          const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          static_cast<Probe*>(data)->decisions_.push_back(std::string("create ") + (uri ? uri : ""));
          return TRUE;
        },
        this, nullptr);
  }

  std::string current_uri() const {
    const char* uri = webkit_web_view_get_uri(app_.web_view());
    return uri ? uri : "";
  }

  // Something dropped onto the page from another window, as a file manager or a browser drops
  // it: a small window of our own offers one URI, and xdotool drags it over the view. The answer
  // waits for the end of the drag: {"uri": <the URI>, "delivered": <the view took the drop>}.
  void start_drop(const std::string& what, Completion done) {
    if (what == "file") {
      // Named after the process: probes of two builds may run at once.
      const std::string name = "korvenna-probe-dropped-" + std::to_string(::getpid()) + ".html";
      gchar* file = g_build_filename(g_get_tmp_dir(), name.c_str(), nullptr);
      drop_file_ = file;
      g_free(file);
      g_file_set_contents(drop_file_.c_str(), "<!doctype html><h1>dropped</h1>", -1, nullptr);
      gchar* uri = g_filename_to_uri(drop_file_.c_str(), nullptr, nullptr);
      drop_uri_ = uri ? uri : "";
      g_free(uri);
    } else {
      drop_uri_ = "probe://localhost/foreign-drop";
    }
    drop_done_ = std::move(done);
    drop_delivered_ = true;
    drop_polls_ = 0;

    drag_source_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(drag_source_), "probe drag source");
    gtk_window_set_default_size(GTK_WINDOW(drag_source_), 160, 90);
    gtk_window_move(GTK_WINDOW(drag_source_), 1400, 860);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new(what.c_str()));
    gtk_container_add(GTK_CONTAINER(drag_source_), box);
    static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(&Probe::offer_drop_uri), this);
    g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer self) {
                       static_cast<Probe*>(self)->drag_context_ = context;
                       static_cast<Probe*>(self)->after(0, &Probe::drag_over_view);
                     }),
                     this);
    g_signal_connect(box, "drag-failed",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer self) -> gboolean {
                       static_cast<Probe*>(self)->drop_delivered_ = false;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                       static_cast<Probe*>(self)->after(0, &Probe::end_drop);
                     }),
                     this);
    g_signal_connect(drag_source_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Probe*>(self)->after(0, &Probe::press_on_source);
                       return FALSE;
                     }),
                     this);
    gtk_widget_show_all(drag_source_);
  }

  static void offer_drop_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
    std::array<gchar*, 2> uris{static_cast<Probe*>(self)->drop_uri_.data(), nullptr};
    gtk_selection_data_set_uris(data, uris.data());
  }

  // Press on the source and move past the drag threshold: the source's drag begins.
  void press_on_source() {
    gint x = 0;
    gint y = 0;
    gdk_window_get_origin(gtk_widget_get_window(drag_source_), &x, &y);
    xdotool({"mousemove", "--sync", std::to_string(x + 80), std::to_string(y + 45), "mousedown", "1", "mousemove",
             "--sync", std::to_string(x + 110), std::to_string(y + 45)});
  }

  // Over the middle of the view, then a little further, so that the view sees the drag move.
  void drag_over_view() {
    gint x = 0;
    gint y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(app_.window())), &x, &y);
    xdotool({"mousemove", "--sync", std::to_string(x + 550), std::to_string(y + 400), "mousemove", "--sync",
             std::to_string(x + 560), std::to_string(y + 410)});
  }

  // The page has seen the drag over it. The drop, once the view's answer (an action it would
  // take) has reached the source: it travels apart from the page's report.
  void release_drop() {
    if (!drag_source_) return;
    if (drag_context_ && gdk_drag_context_get_selected_action(drag_context_) == 0 && ++drop_polls_ < 1500) {
      after(20, &Probe::release_drop);
      return;
    }
    xdotool({"mouseup", "1"});
  }

  void end_drop() {
    if (drag_source_) gtk_widget_destroy(drag_source_);
    drag_source_ = nullptr;
    drag_context_ = nullptr;
    if (!drop_file_.empty()) ::unlink(drop_file_.c_str());
    drop_file_.clear();
    if (drop_done_) drop_done_->ok_json(nlohmann::json{{"uri", drop_uri_}, {"delivered", drop_delivered_}}.dump());
    drop_done_.reset();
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
           "decorated=" + std::to_string(gtk_window_get_decorated(window)) + " frame " + std::to_string(frame.width) +
               "x" + std::to_string(frame.height));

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
    // Past the drag threshold first: the shell then hands the move to the window manager.
    xdotool({"mousemove", "--sync", std::to_string(press_x_ + 20), std::to_string(press_y_ + 10)});
    after(50, &Probe::nudge_drag);
  }

  // The window manager moves the window only with the pointer, and only once it has taken the
  // pointer over: a pixel more at a time until the window follows, then the rest of the way.
  void nudge_drag() {
    int x = 0;
    int y = 0;
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(app_.window())), &x, &y);
    if (x == drag_from_x_ && y == drag_from_y_ && ++nudges_ < 600) {
      xdotool({"mousemove", "--sync", std::to_string(press_x_ + 20 + nudges_ % 2), std::to_string(press_y_ + 10)});
      after(50, &Probe::nudge_drag);
      return;
    }
    // The button is let go only once the window has followed the pointer all the way: released
    // earlier, the move would end wherever a busy window manager had got to.
    xdotool({"mousemove", "--sync", std::to_string(press_x_ + 150), std::to_string(press_y_ + 80)});
    when([this] { return window_origin() == std::pair{drag_from_x_ + 150, drag_from_y_ + 80}; }, &Probe::end_drag);
  }

  void end_drag() {
    xdotool({"mouseup", "1"});
    check_drag();
  }

  void check_drag() {
    const auto [x, y] = window_origin();
    record("window-drag", x - drag_from_x_ == 150 && y - drag_from_y_ == 80,
           "moved by " + std::to_string(x - drag_from_x_) + "," + std::to_string(y - drag_from_y_));
    app_.emit("window_phase", "{}");
  }

  void final_phase() {
    // Smaller than the minimum: the size stays at 800 x 600; then the resize event for 1000 x 700.
    gtk_window_resize(app_.window(), 500, 400);
    when([this] { return window_size() == std::pair{800, 600}; }, &Probe::check_minimum);
  }

  void check_minimum() {
    const auto [w, h] = window_size();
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
  int nudges_ = 0;
  std::vector<std::string> decisions_;
  GtkWidget* drag_source_ = nullptr;
  GdkDragContext* drag_context_ = nullptr;
  int drop_polls_ = 0;
  std::string drop_file_;
  std::string drop_uri_;
  bool drop_delivered_ = false;
  std::optional<Completion> drop_done_;

  // Runs `step` once `ready` holds, or after `tries` looks 50 ms apart (a minute: the bound of a
  // wait that ends in milliseconds on a quiet machine): a check waits for the state it needs (the
  // window manager's answer, a repaint) instead of for a fixed time, so a slow machine only takes
  // longer. The step itself records what it then sees.
  void when(std::function<bool()> ready, void (Probe::*step)(), int tries = 1200) {
    struct Poll {
      Probe* probe;
      std::function<bool()> ready;
      void (Probe::*step)();
      int left;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
          auto* poll = static_cast<Poll*>(data);
          if (!poll->ready() && --poll->left > 0) return G_SOURCE_CONTINUE;
          (poll->probe->*poll->step)();
          return G_SOURCE_REMOVE;
        },
        new Poll{this, std::move(ready), step, tries}, [](gpointer data) { delete static_cast<Poll*>(data); });
  }

  std::pair<int, int> window_origin() {
    int x = 0;
    int y = 0;
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(app_.window())), &x, &y);
    return {x, y};
  }

  std::pair<int, int> window_size() {
    int w = 0;
    int h = 0;
    gtk_window_get_size(app_.window(), &w, &h);
    return {w, h};
  }

  void after(guint ms, void (Probe::*step)()) {
    struct Later {
      Probe* probe;
      void (Probe::*step)();
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          (later->probe->*later->step)();
          return G_SOURCE_REMOVE;
        },
        new Later{this, step}, [](gpointer data) { delete static_cast<Later*>(data); });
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
  auto served =
      (*app)->serve_page(korvenna::desktop::fixture::page_assets(),
                         [&probe](std::string name, std::vector<std::uint8_t> body, Headers headers, Completion done) {
                           probe.command(std::move(name), std::move(body), std::move(headers), std::move(done));
                         });
  SchemeOptions options;
  options.fallback = Response{503, "", {}, {}};
  options.fallback.headers.add("Access-Control-Allow-Origin", "*");
  auto second = (*app)->register_scheme(
      "probe",
      [&probe](SchemeRequest request, Responder responder) {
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
  probe.watch_decisions();
  g_signal_connect((*app)->window(), "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     static_cast<Probe*>(data)->window_state(event);
                     return FALSE;
                   }),
                   &probe);
  // A guard against a run that stops making progress, not a measured limit.
  g_timeout_add_seconds(
      120,
      [](gpointer data) -> gboolean {
        std::fprintf(stderr, "probe: no progress for 120 s\n");
        static_cast<Application*>(data)->exit(3);
        return G_SOURCE_REMOVE;
      },
      app->get());
  const int code = (*app)->run();
  if (code == 3) probe.finish();
  // After the loop nothing runs a post: it is let go at once, with what it holds (an answer's
  // completion), instead of waiting in the main context for ever.
  auto held = std::make_shared<int>(0);
  bool ran = false;
  post_to_main([held, &ran] { ran = true; });
  const long holders = held.use_count();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (holders != 1 || ran) {
    std::fprintf(stderr, "probe: a post after the loop's end was %s\n", ran ? "run" : "kept");
    return code == 0 ? 1 : code;
  }
  return code;
}
