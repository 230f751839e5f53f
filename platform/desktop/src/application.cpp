// The application's lifecycle: creation, the window and its view with their signals, the events
// to the page, the exit, the tray it keeps, and the main loop. The process's set-up around GTK's
// start is in process_setup.cpp, the web context's settings in web_settings.cpp; the schemes are
// served in scheme_requests.cpp and page_scheme.cpp, the page's window operations in
// window_operations.cpp, the main thread's posting in main_thread.cpp.
#include "korvenna/desktop/application.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "application_impl.hpp"
#include "main_thread.hpp"
#include "process_setup.hpp"
#include "restart_watch.hpp"
#include "web_settings.hpp"

namespace korvenna::desktop {

void diagnostic(std::string_view line) {
  std::string text(line);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  text += '\n';
  const ssize_t written = ::write(2, text.data(), text.size());
  (void)written;
}

ApplicationImpl::~ApplicationImpl() {
  tray.reset();  // its handlers reach the window
  unwatch_drops();
  g_clear_object(&cursor_before_band);
  if (window) gtk_widget_destroy(window);
  if (context) {
    g_signal_handlers_disconnect_by_data(context, this);
    g_object_unref(context);
  }
  if (loop) g_main_loop_unref(loop);
}

void ApplicationImpl::request_exit(int code) {
  if (exit_requested) return;  // the first exit decides the code
  exit_requested = true;
  exit_code = code;
  if (loop) g_main_loop_quit(loop);
}

void ApplicationImpl::reload_page() {
  if (!view) return;
  if (stack) gtk_stack_set_visible_child(GTK_STACK(stack), GTK_WIDGET(view));
  timeline.rearm();
  webkit_web_view_load_uri(view, start_uri.c_str());
  focus_content();
}

void ApplicationImpl::show_notice(const std::string& text, const std::string& button) {
  if (!stack || !notice) return;
  gtk_label_set_text(GTK_LABEL(notice_label), text.c_str());
  gtk_button_set_label(GTK_BUTTON(notice_button), button.c_str());
  gtk_stack_set_visible_child(GTK_STACK(stack), notice);
  focus_content();
  diagnostic("[desktop] окно показывает свой текст вместо страницы: «" + text + "» и кнопку «" + button + "»");
}

void ApplicationImpl::emit_now(const std::string& name, const std::string& payload) {
  if (!view) {
    diagnostic("[desktop] event " + name + " dropped: no web view");
    return;
  }
  if (name.find('\0') != std::string::npos || payload.find('\0') != std::string::npos ||
      !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
    diagnostic("[desktop] event dropped: its name or payload is not UTF-8 text");
    return;
  }
  // No result is asked for: the call's reply would have to be converted in this process, and the
  // reply of a call that the web process's end cuts short cannot be ("Unsupported result type").
  // The body yields nothing either way; a listener's failure is the page's own to report.
  static constexpr char body[] = "if (window.__korvenna) window.__korvenna.emit(name, JSON.parse(payload));";
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(arguments);
}

// The main frame stays on the page: a link, a script or a file dropped outside the page's drop
// zone would otherwise replace it with a foreign one inside a window without a frame, and no way
// back. New windows are refused as well; nothing is handed to another program. The page's own
// object URLs are saved as downloads (download_hook.hpp).
gboolean ApplicationImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri && is_page_origin(uri)) {
        webkit_policy_decision_use(decision);
      } else if (uri && is_page_object_url(uri)) {
        // The page's `<a download>` on an object URL; shown, it would replace the page.
        webkit_policy_decision_download(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // the answers to loads keep WebKit's own handling
  }
}

// window.open: no second view, so nothing opens.
GtkWidget* ApplicationImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean ApplicationImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ApplicationImpl*>(data);
  if (self->close_handler && self->close_handler()) return TRUE;
  // The window stays alive until the application goes away; the loop ends instead.
  self->request_exit(0);
  return TRUE;
}

gboolean ApplicationImpl::on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<ApplicationImpl*>(data);
  self->note_normal_place();
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (width != self->last_width || height != self->last_height) {
    self->last_width = width;
    self->last_height = height;
    self->emit_now("window-resized",
                   "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
  }
  return FALSE;
}

// The page's own window.close() or WebDriver closing its browsing context: the same path as the
// window manager's close.
void ApplicationImpl::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<ApplicationImpl*>(data);
  if (self->window) gtk_window_close(GTK_WINDOW(self->window));
}

void ApplicationImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                gpointer data) {
  auto* self = static_cast<ApplicationImpl*>(data);
  WebProcessEnd end = WebProcessEnd::Terminated;
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) end = WebProcessEnd::Crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = WebProcessEnd::OutOfMemory;
  if (self->process_ended_handler) {
    self->process_ended_handler(end);
    return;
  }
  diagnostic(std::string("[desktop] the web process ended: ") +
             (end == WebProcessEnd::Crashed ? "crashed" : "out of memory or terminated"));
}

