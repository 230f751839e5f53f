// The program with two test-only commands, for the window tests; never shipped.
//
// - test_echo: what reached the dispatcher. For a raw body: {"raw":true,"hex":..., "headers":
//   {name: value, ...}}; for JSON arguments, the arguments `text`, `n`, `bytes` and `items` read
//   by the page-argument readers and written back: {"raw":false,"text":..,"n":..,"bytes":[..],
//   "items":[[id, hash or null], ...]}. A refused argument answers the refusal.
// - test_emit: sends the application event `name` with the JSON text `payload` to the page,
//   through the same route as the server's pushes; answers null.
//
// WebKit's mock camera and microphone are on, so that capture can be granted without devices. With
// KORVENNA_TEST_MEDIA_PROBE=<http://127.0.0.1:port> the program asks for them itself, once the page
// has loaded: from the page, from a frame of that server inside the page (<port>/frame.html, which
// posts its outcome to the page), and then from that server's page (<port>/top.html) shown in the
// view. Each outcome is one line on standard output, "media-probe <case> <outcome>", where the
// outcome is "granted <track kinds>" or "refused <error name>"; then the program ends with 0. The
// view's navigation policy is lifted for that run, since it would keep the foreign content out.
// With KORVENNA_TEST_SERVER=<host:port> and KORVENNA_TEST_SERVER_KEY=<128 hex digits> the logins
// and the update checks go to that server (a test peer) instead of the build's; with
// KORVENNA_TEST_REPLY_TIMEOUT_MS=<n> as well, the session waits n ms for an answer instead of 60 s,
// so that a check of what an unanswered request does waits less for it. With
// KORVENNA_TEST_RECOVERY_WINDOW_MS=<n> three ends of the web process within n ms, instead of a
// minute, stop the reloading: a check that ends it three times, each after a full reload, gives
// a window longer than itself may run, so that a slow machine still sees the notice.
//
// Once the window is up the program writes "[test] версия <its version>" to standard error, so
// that a check can tell which build is running (the product's banner does not name it).
//
// With KORVENNA_TEST_PAGE_REPORT=<the body of an async function of `final`> the program asks the
// page loaded anew (each finished load of its own page after the first: after its web process
// ended) for a report: the function is called each frame until it answers a text, or a last time
// with `final` true after a minute; the answer is one line on standard error,
// "[test] страница: <text>". WebDriver's session ends with the web process it drove, so this is
// how a check reads what the page loaded anew shows. (Not at the first load: WebKit answers one
// such call of a page after another, and the start timeline's must not wait behind it.)
//
// SIGUSR2 stops the web process that shows the page through WebKit
// (webkit_web_view_terminate_web_process), which WebKit reports as a process stopped through its
// API, the program's own stop: a check's way to such an end, since a signal sent to the web process
// itself is reported as a crash. (SIGUSR1 is WebKit's own: it suspends the program's threads for JavaScriptCore.)
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "korvenna/build_config.hpp"
#include "korvenna/desktop/application.hpp"
#include "korvenna/protocol/json_writer.hpp"
#include "korvenna/shell/shell_main.hpp"

using namespace korvenna::commands;
using namespace korvenna::shell;
using korvenna::protocol::JsonWriter;

namespace {

void echo(Invocation& inv) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  if (const RawBody* raw = inv.payload.raw()) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string digits;
    for (auto b : raw->bytes) {
      digits.push_back(hex[b >> 4]);
      digits.push_back(hex[b & 15]);
    }
    w.key("raw");
    w.boolean(true);
    w.key("hex");
    w.string(digits);
    w.key("headers");
    w.begin_object();
    for (const auto& h : raw->headers) {
      w.key(h.name);
      w.string(h.value);
    }
    w.end_object();
  } else {
    StickyArgReader args(inv.payload, inv.name);
    auto text = args.text("text");
    auto n = args.i64("n");
    auto bytes = args.bytes("bytes");
    auto items = args.album_items("items");
    if (!args.ok()) return (void)inv.reply.refuse(args.refusal());
    w.key("raw");
    w.boolean(false);
    w.key("text");
    w.string(text);
    w.key("n");
    w.i64(n);
    w.key("bytes");
    w.byte_array(bytes);
    w.key("items");
    w.begin_array();
    for (const auto& item : items) {
      w.begin_array();
      w.i64(item.upload_id);
      if (item.blurhash)
        w.string(*item.blurhash);
      else
        w.null();
      w.end_array();
    }
    w.end_array();
  }
  w.end_object();
  inv.reply.ok_json(std::move(out));
}

