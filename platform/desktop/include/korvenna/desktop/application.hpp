#pragma once
// The desktop application on GTK 3 and WebKitGTK 4.1: one web context, the custom schemes, the
// window `main` with its web view, the page bridge, and the main loop.
//
// Threads: create(), the register_* calls, create_window(), run() and the native accessors belong
// to the main thread (the one that called create()). post(), emit() and exit() may be called from
// any thread; they hand their work to the main loop. Every handler given here is called on the
// main thread; a Responder or Completion it receives may be answered from any thread.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/desktop/assets.hpp"
#include "korvenna/desktop/http.hpp"
#include "korvenna/desktop/responder.hpp"
#include "korvenna/desktop/tray.hpp"
#include "korvenna/desktop/web_process.hpp"
#include "korvenna/desktop/web_tuning.hpp"
#include "korvenna/desktop/window_edge.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace korvenna::desktop {

struct StartError {
  std::string text;  // English diagnostic, one line
};

// A state of the page that ends the start's timeline (start_timeline.hpp): `condition` is a
// JavaScript expression, evaluated in the page each frame after its first paint; the first one
// that holds is noted under `name`. The program's own constants, never text from outside.
struct StartScreen {
  std::string name;
  std::string condition;
};

struct ApplicationSettings {
  // Lets WebKitWebDriver drive the window's web view (the web context allows automation and the
  // view is created as controlled by automation). Off in the product.
  bool automation = false;
  bool developer_extras = false;
  // WebKit's console messages on standard output; for tests.
  bool console_to_stdout = false;
  // The web context's and the view's memory settings (web_tuning.hpp). Under automation the
  // environment's KORVENNA_WEB_TUNING_OFF may turn some off; a name it does not know fails create().
  WebTuning web_tuning = {};
  // The page states the start's timeline waits for after the first paint (KORVENNA_START_TIMELINE=1
  // only); none: the timeline ends at the first paint.
  std::vector<StartScreen> start_screens;
  // The web processes run inside WebKit's bubblewrap sandbox (web_sandbox.hpp) where it can start
  // on this machine; where it cannot, without it, said in one console line.
  bool sandbox = true;
};

struct WindowSettings {
  std::string title = "Корвенна";
  int width = 1100;
  int height = 760;
  int min_width = 800;
  int min_height = 600;
  bool decorated = false;
  std::string start_uri = std::string(page_start_uri);
  // When not empty: the window shows its own text from the start (as show_notice shows it, with
  // `notice_button` below it) and has no view (web_view() is null), so that no web process starts.
  std::string notice;
  std::string notice_button;
  // Called once the window and its view exist and before the window is first shown: the moment to
  // restore a saved geometry without a visible jump.
  std::function<void(GtkWindow*)> before_show;
};

// A question of the program's own, asked over its window (Application::ask): `title` as the
// dialog's main line, `text` below it, and one button per answer, in this order; the first is the
// default, which Enter, Escape and closing the dialog choose.
struct Question {
  std::string title;
  std::string text;
  std::vector<std::string> answers;
};

// One request of a custom scheme, copied out of WebKit on the main thread.
struct SchemeRequest {
  std::string scheme;
  std::string uri;     // as WebKit gives it, still percent-encoded
  std::string path;    // without the query
  std::string query;   // after '?', without it; "" when there is none
  std::string method;  // "GET", "POST", ...
  Headers headers;
  std::vector<std::uint8_t> body;  // the whole request body ("" for GET)
};

// A second custom scheme (the media scheme): the handler answers through the responder now or
// later, from any thread; an unanswered responder answers with the fallback given below.
using SchemeHandler = std::function<void(SchemeRequest request, Responder responder)>;

struct SchemeOptions {
  bool secure = true;
  bool cors_enabled = true;
  // Off for the house's schemes: WebKitGTK 2.50 treats the blob: addresses of a page whose scheme
  // is local as local resources and reads none of them (arrayBuffer() and a canvas's encoded blob
  // fail with NotReadableError, createImageBitmap with it, <audio>/<video> refuse to play one),
  // which would stop every upload, download and media playback of the page.
  bool local = false;
  // The answer when the handler drops its responder without answering. The handler's answers go
  // out with the headers it gave, Access-Control-Allow-Origin included.
  Response fallback = Response{500, "text/plain; charset=utf-8", {}, {}};
};

// The seam to the command dispatcher: one call per POST korvenna://localhost/ipc/<name>.
// body holds the request's bytes as sent (JSON text, or the raw Uint8Array); headers are the
// request's fields with lower-case names (x-container, x-media-kind, x-filename, content-type).
using CommandSink =
    std::function<void(std::string name, std::vector<std::uint8_t> body, Headers headers, Completion done)>;

// A drop on the view from another program. WebKitGTK 2.50 hands the page's drop event no file for
// files dragged from a file manager (only a link to the first, and now and then no drop event at
// all), so the shell hands them over itself (Application::on_files_dropped).
struct FileDrop {
  // Where the drop was, in the view's coordinates (the page's CSS pixels at zoom 1).
  double x = 0;
  double y = 0;
  // The local files the drag offered (its "text/uri-list", file: URIs of this machine only), in
  // its order; empty for a drag of anything else (a text, a link).
  std::vector<std::string> paths;
};

struct ApplicationImpl;

