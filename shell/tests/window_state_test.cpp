// The window-state store on a fake window: restore order and its corner rule, tracking, the
// refresh and the save; the file's written form and how damaged files are read.
#include "korvenna/shell/window_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fake_window.hpp"
#include "korvenna/os/testing/temp_dir.hpp"

namespace korvenna::shell {
namespace {

namespace fs = std::filesystem;
using os::testing::mode_of;
using os::testing::names_in;
using os::testing::TempDir;
using testing::FakeWindow;
using Ops = std::vector<std::string>;

// Names the folder under the roaming root. The tests that touch the disk join it with
// ".window-state.json" themselves, so they check the place and name of the file as well as its
// content.
constexpr const char* kApp = "app.korvenna.test";
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The record the application's undecorated window leaves behind in a typical session.
constexpr WindowRecord kStored{
    .width = 800, .height = 600, .x = 100, .y = 200, .prev_x = 50, .prev_y = 60, .decorated = false};

// Binary mode and truncation make the file hold exactly these bytes, with no line-end conversion
// and nothing left over from a longer earlier content.
void write_raw(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened yields an empty string, because both iterators are then at the end.
// A comparison with expected content therefore fails for a missing file too.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lambda holds its own copy of the path, so the returned ConfigFolder stays usable after the
// argument is gone.
ConfigFolder app_at(const fs::path& roaming) {
  return ConfigFolder{[roaming] { return std::optional<fs::path>(roaming); }, kApp};
}

// Restore takes the shared pointer itself, while events are delivered with a plain reference to
// the window.
std::shared_ptr<FakeWindow> fake_window() {
  return std::make_shared<FakeWindow>();
}

// The record comes in by value, so kStored is never altered and a case needs to name only the
// fields that differ from it.
WindowRecord with(WindowRecord r, const std::function<void(WindowRecord&)>& change) {
  change(r);
  return r;
}

// Each list is the complete sequence, so an extra, missing or swapped operation fails the case.
// The position is set only if a corner of the stored rectangle lies on a monitor, maximize appears
// only for a maximised record, and show and set_focus only for a visible one.
TEST(WindowRestoreTest, StoredRecordIsAppliedInOrder) {
  struct Case {
    const char* name;
    WindowRecord stored;
    std::vector<MonitorRect> monitors;
    Ops operations;
  };
  // The points on this monitor run from 0 to 1919 across and from 0 to 1079 down.
  const std::vector<MonitorRect> one{{0, 0, 1920, 1080}};
  const Case cases[] = {
      {"plain record on the monitor",
       kStored,
       one,
       {"set_decorated false", "set_outer_position 100,200", "set_inner_size 800x600", "set_fullscreen false", "show",
        "set_focus"}},
      {"maximised: moved to the previous position first, then maximised",
       with(kStored, [](auto& r) { r.maximized = true; }),
       one,
       {"set_decorated false", "set_outer_position 50,60", "set_inner_size 800x600", "maximize", "set_fullscreen false",
        "show", "set_focus"}},
      {"decorated, full screen",
       with(kStored,
            [](auto& r) {
              r.decorated = true;
              r.fullscreen = true;
            }),
       one,
       {"set_decorated true", "set_outer_position 100,200", "set_inner_size 800x600", "set_fullscreen true", "show",
        "set_focus"}},
      {"hidden: neither shown nor focused",
       with(kStored, [](auto& r) { r.visible = false; }),
       one,
       {"set_decorated false", "set_outer_position 100,200", "set_inner_size 800x600", "set_fullscreen false"}},
      {"on no monitor: size restored, position left to the system",
       with(kStored, [](auto& r) { r.x = 5000; }),
       one,
       {"set_decorated false", "set_inner_size 800x600", "set_fullscreen false", "show", "set_focus"}},
      {"maximised on no monitor: maximised where the system put it",
       with(kStored,
            [](auto& r) {
              // The corners lie at x = -5000 and -5000 + 800 = -4200, both left of the monitor.
              // The move is dropped, but the size and the maximising are still applied.
              r.x = -5000;
              r.maximized = true;
            }),
       one,
       {"set_decorated false", "set_inner_size 800x600", "maximize", "set_fullscreen false", "show", "set_focus"}},
      {"no monitors at all",
       kStored,
       {},
       {"set_decorated false", "set_inner_size 800x600", "set_fullscreen false", "show", "set_focus"}},
      {"only the lower right corner on the monitor",
       with(kStored,
            [](auto& r) {
              // The lower right corner is at -700 + 800 = 100 and -500 + 600 = 100, on the
              // monitor. The other three corners each have a negative coordinate, so this one
              // alone lets the position through.
              r.x = -700;
              r.y = -500;
            }),
       one,
       {"set_decorated false", "set_outer_position -700,-500", "set_inner_size 800x600", "set_fullscreen false", "show",
        "set_focus"}},
      {"second monitor to the left",
       with(kStored, [](auto& r) { r.x = -1500; }),
       {{0, 0, 1920, 1080}, {-1920, 0, 1920, 1080}},
       {"set_decorated false", "set_outer_position -1500,200", "set_inner_size 800x600", "set_fullscreen false", "show",
        "set_focus"}},
      {"maximised: the corner test uses x and y, not the previous position",
       with(kStored,
            [](auto& r) {
              // The rectangle tested is the one at 100,200, which is on the monitor. The window is
              // then moved to 9000,60 although that point is on none.
              r.prev_x = 9000;
              r.maximized = true;
            }),
       one,
       {"set_decorated false", "set_outer_position 9000,60", "set_inner_size 800x600", "maximize",
        "set_fullscreen false", "show", "set_focus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowStateStore store{{{"main", c.stored}}};
    auto window = fake_window();
    // The monitors must be in place before the restore, which asks for them to decide whether the
    // position may be used.
    window->monitors = c.monitors;
    store.restore(window);
    EXPECT_EQ(window->operations, c.operations);
    // Nothing the restore did is recorded; the record stays as it was loaded.
    EXPECT_EQ(store.record("main"), c.stored);
  }
}

// The failing operation is itself the last entry of its list, so the fake logs an operation before
// it reports the failure. available_monitors is a query and is not logged, which is why its list
// stops after set_decorated: the monitors are asked for between the decoration and the move.
TEST(WindowRestoreTest, FirstFailingOperationEndsTheRestore) {
  struct Case {
    const char* failing;
    Ops operations;
  };
  const Case cases[] = {
      {"set_decorated", {"set_decorated false"}},
      {"available_monitors", {"set_decorated false"}},
      {"set_outer_position", {"set_decorated false", "set_outer_position 50,60"}},
      {"set_inner_size", {"set_decorated false", "set_outer_position 50,60", "set_inner_size 800x600"}},
      {"maximize", {"set_decorated false", "set_outer_position 50,60", "set_inner_size 800x600", "maximize"}},
      {"set_fullscreen",
       {"set_decorated false", "set_outer_position 50,60", "set_inner_size 800x600", "maximize",
        "set_fullscreen false"}},
      {"show",
       {"set_decorated false", "set_outer_position 50,60", "set_inner_size 800x600", "maximize", "set_fullscreen false",
        "show"}},
  };
  // A maximised record gives the longest sequence, with maximize in it, and makes the move go to
  // the previous position 50,60 instead of 100,200.
  const WindowRecord stored = with(kStored, [](auto& r) { r.maximized = true; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    WindowStateStore store{{{"main", stored}}};
    auto window = fake_window();
    window->failing = c.failing;
    store.restore(window);
    EXPECT_EQ(window->operations, c.operations);
    // A restore that stops halfway must not damage the record, or the next save would lose the
    // stored geometry.
    EXPECT_EQ(store.record("main"), stored);
    // The window is tracked even so.
    window->failing.clear();
    // Puts the fake in the same unmaximised state for every case, whether or not maximize was
    // reached before the failure.
    window->maximized = false;
    store.on_window_event(*window, window_event::Moved{{7, 8}});
    // The stored x was 100, so the 7 can only come from the event, which the store accepts from
    // tracked windows alone.
    EXPECT_EQ(store.record("main")->x, 7);
  }
}

// A record equal to the default counts as no record: neither size nor position is set, since
// applying it would give a window of 0 x 0 at the origin. The window keeps its own geometry, which
// becomes the record, and it is shown and focused.
TEST(WindowRestoreTest, WithoutAUsableRecordTheWindowIsRecordedAsItIs) {
  struct Case {
    const char* name;
    WindowStates loaded;
  };
  const Case cases[] = {
      {"no file", {}},
      {"default record", {{"main", WindowRecord{}}}},
      {"record of another window only", {{"settings", kStored}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowStateStore store{c.loaded};
    auto window = fake_window();
    // These values differ from the default record, so the expected record can only have come from
    // asking the window.
    window->size = {1100, 760};
    window->position = {410, 160};
    window->decorated = false;
    window->visible = false;
    store.restore(window);
    // The window is shown although the fake answers that it is not visible. The hidden flag
    // suppresses the show only when it comes from a usable stored record.
    EXPECT_EQ(window->operations, (Ops{"show", "set_focus"}));
    // The previous position stays at 0,0 because a window that has just been recorded has not
    // moved yet.
    const WindowRecord expected{.width = 1100, .height = 760, .x = 410, .y = 160, .visible = false, .decorated = false};
    EXPECT_EQ(store.record("main"), expected);
    // Recording "main" must add to the loaded states and not replace them, or the records of
    // windows not opened in this session would be lost at the next save.
    if (c.loaded.contains("settings")) {
      EXPECT_EQ(store.record("settings"), kStored);
    }
  }
}

// Whichever of the six queries fails, the answers of the others are dropped and the entry stays at
// its defaults. This differs from the refresh of a tracked window, which keeps what it took before
// the failure. The window is not shown either.
TEST(WindowRestoreTest, FailingQueryLeavesTheDefaultRecordAndShowsNothing) {
  for (const char* failing :
       {"inner_size", "outer_position", "is_maximized", "is_visible", "is_decorated", "is_fullscreen"}) {
    SCOPED_TRACE(failing);
    WindowStateStore store;
    auto window = fake_window();
    window->failing = failing;
    store.restore(window);
    EXPECT_EQ(window->operations, Ops{});
    EXPECT_EQ(store.record("main"), WindowRecord{});
  }
}

TEST(WindowRestoreTest, EventsCausedByTheRestoreAreNotRecorded) {
  // A maximised record makes a leak visible: the restore moves the window to 50,60, so a recorded
  // echo would turn x,y into 50,60 and the previous position into 100,200.
  const WindowRecord stored = with(kStored, [](auto& r) { r.maximized = true; });
  WindowStateStore store{{{"main", stored}}};
  auto window = fake_window();
  window->echo_to = &store;  // moves and resizes come back while the restore still runs
  store.restore(window);
  EXPECT_EQ(store.record("main"), stored);

  // A second restore of the tracked window: its events reach a store that already tracks the
  // label, and must still be skipped.
  window->maximized = false;
  store.restore(window);
  EXPECT_EQ(store.record("main"), stored);
  window->maximized = false;  // so that the resize below counts

  // Once the restore is over, the same events count.
  store.on_window_event(*window, window_event::Moved{{300, 400}});
  store.on_window_event(*window, window_event::Resized{{640, 480}});
  // The move shifts the stored 100,200 into the previous position and the resize replaces 800 x
  // 600. The record still says maximised, because these two events do not touch the flags.
  EXPECT_EQ(store.record("main"), with(stored, [](auto& r) {
              r.prev_x = 100;
              r.prev_y = 200;
              r.x = 300;
              r.y = 400;
              r.width = 640;
              r.height = 480;
            }));
}

// A monitor covers its left and top edges but not the coordinates x + width and y + height. A
// rectangle's far corners are taken at exactly x + width and y + height: from x = -800 with width
// 800 the right corners fall on 0, which counts as inside, while from -801 they fall on -1, which
// does not. Only corners count, so a rectangle that covers a whole monitor without a corner on it
// does not touch it.
TEST(WindowCornerRuleTest, ARectangleTouchesAMonitorWhenOneCornerLiesInside) {
  struct Case {
    const char* name;
    // Signed positions and unsigned sizes need sums wider than 32 bits. 2147483647 + 1 wrapped to
    // 32 bits would be -2147483648 and would land on the monitor placed there, so that case would
    // wrongly report a touch.
    std::int32_t x, y;
    std::uint32_t width, height;
    std::vector<MonitorRect> monitors;
    bool touches;
  };
  // The largest point inside is 1919,1079. The edge cases below sit on both sides of it, with 1920
  // and 1080 already outside.
  const std::vector<MonitorRect> hd{{0, 0, 1920, 1080}};
  const Case cases[] = {
      {"inside", 100, 100, 800, 600, hd, true},
      {"top-left corner on the monitor's corner", 0, 0, 800, 600, hd, true},
      {"top-left corner on the right edge", 1920, 0, 800, 600, hd, false},
      {"top-left corner on the bottom edge", 0, 1080, 800, 600, hd, false},
      {"top-left corner just inside the right edge", 1919, 1079, 800, 600, hd, true},
      {"only top-right corner inside", -800, 10, 800, 600, hd, true},
      {"only top-right corner on the left edge", -800, 10, 800, 600, {{0, 0, 10, 1080}}, true},
      {"top-right corner one pixel short of the left edge", -801, 10, 800, 600, hd, false},
      {"only bottom-left corner inside", 10, -600, 800, 600, hd, true},
      {"bottom-left corner one pixel short", 10, -601, 800, 600, hd, false},
      {"only bottom-right corner inside", -800, -600, 800, 600, hd, true},
      {"covers the monitor with no corner inside", -10, -10, 3000, 2000, hd, false},
      {"monitor inside the rectangle's middle", -100, -100, 3000, 3000, {{0, 0, 100, 100}}, false},
      {"zero size inside", 500, 500, 0, 0, hd, true},
      {"second monitor above", 100, -900, 800, 600, {{0, 0, 1920, 1080}, {0, -1080, 1920, 1080}}, true},
      {"no monitors", 0, 0, 800, 600, {}, false},
      {"monitor of no size", 0, 0, 800, 600, {{0, 0, 0, 0}}, false},
      {"corner sums past the 32-bit range do not wrap", kI32Max, 0, 1, 0, {{kI32Min, 0, 10, 10}}, false},
      {"largest rectangle far off", kI32Max, kI32Max, kU32Max, kU32Max, {{kI32Min, kI32Min, 1000, 1000}}, false},
      {"far left and top", kI32Min, kI32Min, 10, 10, {{kI32Min, kI32Min, 1, 1}}, true},
      {"monitor reaching past the 32-bit range", kI32Max, 0, 1, 1, {{kI32Max - 5, 0, kU32Max, 10}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule needs these four fields only, so the previous position and the flags stay at their
    // defaults.
    const WindowRecord r{.width = c.width, .height = c.height, .x = c.x, .y = c.y};
    EXPECT_EQ(touches_a_monitor(r, c.monitors), c.touches);
  }
}

// One step of a tracking scenario: set up the window, then deliver an event.
struct Step {
  // The function runs just before its event is delivered. All steps of a case share one fake, so a
  // change made here is still in force for the steps after it.
  std::function<void(FakeWindow&)> window;
  WindowEvent event;
};

// Three kinds of outcome are covered: moves and resizes write the values they carry or are
// ignored, a close request reads the window afresh, and Destroyed ends the tracking, so that a
// later event finds no tracked window. Each case starts from a new store and a newly restored
// fake.
TEST(WindowTrackingTest, EventsUpdateTheRecordByTheRules) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    WindowRecord expected;
  };
  const auto normal = [](FakeWindow&) {};
  // The store asks the window for this state when the event arrives. Minimised blocks moves and
  // resizes alike, so placeholder values such as -32000,-32000 or 0 x 0 never reach the record.
  const auto minimized = [](FakeWindow& w) { w.minimized = true; };
  // Maximised blocks resizes but not moves, so the record keeps the size the window has when it is
  // not maximised.
  const auto maximized = [](FakeWindow& w) { w.maximized = true; };
  // Restored from kStored: x 100, y 200, previous 50, 60, 800 x 600.
  const Case cases[] = {
      {"move keeps the old position as the previous one",
       {{normal, window_event::Moved{{300, 400}}}},
       with(kStored,
            [](auto& r) {
              r.prev_x = 100;
              r.prev_y = 200;
              r.x = 300;
              r.y = 400;
            })},
      {"two moves: the previous position is the one before the last",
       {{normal, window_event::Moved{{300, 400}}}, {normal, window_event::Moved{{-5, -6}}}},
       with(kStored,
            [](auto& r) {
              // The first move makes the pair 100,200 and 300,400, the second makes it 300,400 and
              // -5,-6. Only one older position is kept, so the stored 50,60 is gone after the
              // first move.
              r.prev_x = 300;
              r.prev_y = 400;
              r.x = -5;
              r.y = -6;
            })},
      {"move while minimised is ignored", {{minimized, window_event::Moved{{-32000, -32000}}}}, kStored},
      {"move while maximised is recorded",
       {{maximized, window_event::Moved{{0, 0}}}},
       with(kStored,
            [](auto& r) {
              // The position from before the maximising ends up in prev_x and prev_y, and these
              // are what a later restore of a maximised record moves the window to. The maximised
              // flag itself is not set by the move; it changes at a refresh.
              r.prev_x = 100;
              r.prev_y = 200;
              r.x = 0;
              r.y = 0;
            })},
      {"resize",
       {{normal, window_event::Resized{{1024, 700}}}},
       with(kStored,
            [](auto& r) {
              // A resize replaces the size outright; there is no previous size as there is a
              // previous position.
              r.width = 1024;
              r.height = 700;
            })},
      {"resize while minimised is ignored", {{minimized, window_event::Resized{{0, 0}}}}, kStored},
      {"resize while maximised is ignored", {{maximized, window_event::Resized{{1920, 1080}}}}, kStored},
      {"close request refreshes from the window",
       {{[](FakeWindow& w) {
           // The event carries no values, so everything recorded for it has to come from what the
           // fake answers here.
           w.position = {11, 12};
           w.size = {900, 650};
           w.visible = false;
         },
         window_event::CloseRequested{}}},
       with(kStored,
            [](auto& r) {
              // A refresh overwrites x and y without shifting them, so the previous position stays
              // at 50,60. Only a Moved event changes it.
              r.x = 11;
              r.y = 12;
              r.width = 900;
              r.height = 650;
              r.visible = false;
            })},
      {"after Destroyed nothing more is recorded",
       {{normal, window_event::Destroyed{}},
        {normal, window_event::Moved{{300, 400}}},
        {normal, window_event::Resized{{1, 1}}}},
       kStored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowStateStore store{{{"main", kStored}}};
    auto window = fake_window();
    // Restoring is what starts the tracking; without this call every step below would be ignored.
    store.restore(window);
    for (const Step& step : c.steps) {
      step.window(*window);
      store.on_window_event(*window, step.event);
    }
    EXPECT_EQ(store.record("main"), c.expected);
  }
}

// When the window cannot say whether it is minimised or maximised, the event is dropped, as its
// values might not describe the normal window. A move depends on is_minimized; a resize depends on
// both answers.
TEST(WindowTrackingTest, FailingQueriesSkipTheEvent) {
  struct Case {
    const char* failing;
    WindowEvent event;
  };
  const Case cases[] = {
      {"is_minimized", window_event::Moved{{1, 2}}},
      {"is_minimized", window_event::Resized{{3, 4}}},
      {"is_maximized", window_event::Resized{{3, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    WindowStateStore store{{{"main", kStored}}};
    auto window = fake_window();
    store.restore(window);
    // Set after the restore, so that the restore itself succeeds and only the handling of the
    // event meets the failure.
    window->failing = c.failing;
    store.on_window_event(*window, c.event);
    EXPECT_EQ(store.record("main"), kStored);
  }
}

// The fake carries the label "main", for which a record exists, yet that is not enough: only a
// restore makes a window tracked.
TEST(WindowTrackingTest, WindowsThatWereNeverRestoredAreIgnored) {
  WindowStateStore store{{{"main", kStored}}};
  FakeWindow stranger;
  store.on_window_event(stranger, window_event::Moved{{1, 2}});
  store.on_window_event(stranger, window_event::CloseRequested{});
  EXPECT_EQ(store.record("main"), kStored);
  // No query at all means the store looks for a tracked window first and ignores the event before
  // it asks anything of the window.
  EXPECT_EQ(stranger.queries, std::vector<std::string>{});
}

// The order of the queries shows in the results: the flags come first, then the size, then the
// position, each stored as soon as it is known. For a maximised or minimised window the refresh
// ends after the flags, which protects the normal geometry in the record.
TEST(WindowRefreshTest, RefreshTakesWhatTheWindowStateAllows) {
  struct Case {
    const char* name;
    std::function<void(FakeWindow&)> setup;
    WindowRecord expected;
  };
  // All four values differ from kStored, so a field that was taken and a field that was left alone
  // can be told apart.
  const auto moved = [](FakeWindow& w) {
    w.position = {11, 12};
    w.size = {900, 650};
  };
  const Case cases[] = {
      {"normal window: everything", moved,
       with(kStored,
            [](auto& r) {
              r.x = 11;
              r.y = 12;
              r.width = 900;
              r.height = 650;
            })},
      {"maximised: flags only",
       [&](FakeWindow& w) {
         // The fake reports 11,12 and 900 x 650, but the record must keep 100,200 and 800 x 600,
         // the geometry to go back to from the maximised state.
         moved(w);
         w.maximized = true;
       },
       with(kStored, [](auto& r) { r.maximized = true; })},
      {"minimised: flags only",
       [&](FakeWindow& w) {
         moved(w);
         // The record has no minimised flag, so this state leaves no trace of its own; the hidden
         // flag set below is still taken.
         w.minimized = true;
         w.visible = false;
       },
       with(kStored, [](auto& r) { r.visible = false; })},
      {"full screen and decorated",
       [&](FakeWindow& w) {
         moved(w);
         w.fullscreen = true;
         w.decorated = true;
       },
       with(kStored,
            [](auto& r) {
              r.x = 11;
              r.y = 12;
              r.width = 900;
              r.height = 650;
              r.fullscreen = true;
              r.decorated = true;
            })},
      {"zero width: size kept, position taken",
       [&](FakeWindow& w) {
         moved(w);
         // One zero side rejects the whole size: the height 650 is not stored with the old width,
         // and 800 x 600 stays. The position does not depend on this and is taken.
         w.size = {0, 650};
       },
       with(kStored,
            [](auto& r) {
              r.x = 11;
              r.y = 12;
            })},
      {"zero height: size kept",
       [&](FakeWindow& w) {
         moved(w);
         w.size = {900, 0};
       },
       with(kStored,
            [](auto& r) {
              r.x = 11;
              r.y = 12;
            })},
      {"failing decoration query: what came before it is kept",
       [&](FakeWindow& w) {
         moved(w);
         w.fullscreen = true;
         w.decorated = true;
         // The fullscreen flag was stored before this query, so it survives. The decoration keeps
         // its old value false, and since the refresh ends here the geometry stays as well.
         w.failing = "is_decorated";
       },
       with(kStored, [](auto& r) { r.fullscreen = true; })},
      {"failing position query: size already taken",
       [&](FakeWindow& w) {
         moved(w);
         // The size is already in the record when this query fails, so the result mixes the new
         // 900 x 650 with the old 100,200.
         w.failing = "outer_position";
       },
       with(kStored,
            [](auto& r) {
              r.width = 900;
              r.height = 650;
            })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowStateStore store{{{"main", kStored}}};
    auto window = fake_window();
    store.restore(window);
    // The setup must follow the restore, which otherwise would overwrite the fake's state with the
    // stored record or meet the failure itself.
    c.setup(*window);
    // A close request carries no data and is the simplest way to trigger a refresh of a tracked
    // window.
    store.on_window_event(*window, window_event::CloseRequested{});
    EXPECT_EQ(store.record("main"), c.expected);
  }
}

// Fixes the layout to the byte: two blanks per level, the ten members in a fixed order, no line
// break at the end. Any change here also changes the files that users already have.
TEST(WindowStateFileTest, WrittenFormIsExact) {
  const WindowStates one{{"main", WindowRecord{.width = 1100,
                                               .height = 760,
                                               .x = -8,
                                               .y = 31,
                                               .prev_x = 2147483647,
                                               .prev_y = -2147483648,
                                               .maximized = true,
                                               .visible = false,
                                               .decorated = false,
                                               .fullscreen = true}}};
  EXPECT_EQ(write_window_states(one),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1100,\n"
            "    \"height\": 760,\n"
            "    \"x\": -8,\n"
            "    \"y\": 31,\n"
            "    \"prev_x\": 2147483647,\n"
            "    \"prev_y\": -2147483648,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": true\n"
            "  }\n"
            "}");

  const WindowStates two{{"main", WindowRecord{.width = kU32Max}}, {"a \"b\"\\\n\x01", WindowRecord{}}};
  EXPECT_EQ(write_window_states(two),
            "{\n"
            "  \"a \\\"b\\\"\\\\\\n\\u0001\": {\n"
            "    \"width\": 0,\n"
            "    \"height\": 0,\n"
            "    \"x\": 0,\n"
            "    \"y\": 0,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  },\n"
            "  \"main\": {\n"
            "    \"width\": 4294967295,\n"
            "    \"height\": 0,\n"
            "    \"x\": 0,\n"
            "    \"y\": 0,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // An empty set is the two braces alone, with no line break between them.
  EXPECT_EQ(write_window_states({}), "{}");

  // What is written reads back the same.
  EXPECT_EQ(read_window_states(write_window_states(one)), one);
  EXPECT_EQ(read_window_states(write_window_states(two)), two);
  EXPECT_EQ(read_window_states(write_window_states({})), WindowStates{});
}

// A record with all ten members; `extra` goes in before the closing brace.
std::string record_text(std::string_view extra = "") {
  // The ten values are those of kStored, so a correct read can be compared with it directly. As
  // `extra` follows the last member, it has to bring its own leading comma.
  return std::string(R"({"width":800,"height":600,"x":100,"y":200,"prev_x":50,"prev_y":60,)"
                     R"("maximized":false,"visible":true,"decorated":false,"fullscreen":false)") +
         std::string(extra) + "}";
}

std::string file_of(std::string_view record) {
  return "{\"main\":" + std::string(record) + "}";
}

// Only the first occurrence changes, so "800" always hits the width. If `from` does not occur, the
// text comes back unchanged, and a case meant to be damaged would then read well and fail its
// test.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Order, blanks and unknown members are free, and escaped labels are decoded before use. Unknown
// members are skipped without being converted, so 1e999 does no harm although it exceeds a double.
// The 100000 nested arrays would exhaust the stack of a reader that recursed once per level.
TEST(WindowStateFileTest, ReadFormAcceptsAnyLayoutOfTheStructure) {
  struct Case {
    const char* name;
    std::string text;
    WindowStates states;
  };
  const Case cases[] = {
      {"compact", file_of(record_text()), {{"main", kStored}}},
      {"members in another order",
       R"({"main":{"fullscreen":false,"decorated":false,"visible":true,"maximized":false,)"
       R"("prev_y":60,"prev_x":50,"y":200,"x":100,"height":600,"width":800}})",
       {{"main", kStored}}},
      {"unknown members of every kind",
       file_of(record_text(R"(,"scale":1.5,"name":"x","tags":[1,[2,{"width":"no"}]],)"
                           R"("more":{"x":null,"deep":{"a":[]}},"none":null,"flag":true,"n":-1)")),
       {{"main", kStored}}},
      {"blanks, line breaks and a byte order mark",
       "\xEF\xBB\xBF \r\n\t{ \"main\" :\n" + record_text() + " \n}\n\n",
       {{"main", kStored}}},
      {"other labels kept",
       R"({"main":)" + record_text() + R"(,"other":)" + record_text() + "}",
       {{"main", kStored}, {"other", kStored}}},
      {"escaped label", R"({"m\u0061in":)" + record_text() + "}", {{"main", kStored}}},
      {"no records", "{}", {}},
      {"limits of the types",
       file_of(replaced(
           replaced(replaced(record_text(), "\"width\":800", "\"width\":4294967295"), "\"x\":100", "\"x\":-2147483648"),
           "\"y\":200", "\"y\":2147483647")),
       {{"main", with(kStored,
                      [](auto& r) {
                        // These three limits are still accepted. The next test shows that one step
                        // further is not: 4294967296 for the width, 2147483648 and -2147483649 for
                        // x.
                        r.width = kU32Max;
                        r.x = kI32Min;
                        r.y = kI32Max;
                      })}}},
      {"negative zero",
       file_of(replaced(record_text(), "\"x\":100", "\"x\":-0")),
       {{"main", with(kStored, [](auto& r) { r.x = 0; })}}},
      {"deeply nested unknown member",
       file_of(record_text(",\"n\":" + std::string(100000, '[') + std::string(100000, ']'))),
       {{"main", kStored}}},
      {"unknown member beyond the range of a double",
       file_of(record_text(R"(,"scale":1e999,"more":[-1e400])")),
       {{"main", kStored}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is an optional, so a refused text fails here as well, even in the case that
    // expects no records.
    EXPECT_EQ(read_window_states(c.text), c.states);
  }
}

// A single defect anywhere makes the reader return nothing, never a part of the records, so a
// half-read window cannot reach the store. Numbers must be plain integers: 800.0 and 8e2 are
// refused although both equal 800. Defects inside unknown members, such as a repeated name or
// invalid UTF-8, count as well.
TEST(WindowStateFileTest, DamagedOrHostileTextIsIgnoredAsAWhole) {
  struct Case {
    const char* name;
    std::string text;
  };
  // This text reads without error in the test above, so whatever a case changes in it is the only
  // reason for the refusal.
  const std::string good = file_of(record_text());
  // A vector and not an array, because the cases with a member left out are generated and appended
  // further down.
  std::vector<Case> cases = {
      {"empty", ""},
      {"blanks only", " \n"},
      {"cut off", good.substr(0, good.size() - 1)},
      {"cut off inside a member", good.substr(0, 30)},
      {"trailing garbage", good + "x"},
      {"two documents", good + good},
      {"trailing comma", replaced(good, "false}", "false,}")},
      {"comment", "/* state */" + good},
      {"single quotes", replaced(good, "\"main\"", "'main'")},
      {"top level array", "[" + good + "]"},
      {"top level number", "5"},
      {"top level null", "null"},
      {"record is an array", R"({"main":[800,600]})"},
      {"record is a string", R"({"main":"800x600"})"},
      {"record is null", R"({"main":null})"},
      {"duplicate label", R"({"main":)" + record_text() + R"(,"main":)" + record_text() + "}"},
      {"duplicate member", file_of(record_text(R"(,"width":900)"))},
      {"duplicate unknown member", file_of(record_text(R"(,"a":1,"a":2)"))},
      {"width as text", file_of(replaced(record_text(), "800", "\"800\""))},
      {"width with a fraction", file_of(replaced(record_text(), "800", "800.0"))},
      {"width with an exponent", file_of(replaced(record_text(), "800", "8e2"))},
      {"negative width", file_of(replaced(record_text(), "800", "-800"))},
      {"width past 32 bits", file_of(replaced(record_text(), "800", "4294967296"))},
      {"width past 64 bits", file_of(replaced(record_text(), "800", "18446744073709551616"))},
      {"x past the signed range", file_of(replaced(record_text(), "\"x\":100", "\"x\":2147483648"))},
      {"x below the signed range", file_of(replaced(record_text(), "\"x\":100", "\"x\":-2147483649"))},
      {"x far below", file_of(replaced(record_text(), "\"x\":100", "\"x\":-9223372036854775809"))},
      {"boolean as a number", file_of(replaced(record_text(), "\"visible\":true", "\"visible\":1"))},
      {"boolean as text", file_of(replaced(record_text(), "\"visible\":true", "\"visible\":\"true\""))},
      {"boolean as null", file_of(replaced(record_text(), "\"visible\":true", "\"visible\":null"))},
      {"number as a boolean", file_of(replaced(record_text(), "\"x\":100", "\"x\":true"))},
      {"member as an object", file_of(replaced(record_text(), "\"x\":100", "\"x\":{}"))},
      {"member as an array", file_of(replaced(record_text(), "\"x\":100", "\"x\":[100]"))},
      {"leading zero", file_of(replaced(record_text(), "800", "0800"))},
      {"plus sign", file_of(replaced(record_text(), "800", "+800"))},
      {"NaN", file_of(replaced(record_text(), "800", "NaN"))},
      {"member name in another case", file_of(replaced(record_text(), "\"width\"", "\"Width\""))},
      {"invalid UTF-8 in a label", "{\"ma\xFFin\":" + record_text() + "}"},
      {"invalid UTF-8 in an unknown member", file_of(record_text(",\"n\":\"\xC0\xAF\""))},
      {"lone surrogate escape", file_of(record_text(R"(,"n":"\ud800")"))},
      {"zero byte", std::string("{\0}", 3)},
      {"control character in a string", file_of(record_text(",\"n\":\"a\nb\""))},
      {"deeply nested and never closed", std::string(200000, '[')},
      {"deeply nested objects never closed",
       [] {
         std::string text;
         // The piece of five characters is repeated in a loop, as the string constructor used for
         // the nested arrays can repeat only a single character.
         for (int i = 0; i < 50000; ++i) text += "{\"a\":";
         return text;
       }()},
  };
  // Each of the ten members left out in turn.
  const std::pair<const char*, const char*> members[] = {
      {"width", "800"}, {"height", "600"},      {"x", "100"},        {"y", "200"},           {"prev_x", "50"},
      {"prev_y", "60"}, {"maximized", "false"}, {"visible", "true"}, {"decorated", "false"}, {"fullscreen", "false"},
  };
  for (const auto& [left_out, ignored] : members) {
    std::string text = "{";
    for (const auto& [name, value] : members) {
      // Comparing the pointers is enough: both names come from the same array, so they are equal
      // exactly when they belong to the same entry.
      if (name == left_out) continue;
      // The text starts as "{" with length 1, so the comma goes in front of every member except
      // the first one written, which is "height" when "width" is left out.
      if (text.size() > 1) text += ",";
      text.append("\"").append(name).append("\":").append(value);
    }
    text += "}";
    // The name of the missing member doubles as the name of the case in the failure trace.
    cases.push_back({left_out, file_of(text)});
  }
  // A bad record of another window spoils the whole file too.
  cases.push_back({"bad record of another label", R"({"main":)" + record_text() + R"(,"other":{"width":1}})"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_window_states(c.text), std::nullopt);
  }
}

// Loading has no error result: whatever is wrong with the folder or the file, the caller gets an
// empty set and goes on as at a first start. The FIFO case also guards against hanging, since a
// plain blocking open for reading would wait for a writer that never comes.
TEST(WindowStateLoadTest, UnusableFilesGiveAnEmptyStore) {
  struct Case {
    const char* name;
    // Called with a path whose folder exists but where no file has been made yet, so doing nothing
    // is the "no file" case.
    std::function<void(const fs::path& file)> setup;
  };
  const Case cases[] = {
      {"no file", [](const fs::path&) {}},
      {"no folder", [](const fs::path& file) { fs::remove(file.parent_path()); }},
      {"folder in place of the file", [](const fs::path& file) { ::mkdir(file.c_str(), 0700); }},
      {"FIFO in place of the file", [](const fs::path& file) { ::mkfifo(file.c_str(), 0600); }},
      {"unreadable file",
       [](const fs::path& file) {
         // The content is a valid record, so reading it despite the mode would give a non-empty
         // set and fail the case.
         write_raw(file, file_of(record_text()));
         ::chmod(file.c_str(), 0);
         // The superuser reads it anyway; make it unusable for everyone.
         if (std::ifstream(file).good()) write_raw(file, "not json");
       }},
      {"invalid JSON", [](const fs::path& file) { write_raw(file, "{\"main\":"); }},
      {"file over the size limit",
       [](const fs::path& file) {
         write_raw(file, file_of(record_text()));
         // Grows the file to one byte more than the limit; the added bytes read as zeros.
         fs::resize_file(file, window_state_max_bytes + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // Stops the test before any path is built when the temporary folder could not be made.
    ASSERT_TRUE(root.ok());
    fs::create_directories(root.path() / kApp);
    const fs::path file = root.path() / kApp / ".window-state.json";
    c.setup(file);
    EXPECT_EQ(load_window_states(app_at(root.path())), WindowStates{});
  }
  // The folder can be unknown in two ways: here the function runs but returns no path, and in the
  // next line there is no function to call at all. Both count as nothing stored.
  EXPECT_EQ(load_window_states(ConfigFolder{[] { return std::optional<fs::path>(); }, kApp}), WindowStates{});
  EXPECT_EQ(load_window_states(ConfigFolder{nullptr, kApp}), WindowStates{});
}

// A file as the store's earlier reader and writer of its own left it on users' disks (kept byte
// for byte): it loads as it did, and the same records are written as the same bytes.
constexpr std::string_view kEarlierFile = R"({
  "main": {
    "width": 1280,
    "height": 720,
    "x": -1915,
    "y": 24,
    "prev_x": 64,
    "prev_y": 48,
    "maximized": true,
    "visible": true,
    "decorated": false,
    "fullscreen": false
  },
  "настройки \"2\"\t": {
    "width": 800,
    "height": 600,
    "x": 2147483647,
    "y": -2147483648,
    "prev_x": 0,
    "prev_y": -1,
    "maximized": false,
    "visible": false,
    "decorated": true,
    "fullscreen": true
  }
})";

TEST(WindowStateLoadTest, FileOfTheEarlierWriterLoadsAsBefore) {
  // The second label holds Cyrillic letters, which stay as plain UTF-8 in the file, while its
  // quotes and its tab are escaped. It follows "main" because its first byte lies above the ASCII
  // range.
  const WindowStates expected{
      {"main", WindowRecord{.width = 1280,
                            .height = 720,
                            .x = -1915,
                            .y = 24,
                            .prev_x = 64,
                            .prev_y = 48,
                            .maximized = true,
                            .visible = true,
                            .decorated = false,
                            .fullscreen = false}},
      {"настройки \"2\"\t", WindowRecord{.width = 800,
                                         .height = 600,
                                         .x = kI32Max,
                                         .y = kI32Min,
                                         .prev_x = 0,
                                         .prev_y = -1,
                                         .maximized = false,
                                         .visible = false,
                                         .decorated = true,
                                         .fullscreen = true}},
  };
  TempDir root;
  ASSERT_TRUE(root.ok());
  fs::create_directories(root.path() / kApp);
  write_raw(root.path() / kApp / ".window-state.json", kEarlierFile);
  EXPECT_EQ(load_window_states(app_at(root.path())), expected);
  // Checks the opposite direction, so that saving unchanged records does not alter such a file by
  // even one byte.
  EXPECT_EQ(write_window_states(expected), kEarlierFile);
}

TEST(WindowStateLoadTest, LoadingCreatesNothing) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  // Neither "home" nor ".config" exists, so a loader that prepared its folder would leave a trace.
  // Making folders is left to the save.
  const fs::path roaming = root.path() / "home" / ".config";
  EXPECT_EQ(load_window_states(app_at(roaming)), WindowStates{});
  EXPECT_FALSE(fs::exists(root.path() / "home"));
}

// Follows one record through two sessions: an empty load, the restore that records the window, a
// move, the save, then a load and restore into a new window.
TEST(WindowStateSaveTest, OrderlyExitWritesTheRefreshedStore) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  const fs::path roaming = root.path() / "home" / ".config";
  const ConfigFolder app = app_at(roaming);

  // First start: no file; the window opens at its configured size.
  WindowStateStore first{load_window_states(app)};
  auto window = fake_window();
  window->position = {410, 160};
  // With no stored record the restore takes 410,160 and 1100 x 760 from the window, which gives
  // the move below a position to keep as the previous one.
  first.restore(window);
  // The fake has to move along with the event. The save asks the window again, and a fake still at
  // 410,160 would overwrite the x and y that the event recorded.
  window->position = {500, 170};
  first.on_window_event(*window, window_event::Moved{{500, 170}});
  window->visible = false;  // quitting from the tray while the window is hidden
  // No event told the store that the window was hidden, so only the refresh at the start of the
  // save can bring visible = false into the file.
  EXPECT_EQ(first.save(app), WindowStateSave::Written);

  const fs::path file = roaming / kApp / ".window-state.json";
  EXPECT_EQ(
      content_of(file),
      write_window_states(
          {{"main",
            WindowRecord{
                .width = 1100, .height = 760, .x = 500, .y = 170, .prev_x = 410, .prev_y = 160, .visible = false}}}));
  // The folder and the file are open to their owner only, also when the save had to create the
  // folders above them.
  EXPECT_EQ(mode_of(roaming / kApp), 0700);
  EXPECT_EQ(mode_of(file), 0600);

  // Next start: the geometry comes back; the hidden state is not forced on the new window.
  WindowStateStore second{load_window_states(app)};
  auto next = fake_window();
  second.restore(next);
  EXPECT_EQ(next->operations, (Ops{"set_decorated true", "set_outer_position 500,170", "set_inner_size 1100x760",
                                   "set_fullscreen false"}));
}

TEST(WindowStateSaveTest, DamagedFileIsReplacedAtTheNextExit) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  const ConfigFolder app = app_at(root.path());
  fs::create_directories(root.path() / kApp);
  const fs::path file = root.path() / kApp / ".window-state.json";
  // Just one member is missing, yet the nine intact ones are not used either: the whole file
  // counts as damaged.
  write_raw(file, file_of(replaced(record_text(), "\"visible\":true,", "")));

  WindowStateStore store{load_window_states(app)};
  auto window = fake_window();
  store.restore(window);
  // The same operations as at a first start; nothing from the damaged file is applied to the
  // window.
  EXPECT_EQ(window->operations, (Ops{"show", "set_focus"}));
  EXPECT_EQ(store.save(app), WindowStateSave::Written);
  // 1100 x 760 at 40,30 is the fake's own geometry. None of the 800 x 600 at 100,200 in the
  // damaged file comes through.
  EXPECT_EQ(read_window_states(content_of(file)),
            (WindowStates{{"main", WindowRecord{.width = 1100, .height = 760, .x = 40, .y = 30}}}));
}

// For each outcome the old file must survive unchanged, so a failed save costs the latest changes
// but not what was stored before. A read-only file is respected even though its folder could be
// written to.
TEST(WindowStateSaveTest, FailuresLeaveTheOldFile) {
  struct Case {
    const char* name;
    // Spoils one thing and returns the folder to save into. It runs after the restore, so that
    // only the save meets the failure.
    std::function<ConfigFolder(const fs::path& root, FakeWindow& window)> setup;
    WindowStateSave outcome;
  };
  const Case cases[] = {
      {"failing window query",
       [](const fs::path& root, FakeWindow& w) {
         w.failing = "is_visible";
         return app_at(root);
       },
       WindowStateSave::RefreshFailed},
      {"roaming folder unknown",
       [](const fs::path&, FakeWindow&) {
         return ConfigFolder{[] { return std::optional<fs::path>(); }, kApp};
       },
       WindowStateSave::NoConfigFolder},
      {"read-only file",
       [](const fs::path& root, FakeWindow&) {
         ::chmod((root / kApp / ".window-state.json").c_str(), 0400);
         return app_at(root);
       },
       WindowStateSave::CannotWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_TRUE(root.ok());
    fs::create_directories(root.path() / kApp);
    const fs::path file = root.path() / kApp / ".window-state.json";
    // Serves only as a marker to recognise the untouched file; the store starts empty and never
    // loads it.
    write_raw(file, "old");
    WindowStateStore store;
    auto window = fake_window();
    store.restore(window);
    const ConfigFolder app = c.setup(root.path(), *window);
    EXPECT_EQ(store.save(app), c.outcome);
    EXPECT_EQ(content_of(file), "old");
    // The file must be alone in its folder, so a failed save may not leave a temporary file
    // behind.
    EXPECT_EQ(names_in(root.path() / kApp), std::vector<std::string>{".window-state.json"});
  }
}

// The save refreshes only windows that are still tracked and alive, but it writes the records of
// all. Here one window was reported as destroyed, and the other is simply released by the test
// without any event.
TEST(WindowStateSaveTest, WindowsThatAreGoneKeepTheirLastRecord) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  const ConfigFolder app = app_at(root.path());
  WindowStateStore store{{{"main", kStored}}};
  auto destroyed = fake_window();
  store.restore(destroyed);
  store.on_window_event(*destroyed, window_event::Moved{{1, 2}});
  store.on_window_event(*destroyed, window_event::Destroyed{});
  destroyed->failing = "is_maximized";  // would stop the save if it were still asked
  {
    auto released = fake_window();
    // Must be set before the restore, since the store files the record under the window's label.
    released->name = "other";
    store.restore(released);
  }
  EXPECT_EQ(store.save(app), WindowStateSave::Written);
  const auto saved = read_window_states(content_of(root.path() / kApp / ".window-state.json"));
  ASSERT_TRUE(saved.has_value());
  // The move from before the destruction is kept: 1,2 is the position and the stored 100,200 the
  // previous one. The size and flags are still those loaded at the start.
  EXPECT_EQ(saved->at("main"), with(kStored, [](auto& r) {
              r.prev_x = 100;
              r.prev_y = 200;
              r.x = 1;
              r.y = 2;
            }));
  // There was no stored record for this label, so these are the fake's own values, taken when it
  // was restored.
  EXPECT_EQ(saved->at("other"), (WindowRecord{.width = 1100, .height = 760, .x = 40, .y = 30}));
}

}  // namespace
}  // namespace korvenna::shell
