/*
 * Records wall-clock marks of a start and, once the page has loaded, writes them with the page's
 * own paint and screen times as one diagnostic line. The constructor decides from the environment
 * whether anything is recorded; mark and watch do nothing when it is off. A finished load makes
 * on_load_changed inject a script built from the screens, and the script's promise brings control
 * back in on_painted, which joins both sets of times. The asked_ flag keeps it to one probe per
 * load until rearm clears it.
 */
#include "start_timeline.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {

namespace {

// Uses the system clock, not a steady one, because these values stand beside
// performance.timeOrigin, which also counts milliseconds from the epoch.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A JavaScript string literal of `text` (the screens' names are the program's own, but quoted all
// the same).
std::string js_string(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // A quote or backslash gets a backslash in front, so it's becomes 'it\'s' and the literal does
    // not end early.
    if (c == '\'' || c == '\\') out.push_back('\\');
    // Control characters such as a newline would break a single-quoted literal, so they are
    // dropped. The cast matters where char is signed: without it the bytes of UTF-8 text would be
    // negative and be dropped too.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string fixed(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

// The probe the page runs once its first load has finished: resolves to [timeOrigin, first paint's
// startTime, screen name or '', that screen's time or 0], all in the page's milliseconds.
std::string start_probe_source(const std::vector<StartScreen>& screens) {
  // Polled each frame: first the paint entry, then the screens. A hidden window draws no frames,
  // so a timer bounds the wait as well.
  std::string source = R"(return await new Promise((done) => {
  const screens = [)";
  // The name is quoted, but the condition goes in as a raw JavaScript expression wrapped in an
  // arrow function, so it is evaluated anew on each look. List order decides when several
  // conditions hold in the same frame.
  for (const auto& screen : screens) {
    source.append("[").append(js_string(screen.name)).append(", () => (").append(screen.condition).append(")],");
  }
  source.append(R"(];
  let paint = null;
  let seen = '';
  let over = false;
  const give_up = setTimeout(() => {
    over = true;
    done([performance.timeOrigin, paint ?? 0, '', 0]);
  }, )");
  source.append(std::to_string(start_screen_wait_ms));
  // The top of look reports a screen found in the previous frame: if a condition holds in the
  // frame at 500 ms and the next comes at 516 ms, 516 is sent. Screens are not tested until a
  // paint entry exists. After the timeout `over` ends the polling, and the answer carries the
  // paint time if there was one, else 0.
  source.append(R"();
  const look = () => {
    if (over) return;
    if (seen) {
      clearTimeout(give_up);
      done([performance.timeOrigin, paint, seen, performance.now()]);
      return;
    }
    if (paint === null) {
      const p = performance.getEntriesByType('paint');
      const e = p.find((x) => x.name === 'first-contentful-paint') || p.find((x) => x.name === 'first-paint');
      if (e) paint = e.startTime;
    }
    if (paint !== null) {
      if (screens.length === 0) {
        clearTimeout(give_up);
        done([performance.timeOrigin, paint, '', 0]);
        return;
      }
      for (const [name, holds] of screens) {
        if (holds()) {
          seen = name;
          break;
        }
      }
    }
    requestAnimationFrame(look);
  };
  look();
});)");
  return source;
}

}  // namespace

// on_ must be set before the mark, since mark tests it. Only the exact value "1" switches the
// timeline on.
StartTimeline::StartTimeline() {
  const char* value = std::getenv("KORVENNA_START_TIMELINE");
  on_ = value && std::strcmp(value, "1") == 0;
  mark("create");
}

// The pointer is stored, not the text, so `step` must stay valid as long as this object, as a
// string literal does. Marks are printed in the order they were taken.
void StartTimeline::mark(const char* step) {
  if (on_) marks_.emplace_back(step, now_ms());
}

// Must be called before the load finishes, or the signal is missed. The handler holds a bare
// pointer to this object, which therefore has to stay at its address while the view can still
// emit.
void StartTimeline::watch(WebKitWebView* view, std::vector<StartScreen> screens) {
  if (!on_) return;
  screens_ = std::move(screens);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void StartTimeline::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<StartTimeline*>(data);
  if (event != WEBKIT_LOAD_FINISHED || self->asked_) return;
  self->asked_ = true;
  // screens_ is read but not moved from, because a load after rearm builds the probe again.
  const std::string probe = start_probe_source(self->screens_);
  webkit_web_view_call_async_javascript_function(view, probe.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_painted, self);
}

// Runs when the probe's promise settles. marks_ is left as it is, so a line written after rearm
// repeats the start's marks.
void StartTimeline::on_painted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<StartTimeline*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string line = "[desktop] start timeline:";
  for (const auto& [step, ms] : self->marks_) {
    line.append(" ").append(step).append("=").append(fixed(ms));
  }
  if (value && jsc_value_is_array(value)) {
    // The indexes follow the array the probe passes to done. Each getter returns a reference of
    // its own, released below.
    JSCValue* origin = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* paint = jsc_value_object_get_property_at_index(value, 1);
    JSCValue* screen = jsc_value_object_get_property_at_index(value, 2);
    JSCValue* shown = jsc_value_object_get_property_at_index(value, 3);
    const double origin_ms = jsc_value_to_double(origin);
    const double paint_ms = jsc_value_to_double(paint);
    line.append(" navigation=").append(fixed(origin_ms));
    // Paint and screen times count from timeOrigin, so they are added to it: origin 1000.0 and
    // paint 250.5 give first-paint=1250.5. A paint of 0 is the probe's sign that no entry came
    // before the timeout.
    if (paint_ms > 0) {
      line.append(" first-paint=").append(fixed(origin_ms + paint_ms));
    } else {
      line.append(" first-paint=unknown (no paint entry)");
    }
    gchar* name = jsc_value_to_string(screen);
    // An empty name means no screen was reached; that is worth a note only if screens were asked
    // for.
    if (name && *name) {
      line.append(" ").append(name).append("=").append(fixed(origin_ms + jsc_value_to_double(shown)));
    } else if (!self->screens_.empty()) {
      line.append(" screen=none");
    }
    g_free(name);
    g_object_unref(shown);
    g_object_unref(screen);
    g_object_unref(origin);
    g_object_unref(paint);
  } else {
    // A failed call leaves its reason in `error`; an answer that is not an array leaves it null,
    // hence the fallback text.
    line.append(" first-paint=unknown (").append(error ? error->message : "no paint entry").append(")");
  }
  if (value) g_object_unref(value);
  g_clear_error(&error);
  diagnostic(line);
}

}  // namespace korvenna::desktop