constexpr char ask_for_capture[] = R"js(
  const ask = async () => {
    try {
      const s = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
      const kinds = s.getTracks().map(t => t.kind).sort().join(',');
      s.getTracks().forEach(t => t.stop());
      return 'granted ' + kinds;
    } catch (e) {
      return 'refused ' + e.name;
    }
  };)js";

void print_line(const std::string& text) {
  const std::string line = text + "\n";
  const ssize_t written = ::write(1, line.data(), line.size());
  (void)written;
}

struct MediaProbe {
  korvenna::desktop::Application* app;
  std::string foreign;
  int stage = 0;  // 0: waiting for our page, 1: waiting for the foreign page, 2: done
};

void on_probe_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<MediaProbe*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    print_line(std::string("media-probe error ") + (error ? error->message : "unknown"));
    g_clear_error(&error);
    probe->app->exit(1);
    return;
  }
  char* text = jsc_value_to_string(value);
  // The answer is a list of "<case> <outcome>" lines.
  std::string lines = text ? text : "";
  g_free(text);
  g_object_unref(value);
  std::size_t start = 0;
  while (start < lines.size()) {
    const auto end = lines.find('\n', start);
    print_line("media-probe " + lines.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (probe->stage == 0) {
    probe->stage = 1;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(source), (probe->foreign + "/top.html").c_str());
  } else {
    probe->stage = 2;
    probe->app->exit(0);
  }
}

void on_probe_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<MediaProbe*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string shown = uri ? uri : "";
  std::string body = ask_for_capture;
  if (probe->stage == 0 && shown.starts_with("korvenna://localhost/")) {
    body += R"js(
      const own = await ask();
      const frame = await new Promise(resolve => {
        addEventListener('message', e => resolve(String(e.data)), {once: true});
        setTimeout(() => resolve('no answer'), 30000);
        const f = document.createElement('iframe');
        f.src = foreign + '/frame.html';
        document.body.appendChild(f);
      });
      return 'own ' + own + '\nforeign-frame ' + frame;)js";
  } else if (probe->stage == 1 && shown.starts_with(probe->foreign)) {
    body += "\nreturn 'foreign-page ' + await ask();";
  } else {
    return;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "foreign", g_variant_new_string(probe->foreign.c_str()));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, arguments, nullptr, nullptr, nullptr,
                                                 on_probe_answer, probe);
  g_variant_unref(arguments);
}

void on_report_answer(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text = "error ";
  if (value) {
    char* answer = jsc_value_to_string(value);
    text = answer ? answer : "";
    g_free(answer);
    g_object_unref(value);
  } else {
    text += error ? error->message : "unknown";
  }
  g_clear_error(&error);
  korvenna::desktop::diagnostic("[test] страница: " + text);
}

void on_report_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !std::string_view(uri).starts_with("korvenna://localhost/")) return;
  static bool first_seen = false;
  if (!first_seen) {
    first_seen = true;
    return;
  }
  const std::string body = std::string("const report = async (final) => {\n") + static_cast<const char*>(data) +
                           "\n};\n"
                           "const until = performance.now() + 60000;\n"
                           "for (;;) {\n"
                           "  const answer = await report(false);\n"
                           "  if (typeof answer === 'string') return answer;\n"
                           "  if (performance.now() > until) return String(await report(true));\n"
                           "  await new Promise((r) => requestAnimationFrame(r));\n"
                           "}";
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_report_answer, nullptr);
}

