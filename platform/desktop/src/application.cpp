#include "korvenna/desktop/application.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace korvenna::desktop {

namespace {

std::atomic<bool> main_thread_known{false};
std::thread::id main_thread_id;

bool on_main_thread() {
  return main_thread_known.load(std::memory_order_acquire) && std::this_thread::get_id() == main_thread_id;
}

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// A reference on a GObject that is always dropped on the main thread: WebKit's objects are not
// meant to be finalised elsewhere, and the last holder of an answer may be a worker thread.
std::shared_ptr<void> main_thread_ref(gpointer object) {
  g_object_ref(object);
  return std::shared_ptr<void>(object, [](void* o) {
    if (on_main_thread()) {
      g_object_unref(o);
    } else {
      post_to_main([o] { g_object_unref(o); });
    }
  });
}

bool header_safe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Ends one scheme request with the answer. Content-Type goes into the header map as well: once a
// response has its own header map, WebKit takes the type from there.
void finish_request(WebKitURISchemeRequest* request, const Response& answer, const std::string& cors_origin) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  const std::string reason(status_reason(answer.status));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!answer.content_type.empty() && header_safe(answer.content_type)) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  }
  for (const Header& field : answer.headers.all()) {
    if (field.name == "content-type" || !header_safe(field.name) || !header_safe(field.value)) continue;
    soup_message_headers_append(headers, field.name.c_str(), field.value.c_str());
  }
  if (!cors_origin.empty()) {
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", cors_origin.c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the map
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void collect_header(const char* name, const char* value, gpointer data) {
  static_cast<Headers*>(data)->add(name ? name : "", value ? value : "");
}

struct SchemeEntry {
  std::string name;
  SchemeHandler handler;
  SchemeOptions options;
  // Only the page's own scheme: a request from this origin gets it back as
  // Access-Control-Allow-Origin. Empty for every other scheme, whose answers keep their own.
  std::string echo_origin;
};

// One request whose body is still being read.
struct BodyRead {
  SchemeEntry* entry;
  SchemeRequest request;
  Responder responder;
  GInputStream* stream;
};

constexpr gsize body_chunk = 256 * 1024;

void dispatch(SchemeEntry* entry, SchemeRequest request, Responder responder) {
  try {
    entry->handler(std::move(request), std::move(responder));
  } catch (...) {
    // A handler must not throw; its responder (dropped by now) still answers with the fallback.
    diagnostic("[desktop] the handler of scheme " + entry->name + " threw; answered with its fallback");
  }
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) {
    diagnostic(std::string("[desktop] cannot read a request body: ") + (error ? error->message : "unknown error"));
    g_clear_error(&error);
    read->responder.respond(text_response(400, "the request body could not be read"));
    g_object_unref(read->stream);
    delete read;
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    g_object_unref(read->stream);
    SchemeEntry* entry = read->entry;
    SchemeRequest request = std::move(read->request);
    Responder responder = std::move(read->responder);
    delete read;
    dispatch(entry, std::move(request), std::move(responder));
    return;
  }
  read->request.body.insert(read->request.body.end(), bytes, bytes + size);
  g_bytes_unref(chunk);
  g_input_stream_read_bytes_async(read->stream, body_chunk, G_PRIORITY_DEFAULT, nullptr, on_body_read, read);
}

