#include "start_timeline.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Resolves once the page has a paint entry (polled each frame): [timeOrigin, paint's startTime].
constexpr char paint_probe[] = R"(return await new Promise((done) => {
  const look = () => {
    const p = performance.getEntriesByType('paint');
    const e = p.find((x) => x.name === 'first-contentful-paint') || p.find((x) => x.name === 'first-paint');
    if (e) done([performance.timeOrigin, e.startTime]); else requestAnimationFrame(look);
  };
  look();
});)";

std::string fixed(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

}  // namespace

StartTimeline::StartTimeline() {
  const char* value = std::getenv("KORVENNA_START_TIMELINE");
  on_ = value && std::strcmp(value, "1") == 0;
  mark("create");
}

void StartTimeline::mark(const char* step) {
  if (on_) marks_.emplace_back(step, now_ms());
}

void StartTimeline::watch(WebKitWebView* view) {
  if (on_) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void StartTimeline::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<StartTimeline*>(data);
  if (event != WEBKIT_LOAD_FINISHED || self->asked_) return;
  self->asked_ = true;
  webkit_web_view_call_async_javascript_function(view, paint_probe, -1, nullptr, nullptr, nullptr, nullptr, on_painted,
                                                 self);
}

void StartTimeline::on_painted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<StartTimeline*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string line = "[desktop] start timeline:";
  for (const auto& [step, ms] : self->marks_) {
    line.append(" ").append(step).append("=").append(fixed(ms));
  }
  if (value && jsc_value_is_array(value)) {
    JSCValue* origin = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* paint = jsc_value_object_get_property_at_index(value, 1);
    const double origin_ms = jsc_value_to_double(origin);
    line.append(" navigation=").append(fixed(origin_ms));
    line.append(" first-paint=").append(fixed(origin_ms + jsc_value_to_double(paint)));
    g_object_unref(origin);
    g_object_unref(paint);
  } else {
    line.append(" first-paint=unknown (").append(error ? error->message : "no paint entry").append(")");
  }
  if (value) g_object_unref(value);
  g_clear_error(&error);
  diagnostic(line);
}

}  // namespace korvenna::desktop