void prepare_report(korvenna::desktop::Application& app) {
  WebKitWebView* view = app.web_view();
  const char* body = std::getenv("KORVENNA_TEST_PAGE_REPORT");
  if (!view || !body || !*body) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_report_load), const_cast<char*>(body));
}

void prepare_media(korvenna::desktop::Application& app) {
  WebKitWebView* view = app.web_view();
  if (!view) return;
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  const char* foreign = std::getenv("KORVENNA_TEST_MEDIA_PROBE");
  if (!foreign || !*foreign) return;
  // The probe shows foreign content in the view on purpose, to see the permission hook refuse it.
  // The navigation policy that keeps such content out of the program has its own test (the
  // desktop layer's GUI probe), so here it is lifted.
  const guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  while (const gulong handler = g_signal_handler_find(view, G_SIGNAL_MATCH_ID, policy, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_disconnect(view, handler);
  }
  auto* probe = new MediaProbe{&app, foreign};  // lives as long as the program
  g_signal_connect(view, "load-changed", G_CALLBACK(on_probe_load), probe);
}

// The test setting `name` as a number of ms: nullopt when it is not set, 0 when it is not a
// positive number (the program then ends, naming it).
std::optional<unsigned> setting_ms(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  unsigned ms = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (read.ec != std::errc() || read.ptr != text.data() + text.size() || ms == 0) {
    std::fprintf(stderr, "%s must be a positive number of ms, got %s\n", name, value);
    return 0;
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  ShellExtras extras;
  extras.add_commands = [](CommandTable& table, korvenna::desktop::Application& app) {
    table.add("test_echo", echo);
    table.add("test_emit", [handle = app.handle()](Invocation& inv) {
      const ArgReader args(inv.payload, inv.name);
      auto name = args.text("name");
      if (!name) return (void)inv.reply.refuse(name.error().text);
      auto payload = args.text("payload");
      if (!payload) return (void)inv.reply.refuse(payload.error().text);
      handle.emit(*name, *payload);
      inv.reply.ok_json("null");
    });
  };
  // The window tests point the program at a test peer of their own.
  const char* server = std::getenv("KORVENNA_TEST_SERVER");
  const char* key = std::getenv("KORVENNA_TEST_SERVER_KEY");
  if (server != nullptr && key != nullptr) {
    const std::string_view address(server);
    const auto colon = address.rfind(':');
    std::uint16_t port = 0;
    const std::string_view digits = colon == std::string_view::npos ? "" : address.substr(colon + 1);
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (colon == std::string_view::npos || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) {
      std::fprintf(stderr, "KORVENNA_TEST_SERVER must be host:port, got %s\n", server);
      return 2;
    }
    ServerSettings settings = ServerSettings::from_build();
    settings.host = std::string(address.substr(0, colon));
    settings.port = port;
    settings.public_key_hex = key;
    if (const auto wait = setting_ms("KORVENNA_TEST_REPLY_TIMEOUT_MS")) {
      if (*wait == 0) return 2;
      settings.session.reply_timeout = std::chrono::milliseconds(*wait);
    }
    extras.server = settings;
    // The peer serves the update files on the same port.
    auto update = update_settings_from_build();
    update.host = settings.host;
    update.port = port;
    extras.update = update;
  }
  if (const auto window = setting_ms("KORVENNA_TEST_RECOVERY_WINDOW_MS")) {
    if (*window == 0) return 2;
    extras.recovery_window = std::chrono::milliseconds(*window);
  }
  extras.after_setup = [](korvenna::desktop::Application& app) {
    prepare_media(app);
    prepare_report(app);
    if (WebKitWebView* view = app.web_view()) {
      g_unix_signal_add(
          SIGUSR2,
          +[](gpointer data) -> gboolean {
            webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(data));
            return G_SOURCE_CONTINUE;
          },
          view);
    }
    korvenna::desktop::diagnostic("[test] версия " + std::string(korvenna::build::app_version));
  };
  return shell_main(argc, argv, extras);
}