WebKitWebView* ApplicationImpl::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<ApplicationImpl*>(data)->view;
}

void ApplicationImpl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Корвенна");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

Application::Application(std::shared_ptr<ApplicationImpl> impl) : impl_(std::move(impl)) {}

Application::~Application() {
  set_lost_at_start_handler(nullptr);
}

std::expected<std::unique_ptr<Application>, StartError> Application::create(ApplicationSettings settings) {
  StartTimeline timeline;
  // Before the process's set-up changes the environment: a new start of the program starts from
  // the one this start had (restart.hpp).
  remember_start_environment();
  watch_log_for_lost_start();
  if (const char* off = settings.automation ? std::getenv(web_tuning_off_variable) : nullptr) {
    auto tuning = web_tuning_without(off, settings.web_tuning);
    if (!tuning) return std::unexpected(StartError{tuning.error()});
    settings.web_tuning = *tuning;
    diagnostic(std::string("[desktop] web settings turned off for a measurement: ") + off);
  }

  // Before anything (GTK's own threads among them) reads the environment.
  ProcessSetup process(settings.sandbox, settings.web_tuning.software_rendering);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(
        StartError{std::string("cannot open a display (DISPLAY=") + (display ? display : "unset") + ")"});
  }
  mark_main_thread();
  timeline.mark("gtk");

  auto impl = std::make_shared<ApplicationImpl>();
  impl->settings = settings;
  impl->timeline = std::move(timeline);
  impl->context = new_web_context(settings.web_tuning);
  process.web_context_made(impl->context);
  if (!impl->context) return std::unexpected(StartError{"cannot create the web context"});
  impl->timeline.mark("context");
  if (settings.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(ApplicationImpl::on_automation_started),
                     impl.get());
  }
  impl->loop = g_main_loop_new(nullptr, FALSE);
  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

std::expected<void, StartError> Application::create_window(WindowSettings settings) {
  if (impl_->window) return std::unexpected(StartError{"the window exists already"});
  // A window that shows its own text from the start has no view: WebKit starts a web process for a
  // view even before it loads anything.
  if (settings.notice.empty()) {
    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(web_settings, impl_->settings.developer_extras);
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, impl_->settings.console_to_stdout);
    webkit_settings_set_enable_javascript(web_settings, TRUE);
    apply_view_tuning(web_settings, impl_->settings.web_tuning);

    impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "settings",
                                               web_settings, "is-controlled-by-automation",
                                               impl_->settings.automation ? TRUE : FALSE, nullptr));
    g_object_unref(web_settings);
    if (!impl_->view) return std::unexpected(StartError{"cannot create the web view"});
    impl_->timeline.mark("view");
    impl_->timeline.watch(impl_->view, impl_->settings.start_screens);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl_->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, settings.title.c_str());
  gtk_window_set_default_size(w, settings.width, settings.height);
  GdkGeometry geometry{};
  geometry.min_width = settings.min_width;
  geometry.min_height = settings.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(w, settings.decorated ? TRUE : FALSE);
  // The view, and the window's own text for when no page can be shown (show_notice): centred,
  // wrapped, selectable so that it can be copied into a report, and below it the button that ends
  // the program, which is the window's only way out once the page's title bar is gone.
  impl_->stack = gtk_stack_new();
  if (impl_->view) gtk_stack_add_named(GTK_STACK(impl_->stack), GTK_WIDGET(impl_->view), "page");
  impl_->notice = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_halign(impl_->notice, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(impl_->notice, GTK_ALIGN_CENTER);
  impl_->notice_label = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(impl_->notice_label), TRUE);
  gtk_label_set_justify(GTK_LABEL(impl_->notice_label), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(impl_->notice_label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(impl_->notice_label), 60);
  gtk_box_pack_start(GTK_BOX(impl_->notice), impl_->notice_label, FALSE, FALSE, 0);
  impl_->notice_button = gtk_button_new_with_label("");
  gtk_widget_set_halign(impl_->notice_button, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(impl_->notice), impl_->notice_button, FALSE, FALSE, 0);
  g_signal_connect_swapped(impl_->notice_button, "clicked",
                           G_CALLBACK(+[](ApplicationImpl* self) { self->request_exit(0); }), impl_.get());
  gtk_stack_add_named(GTK_STACK(impl_->stack), impl_->notice, "notice");
  gtk_container_add(GTK_CONTAINER(window), impl_->stack);
  g_signal_connect(window, "delete-event", G_CALLBACK(ApplicationImpl::on_delete), impl_.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(ApplicationImpl::on_configure), impl_.get());
  g_signal_connect(window, "map-event", G_CALLBACK(ApplicationImpl::on_window_mapped), impl_.get());
  impl_->start_uri = settings.start_uri;
  if (impl_->view) {
    g_signal_connect(impl_->view, "close", G_CALLBACK(ApplicationImpl::on_view_close), impl_.get());
    g_signal_connect(impl_->view, "web-process-terminated", G_CALLBACK(ApplicationImpl::on_web_process_terminated),
                     impl_.get());
    g_signal_connect(impl_->view, "decide-policy", G_CALLBACK(ApplicationImpl::on_decide_policy), nullptr);
    g_signal_connect(impl_->view, "create", G_CALLBACK(ApplicationImpl::on_create), nullptr);
    g_signal_connect(impl_->view, "button-press-event", G_CALLBACK(ApplicationImpl::on_view_press), impl_.get());
    g_signal_connect(impl_->view, "button-release-event", G_CALLBACK(ApplicationImpl::on_view_release), impl_.get());
    g_signal_connect(impl_->view, "motion-notify-event", G_CALLBACK(ApplicationImpl::on_view_motion), impl_.get());
    g_signal_connect(impl_->view, "leave-notify-event", G_CALLBACK(ApplicationImpl::on_view_leave), impl_.get());
    g_signal_connect(impl_->view, "load-changed", G_CALLBACK(ApplicationImpl::on_load_changed), impl_.get());
    impl_->watch_drops();
    // Asked for before the window is restored and mapped: the web process starts with the request,
    // and its start is the longest step of the program's, so it runs while the window is made.
    webkit_web_view_load_uri(impl_->view, impl_->start_uri.c_str());
  }
  impl_->timeline.mark("requested");
  if (settings.before_show) settings.before_show(w);
  gtk_widget_show_all(window);
  if (!settings.notice.empty()) impl_->show_notice(settings.notice, settings.notice_button);
  return {};
}