// A copyable reference to the application for other threads (the network runtime, the push
// forwarder): it may outlive the Application, after which its calls do nothing.
class AppHandle {
 public:
  AppHandle() = default;
  void post(std::function<void()> fn) const;
  void emit(std::string name, std::string json_payload) const;
  void exit(int code) const;
  // After the web process has ended: the page loaded anew from its start address in the same view
  // (a new web process), or the window's own `text` in place of the view, with a button labelled
  // `button` below it that ends the program as exit(0) does; the button has the keyboard focus.
  // See Application::on_web_process_ended.
  void reload_page() const;
  void show_notice(std::string text, std::string button) const;

 private:
  friend class Application;
  explicit AppHandle(std::weak_ptr<ApplicationImpl> impl) : impl_(std::move(impl)) {}
  std::weak_ptr<ApplicationImpl> impl_;
};

class Application {
 public:
  // Initialises GTK; without a display this returns an error instead of aborting.
  [[nodiscard]] static std::expected<std::unique_ptr<Application>, StartError> create(
      ApplicationSettings settings = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Before create_window(): the korvenna scheme with the page's assets and the command seam.
  [[nodiscard]] std::expected<void, StartError> serve_page(const AssetTable& assets, CommandSink sink);
  // Before create_window(): any further scheme ("media"). A name may be registered once.
  [[nodiscard]] std::expected<void, StartError> register_scheme(std::string name, SchemeHandler handler,
                                                                SchemeOptions options = {});
  // Creates the window `main`, shows it and starts loading the page (none with a `notice`). The view takes the keyboard
  // focus whenever the window is mapped (shown, shown again, unminimised) and after each load of
  // the page, so that the page's focused field gets the keys; while the window shows its own text
  // (show_notice), its button takes it instead.
  [[nodiscard]] std::expected<void, StartError> create_window(WindowSettings settings = {});

  // The resize band of a window without a frame: for each press of the first button and each move
  // of the pointer on the view, `rule` says whether the pointer is in the band and at which edge.
  // A press there starts the window manager's resize from that edge (the page never sees the
  // press); while the pointer moves there without a button held, the view shows the edge's resize
  // cursor. No rule (the default): no band. Main thread; before or after create_window().
  void set_resize_rule(ResizeRule rule);

  // The window on the screen, keeping what the user made of it. hide_window() takes it off the
  // screen; present_window() shows it again where and as large as it was when it was last
  // neither maximised nor full screen (GTK itself would let the window manager place it anew),
  // unminimised, raised and focused; minimise_window() minimises it. Main thread; nothing before
  // create_window().
  void hide_window();
  void present_window();
  void minimise_window();

  // Asks `question` in a dialog of the window's own (GTK's, so that it works whatever the page
  // does), the window shown first; `answered` gets the index of the answer chosen, on the main
  // thread, once. One question at a time: while one is shown, a second one is not asked (its
  // `answered` is never called) and the one shown comes to the front. Main thread.
  void ask(Question question, std::function<void(std::size_t)> answered);

  // Called on the main thread when the window is asked to close (the page's close, the window
  // manager, Alt+F4). Returning true keeps the window (the handler hid it, for example); false, or
  // no handler, lets it close, which ends the main loop with exit code 0.
  void on_close_request(std::function<bool()> handler);

  // Called on the main thread when the web process that shows the page has ended (a crash, the
  // memory limit, a stop through WebKit). The view stays blank until the handler (or a later call)
  // asks for AppHandle::reload_page or show_notice. Without a handler the end is only written as a
  // line. WebKitGTK 2.50 reports a web process that a signal from outside ended (SIGKILL, SIGTERM,
  // the kernel's out-of-memory killer) as a crash.
  void on_web_process_ended(std::function<void(WebProcessEnd)> handler);
  // Called when WebKit is about to end the program because a web process ended before it had told
  // its id (restart.hpp): on the thread that logs WebKit's error, the main one, inside WebKit's
  // call, at most once. The handler may start the program anew (restart_program); when it
  // returns, the program ends as WebKit ends it. No handler: it ends so at once.
  void on_web_process_lost_at_start(std::function<void()> handler);

  // Called on the main thread after each drop on the view (after WebKit has taken it as well),
  // with the files it carried. Main thread; before or after create_window().
  void on_files_dropped(std::function<void(FileDrop)> handler);

  // Runs fn later on the main thread, also when called there; posts keep their order. Dropped
  // when the application is gone by then.
  void post(std::function<void()> fn);
  // Sends an application event to the page: window.__korvenna.emit(name, JSON.parse(json_payload)).
  // Dropped with a diagnostic line when the page is not there or the texts are not UTF-8.
  void emit(std::string name, std::string json_payload);
  // The orderly exit: ends run() with this code. The first exit decides the code.
  void exit(int code);
  // For threads that may outlive this object.
  AppHandle handle() const;

  // The tray icon, kept by the application until it ends. One per application.
  [[nodiscard]] std::expected<TrayIcon*, TrayError> add_tray(TraySettings settings);
  // Null before add_tray().
  TrayIcon* tray() const;

  // Runs the main loop until exit() or the window's close; returns the exit code.
  int run();

  // The native objects, for the parts built on top (icon, tray, permission hook, window state).
  // Null before create_window().
  GtkWindow* window() const;
  WebKitWebView* web_view() const;
  WebKitWebContext* web_context() const;

 private:
  explicit Application(std::shared_ptr<ApplicationImpl> impl);
  std::shared_ptr<ApplicationImpl> impl_;
};

// Runs fn later on the main thread (an idle source of the default main context), from any thread,
// without an Application; posts keep their order. Once Application::run has returned, posts not
// yet run are destroyed without running, and a later fn is destroyed at once on the calling thread.
void post_to_main(std::function<void()> fn);

// One diagnostic line on standard error with a single write.
void diagnostic(std::string_view line);

}  // namespace korvenna::desktop