void on_scheme_request(WebKitURISchemeRequest* native, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  SchemeRequest request;
  const char* scheme = webkit_uri_scheme_request_get_scheme(native);
  const char* uri = webkit_uri_scheme_request_get_uri(native);
  const char* path = webkit_uri_scheme_request_get_path(native);
  const char* method = webkit_uri_scheme_request_get_http_method(native);
  request.scheme = scheme ? scheme : entry->name;
  request.uri = uri ? uri : "";
  request.path = path ? path : "";
  request.method = method ? method : "GET";
  if (const auto q = request.uri.find('?'); q != std::string::npos) {
    const auto hash = request.uri.find('#', q);
    request.query = request.uri.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(native)) {
    soup_message_headers_foreach(headers, collect_header, &request.headers);
  }

  std::string cors;
  if (!entry->echo_origin.empty() && request.headers.get("origin") == entry->echo_origin) {
    cors = entry->echo_origin;
  }
  auto ref = main_thread_ref(native);
  Responder responder(
      [ref, cors](Response answer) {
        if (on_main_thread()) {
          finish_request(static_cast<WebKitURISchemeRequest*>(ref.get()), answer, cors);
        } else {
          post_to_main([ref, cors, answer = std::move(answer)] {
            finish_request(static_cast<WebKitURISchemeRequest*>(ref.get()), answer, cors);
          });
        }
      },
      entry->options.fallback);

  GInputStream* body = webkit_uri_scheme_request_get_http_body(native);
  if (!body) {
    dispatch(entry, std::move(request), std::move(responder));
    return;
  }
  auto* read = new BodyRead{entry, std::move(request), std::move(responder), body};
  g_input_stream_read_bytes_async(body, body_chunk, G_PRIORITY_DEFAULT, nullptr, on_body_read, read);
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

void diagnostic(std::string_view line) {
  std::string text(line);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  text += '\n';
  const ssize_t written = ::write(2, text.data(), text.size());
  (void)written;
}

void post_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

struct ApplicationImpl {
  ApplicationSettings settings;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  std::set<std::string> schemes;
  std::function<bool()> close_handler;
  std::unique_ptr<TrayIcon> tray;
  bool exit_requested = false;
  int exit_code = 0;
  int last_width = -1;
  int last_height = -1;
  // The last press of a button on the view, the one a start_drag of the page belongs to. The move
  // starts only once the pointer has left the drag threshold with that button held: started at
  // the press, the window manager would take the pointer, and the second press of a double click
  // would never reach the page.
  guint press_button = 0;
  double press_x = 0;
  double press_y = 0;
  bool press_held = false;
  bool drag_armed = false;

  ~ApplicationImpl() {
    tray.reset();  // its handlers reach the window
    if (window) gtk_widget_destroy(window);
    if (context) {
      g_signal_handlers_disconnect_by_data(context, this);
      g_object_unref(context);
    }
    if (loop) g_main_loop_unref(loop);
  }

  void request_exit(int code) {
    if (exit_requested) return;  // the first exit decides the code
    exit_requested = true;
    exit_code = code;
    if (loop) g_main_loop_quit(loop);
  }

  void emit_now(const std::string& name, const std::string& payload) {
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
    static constexpr char body[] = "window.__korvenna && window.__korvenna.emit(name, JSON.parse(payload));";
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr,
                                                   on_emitted, new std::string(name));
    g_variant_unref(arguments);
  }

  static void on_emitted(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> name(static_cast<std::string*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      diagnostic("[desktop] event " + *name + " failed in the page: " + (error ? error->message : "unknown error"));
      g_clear_error(&error);
      return;
    }
    g_object_unref(value);
  }

  Response window_operation(WindowOp op, const std::vector<std::uint8_t>& body) {
    if (!window) return text_response(500, "there is no window");
    GtkWindow* w = GTK_WINDOW(window);
    switch (op) {
      case WindowOp::Minimize:
        gtk_window_iconify(w);
        return json_response("null");
      case WindowOp::ToggleMaximize:
        if (gtk_window_is_maximized(w)) {
          gtk_window_unmaximize(w);
        } else {
          gtk_window_maximize(w);
        }
        return json_response("null");
      case WindowOp::Close:
        gtk_window_close(w);
        return json_response("null");
      case WindowOp::IsMaximized:
        return json_response(json_bool(gtk_window_is_maximized(w)));
      case WindowOp::StartDrag: {
        const auto button =
            parse_drag_button(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        if (!button) return text_response(400, "start_drag needs {\"button\": 1..5}");
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return text_response(500, "there is no pointer to drag with");
        GdkModifierType state{};
        gdk_device_get_state(pointer, gtk_widget_get_window(window), nullptr, &state);
        gdouble x = 0;
        gdouble y = 0;
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        if (!press_held || press_button != static_cast<guint>(*button)) {
          // No press of that button held on the view: the move starts from where the pointer is now.
          press_button = static_cast<guint>(*button);
          press_held = true;
          press_x = x;
          press_y = y;
        }
        drag_armed = true;
        // The pointer may be past the threshold already, or the button released (a click: no move).
        follow_drag(x, y, state, GDK_CURRENT_TIME);
        return json_response("null");
      }
    }
    return text_response(500, "unknown window operation");
  }

  // Starts the armed move once the pointer is past the threshold, from the point of the press, so
  // that the window keeps its place under the pointer; a release of the button disarms it.
  void follow_drag(double x, double y, guint state, guint32 time) {
    if (!drag_armed || !window) return;
    if (!(state & (GDK_BUTTON1_MASK << (press_button - 1)))) {
      drag_armed = false;
      return;
    }
    if (!gtk_drag_check_threshold(GTK_WIDGET(view), static_cast<gint>(press_x), static_cast<gint>(press_y),
                                  static_cast<gint>(x), static_cast<gint>(y))) {
      return;
    }
    drag_armed = false;
    press_held = false;  // the window manager has the button from here on
    gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press_button), static_cast<gint>(press_x),
                               static_cast<gint>(press_y), time);
  }

  static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<ApplicationImpl*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
      self->press_button = event->button;
      self->press_x = event->x_root;
      self->press_y = event->y_root;
      self->press_held = true;
      self->drag_armed = false;
    }
    return FALSE;
  }

  static gboolean on_view_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<ApplicationImpl*>(data);
    if (event->button == self->press_button) {
      self->press_held = false;
      self->drag_armed = false;
    }
    return FALSE;
  }

  static gboolean on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    static_cast<ApplicationImpl*>(data)->follow_drag(event->x_root, event->y_root, event->state, event->time);
    return FALSE;
  }

  // The main frame stays on the page: a link, a script or a file dropped outside the page's drop
  // zone would otherwise replace it with a foreign one inside a window without a frame, and no way
  // back. New windows are refused as well; nothing is handed to another program.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (uri && is_page_origin(uri)) {
          webkit_policy_decision_use(decision);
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
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<ApplicationImpl*>(data);
    if (self->close_handler && self->close_handler()) return TRUE;
    // The window stays alive until the application goes away; the loop ends instead.
    self->request_exit(0);
    return TRUE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<ApplicationImpl*>(data);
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
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<ApplicationImpl*>(data);
    if (self->window) gtk_window_close(GTK_WINDOW(self->window));
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    diagnostic(std::string("[desktop] the web process ended: ") +
               (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated"));
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<ApplicationImpl*>(data)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Корвенна");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }

  std::expected<void, StartError> add_scheme(std::string name, SchemeHandler handler, SchemeOptions options,
                                             std::string echo_origin = {}) {
    if (name.empty() || !schemes.insert(name).second) {
      return std::unexpected(StartError{"the URI scheme '" + name + "' is empty or registered twice"});
    }
    if (view) return std::unexpected(StartError{"URI schemes must be registered before the window"});
    auto* entry = new SchemeEntry{name, std::move(handler), std::move(options), std::move(echo_origin)};
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_scheme_request, entry,
                                           [](gpointer p) { delete static_cast<SchemeEntry*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    if (entry->options.secure) webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    if (entry->options.cors_enabled) {
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    if (entry->options.local) webkit_security_manager_register_uri_scheme_as_local(security, name.c_str());
    return {};
  }
};

namespace {

// The page scheme: assets by exact path, commands to the sink, window operations here.
void serve_page_request(const std::weak_ptr<ApplicationImpl>& weak, const AssetTable& assets,
                        const CommandSink& sink, SchemeRequest request, Responder responder) {
  const auto target = parse_ipc_path(request.path);
  if (!target) {
    switch (target.error()) {
      case IpcPathError::BadCommandName:
        responder.respond(text_response(404, "unknown command"));
        return;
      case IpcPathError::UnknownWindowOp:
        responder.respond(text_response(404, "unknown window operation"));
        return;
      case IpcPathError::NotIpc:
        break;
    }
    const Asset* asset = assets.find(request.path);
    if (!asset) {
      responder.respond(text_response(404, "not found"));
      return;
    }
    auto bytes = decompress(*asset);
    if (!bytes) {
      diagnostic("[desktop] asset " + std::string(asset->path) + " cannot be served: " + bytes.error());
      responder.respond(text_response(500, "the asset is damaged"));
      return;
    }
    Response answer;
    answer.content_type = std::string(asset->content_type);
    answer.body = std::move(*bytes);
    responder.respond(std::move(answer));
    return;
  }
  if (request.method != "POST") {
    responder.respond(text_response(405, "commands are sent with POST"));
    return;
  }
  if (const auto* window = std::get_if<IpcWindow>(&*target)) {
    const auto impl = weak.lock();
    responder.respond(impl ? impl->window_operation(window->op, request.body)
                           : text_response(500, "the application is gone"));
    return;
  }
  if (!sink) {
    responder.respond(text_response(500, "no command handler"));
    return;
  }
  std::string name = std::get<IpcCommand>(*target).name;
  try {
    sink(std::move(name), std::move(request.body), std::move(request.headers), Completion(std::move(responder)));
  } catch (...) {
    diagnostic("[desktop] the command handler threw; the command answered \"no answer\"");
  }
}

}  // namespace

Application::Application(std::shared_ptr<ApplicationImpl> impl) : impl_(std::move(impl)) {}

Application::~Application() = default;

std::expected<std::unique_ptr<Application>, StartError> Application::create(ApplicationSettings settings) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(StartError{std::string("cannot open a display (DISPLAY=") +
                                      (display ? display : "unset") + ")"});
  }
  main_thread_id = std::this_thread::get_id();
  main_thread_known.store(true, std::memory_order_release);

  auto impl = std::make_shared<ApplicationImpl>();
  impl->settings = settings;
  impl->context = webkit_web_context_new();
  if (!impl->context) return std::unexpected(StartError{"cannot create the web context"});
  if (settings.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(ApplicationImpl::on_automation_started), impl.get());
  }
  impl->loop = g_main_loop_new(nullptr, FALSE);
  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

std::expected<void, StartError> Application::serve_page(const AssetTable& assets, CommandSink sink) {
  std::weak_ptr<ApplicationImpl> weak = impl_;
  SchemeOptions options;
  options.fallback = no_answer_response();
  return impl_->add_scheme(
      "korvenna",
      [weak, assets, sink = std::move(sink)](SchemeRequest request, Responder responder) {
        serve_page_request(weak, assets, sink, std::move(request), std::move(responder));
      },
      std::move(options), std::string(page_origin));
}

std::expected<void, StartError> Application::register_scheme(std::string name, SchemeHandler handler,
                                                              SchemeOptions options) {
  return impl_->add_scheme(std::move(name), std::move(handler), std::move(options));
}

std::expected<void, StartError> Application::create_window(WindowSettings settings) {
  if (impl_->window) return std::unexpected(StartError{"the window exists already"});
  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, impl_->settings.developer_extras);
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, impl_->settings.console_to_stdout);
  webkit_settings_set_enable_javascript(web_settings, TRUE);

  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "settings",
                                             web_settings, "is-controlled-by-automation",
                                             impl_->settings.automation ? TRUE : FALSE, nullptr));
  g_object_unref(web_settings);
  if (!impl_->view) return std::unexpected(StartError{"cannot create the web view"});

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
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl_->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(ApplicationImpl::on_delete), impl_.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(ApplicationImpl::on_configure), impl_.get());
  g_signal_connect(impl_->view, "close", G_CALLBACK(ApplicationImpl::on_view_close), impl_.get());
  g_signal_connect(impl_->view, "web-process-terminated", G_CALLBACK(ApplicationImpl::on_web_process_terminated), nullptr);
  g_signal_connect(impl_->view, "decide-policy", G_CALLBACK(ApplicationImpl::on_decide_policy), nullptr);
  g_signal_connect(impl_->view, "create", G_CALLBACK(ApplicationImpl::on_create), nullptr);
  g_signal_connect(impl_->view, "button-press-event", G_CALLBACK(ApplicationImpl::on_view_press), impl_.get());
  g_signal_connect(impl_->view, "button-release-event", G_CALLBACK(ApplicationImpl::on_view_release), impl_.get());
  g_signal_connect(impl_->view, "motion-notify-event", G_CALLBACK(ApplicationImpl::on_view_motion), impl_.get());
  if (settings.before_show) settings.before_show(w);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(impl_->view, settings.start_uri.c_str());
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

AppHandle Application::handle() const { return AppHandle(impl_); }

void Application::on_close_request(std::function<bool()> handler) { impl_->close_handler = std::move(handler); }

void Application::post(std::function<void()> fn) { handle().post(std::move(fn)); }

void Application::emit(std::string name, std::string json_payload) {
  handle().emit(std::move(name), std::move(json_payload));
}

void Application::exit(int code) { handle().exit(code); }

std::expected<TrayIcon*, TrayError> Application::add_tray(TraySettings settings) {
  if (impl_->tray) return std::unexpected(TrayError{"the application has a tray icon already"});
  auto built = TrayIcon::build(std::move(settings));
  if (!built) return std::unexpected(built.error());
  impl_->tray = std::move(*built);
  return impl_->tray.get();
}

TrayIcon* Application::tray() const { return impl_->tray.get(); }

int Application::run() {
  if (!impl_->exit_requested) g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

GtkWindow* Application::window() const { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }
WebKitWebView* Application::web_view() const { return impl_->view; }
WebKitWebContext* Application::web_context() const { return impl_->context; }

}  // namespace korvenna::desktop