void AppHandle::post(std::function<void()> fn) const {
  post_to_main([weak = impl_, fn = std::move(fn)] {
    if (weak.lock()) fn();
  });
}

void AppHandle::emit(std::string name, std::string json_payload) const {
  post_to_main([weak = impl_, name = std::move(name), payload = std::move(json_payload)] {
    if (const auto impl = weak.lock()) impl->emit_now(name, payload);
  });
}

void AppHandle::exit(int code) const {
  post_to_main([weak = impl_, code] {
    if (const auto impl = weak.lock()) impl->request_exit(code);
  });
}

void AppHandle::reload_page() const {
  post_to_main([weak = impl_] {
    if (const auto impl = weak.lock()) impl->reload_page();
  });
}

void AppHandle::show_notice(std::string text, std::string button) const {
  post_to_main([weak = impl_, text = std::move(text), button = std::move(button)] {
    if (const auto impl = weak.lock()) impl->show_notice(text, button);
  });
}

AppHandle Application::handle() const {
  return AppHandle(impl_);
}

void Application::on_close_request(std::function<bool()> handler) {
  impl_->close_handler = std::move(handler);
}

void Application::on_web_process_ended(std::function<void(WebProcessEnd)> handler) {
  impl_->process_ended_handler = std::move(handler);
}

void Application::on_web_process_lost_at_start(std::function<void()> handler) {
  set_lost_at_start_handler(std::move(handler));
}

void Application::set_resize_rule(ResizeRule rule) {
  impl_->leave_band();
  impl_->resize_rule = std::move(rule);
}

void Application::hide_window() {
  impl_->hide_window();
}

void Application::present_window() {
  impl_->present_window();
}

void Application::minimise_window() {
  impl_->minimise_window();
}

void Application::post(std::function<void()> fn) {
  handle().post(std::move(fn));
}

void Application::emit(std::string name, std::string json_payload) {
  handle().emit(std::move(name), std::move(json_payload));
}

void Application::exit(int code) {
  handle().exit(code);
}

std::expected<TrayIcon*, TrayError> Application::add_tray(TraySettings settings) {
  if (impl_->tray) return std::unexpected(TrayError{"the application has a tray icon already"});
  auto built = TrayIcon::build(std::move(settings));
  if (!built) return std::unexpected(built.error());
  impl_->tray = std::move(*built);
  return impl_->tray.get();
}

TrayIcon* Application::tray() const {
  return impl_->tray.get();
}

int Application::run() {
  main_loop_running(true);
  if (!impl_->exit_requested) g_main_loop_run(impl_->loop);
  main_loop_running(false);
  return impl_->exit_code;
}

GtkWindow* Application::window() const {
  return impl_->window ? GTK_WINDOW(impl_->window) : nullptr;
}
WebKitWebView* Application::web_view() const {
  return impl_->view;
}
WebKitWebContext* Application::web_context() const {
  return impl_->context;
}

}  // namespace korvenna::desktop
