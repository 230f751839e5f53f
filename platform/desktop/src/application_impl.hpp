// The state behind Application and AppHandle, shared by the files of the desktop layer: the web
// context, the window and its view, the loop, the schemes, the window's last place, the pointer
// press a window drag starts from and the resize band. Everything here belongs to the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvenna/desktop/application.hpp"
#include "start_timeline.hpp"

namespace korvenna::desktop {

struct ApplicationImpl {
  ApplicationSettings settings;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The window's child: the view, or in its place the notice (show_notice): its label and its
  // button, which ends the program.
  GtkWidget* stack = nullptr;
  GtkWidget* notice = nullptr;
  GtkWidget* notice_label = nullptr;
  GtkWidget* notice_button = nullptr;
  std::string start_uri;
  std::function<void(WebProcessEnd)> process_ended_handler;
  // The drops on the view (file_drops.cpp): the handler, the drag whose URI list was seen last
  // (a reference of ours) and the local files it named, and the emission hook that sees each drop.
  std::function<void(FileDrop)> drop_handler;
  GdkDragContext* drag_seen = nullptr;
  std::vector<std::string> drag_paths;
  gulong drop_hook = 0;
  GMainLoop* loop = nullptr;
  std::set<std::string> schemes;
  std::function<bool()> close_handler;
  // The question shown (Application::ask), none when there is none.
  GtkWidget* question = nullptr;
  std::unique_ptr<TrayIcon> tray;
  bool exit_requested = false;
  int exit_code = 0;
  int last_width = -1;
  int last_height = -1;
  // Where and how large the window was when it was last seen neither maximised, full screen nor
  // minimised (present_window puts a hidden window back there).
  bool normal_known = false;
  int normal_x = 0;
  int normal_y = 0;
  int normal_width = 0;
  int normal_height = 0;
  StartTimeline timeline;
  // The last press of a button on the view, the one a start_drag of the page belongs to. The move
  // starts only once the pointer has left the drag threshold with that button held: started at
  // the press, the window manager would take the pointer, and the second press of a double click
  // would never reach the page.
  guint press_button = 0;
  double press_x = 0;
  double press_y = 0;
  bool press_held = false;
  bool drag_armed = false;
  // The resize band (Application::set_resize_rule), and while the pointer is in it, the view's
  // cursor from before, to be put back when it leaves.
  ResizeRule resize_rule;
  bool in_band = false;
  GdkCursor* cursor_before_band = nullptr;

  // The lifecycle (application.cpp): the end, the exit, the events to the page, and the
  // handlers of the window's and the view's signals.
  ~ApplicationImpl();
  void request_exit(int code);
  void reload_page();
  void show_notice(const std::string& text, const std::string& button);
  void emit_now(const std::string& name, const std::string& payload);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data);
  static void on_view_close(WebKitWebView*, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

  // The window operations of the page, and the shell's, which keep the window's place
  // (window_operations.cpp).
  Response window_operation(WindowOp op, const std::vector<std::uint8_t>& body);
  void note_normal_place();
  void hide_window();
  void present_window();
  void minimise_window();

  // The pointer and the keyboard (window_input.cpp): the presses a drag starts from, the resize
  // band, and the keyboard focus of what the window shows.
  void follow_drag(double x, double y, guint state, guint32 time);
  std::optional<WindowEdge> band_edge(double root_x, double root_y) const;
  void leave_band();
  void focus_content();
  static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_view_release(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data);
  static gboolean on_view_leave(GtkWidget*, GdkEventCrossing* event, gpointer data);
  static gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

  // The drops of files from other programs (file_drops.cpp).
  void watch_drops();
  void unwatch_drops();
  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self);
  static gboolean on_drop_hook(GSignalInvocationHint*, guint count, const GValue* values, gpointer self);

  // Registers a scheme on the web context (scheme_requests.cpp). A non-empty `echo_origin` is
  // answered as Access-Control-Allow-Origin to requests from that origin.
  [[nodiscard]] std::expected<void, StartError> add_scheme(std::string name, SchemeHandler handler,
                                                           SchemeOptions options, std::string echo_origin = {});
};

}  // namespace korvenna::desktop
