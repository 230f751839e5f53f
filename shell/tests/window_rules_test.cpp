/*
 * Checks the rules that decide what the desktop window does: reactions to the tray, closing,
 * permission requests, ends of the web process, quitting and the pointer at the window's edge.
 * Nearly all are plain functions, so their tests run tables of input and expected answer and print
 * the input of a failing row. WebProcessRecovery is the one object here that keeps state between
 * calls. Its tests feed it ends at made-up times in ascending order, read back the ends it still
 * counts, and pass them as text to a successor. The tests share no state and can run in any order.
 */
#include "korvenna/shell/window_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvenna::shell {
namespace {

using desktop::ButtonState;
using desktop::MouseButton;
using desktop::TrayIconEvent;

// An identifier must match to the last byte: a changed case, a space on either side or a longer
// word yields Nothing, so an unknown menu entry can neither show the window nor quit.
TEST(TrayMenuAction, IdentifiersAreComparedWholeAndCaseSensitively) {
  const struct {
    // A std::string rather than a char pointer, because one row holds a zero byte: "quit\0x" with
    // length 6 must stay six bytes long. Compared as a C string it would end after "quit" and pass
    // for the real entry.
    std::string id;
    TrayMenuAction action;
  } cases[] = {
      {"show", TrayMenuAction::ShowWindow}, {"quit", TrayMenuAction::Quit},
      {"Show", TrayMenuAction::Nothing},    {"QUIT", TrayMenuAction::Nothing},
      {"show ", TrayMenuAction::Nothing},   {" quit", TrayMenuAction::Nothing},
      {"quitter", TrayMenuAction::Nothing}, {std::string("quit\0x", 6), TrayMenuAction::Nothing},
      {"", TrayMenuAction::Nothing},        {"korvenna-tray", TrayMenuAction::Nothing},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_menu_action(c.id), c.action) << "'" << c.id << "'";
}

// Runs all 5 x 3 x 2 = 30 combinations of kind, button and state, of which exactly one may show
// the window. Going through the full product also catches a rule that looks at only two of the
// three values.
TEST(TrayIconEvent, OnlyTheLeftButtonsReleaseShowsTheWindow) {
  using Kind = TrayIconEvent::Kind;
  for (Kind kind : {Kind::Click, Kind::DoubleClick, Kind::Enter, Kind::Move, Kind::Leave}) {
    for (MouseButton button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle}) {
      for (ButtonState state : {ButtonState::Up, ButtonState::Down}) {
        // The press of the same click (Down) must not count, or one click would ask for the window
        // twice. DoubleClick is refused as a kind of its own, even with the left button going up.
        const bool expected = kind == Kind::Click && button == MouseButton::Left && state == ButtonState::Up;
        EXPECT_EQ(icon_event_shows_window(TrayIconEvent{kind, button, state, 5, 7}), expected)
            << int(kind) << " " << int(button) << " " << int(state);
      }
    }
  }
}

// Hiding relies on the tray icon as the way back to the window. Without one the window is
// minimised, which leaves it within the desktop's own reach.
TEST(CloseAction, HidesOnlyWhereATrayShowsTheIcon) {
  EXPECT_EQ(close_action(true), CloseAction::Hide);
  EXPECT_EQ(close_action(false), CloseAction::Minimise);
}

TEST(PageOrigin, TheSchemeAndHostExactlyAndNothingAfterThemButAPath) {
  const struct {
    const char* uri;
    // The comparison is by exact case, stricter than URI rules, which treat scheme and host as
    // case-insensitive: the upper-case spelling counts as foreign.
    bool own;
  } cases[] = {
      {"korvenna://localhost", true},
      {"korvenna://localhost/", true},
      {"korvenna://localhost/index.html", true},
      {"korvenna://localhost/index.html?x=1#y", true},
      {"korvenna://localhost?x", true},
      {"korvenna://localhost#top", true},
      {"korvenna://localhost:8080/", false},
      {"korvenna://localhost.example/", false},
      {"korvenna://localhost@example/", false},
      {"korvenna://localhostx/", false},
      {"korvenna://localhos", false},
      {"korvenna://127.0.0.1/", false},
      {"KORVENNA://LOCALHOST/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1:4000/top.html", false},
      {"media://localhost/m?c=1", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_origin(c.uri), c.own) << c.uri;
}

// Two conditions must hold together: the kind is microphone, camera or both, and the address
// passes as the page's own. Display and Other are denied even to the own page, and an empty
// address or one with a port is denied even for capture.
TEST(PermissionDecision, CaptureForTheOwnPageAndNothingElse) {
  const char* own = "korvenna://localhost/index.html";
  const char* foreign = "http://127.0.0.1:4000/top.html";
  const struct {
    PermissionKind kind;
    const char* uri;
    PermissionDecision decision;
  } cases[] = {
      {PermissionKind::Microphone, own, PermissionDecision::Allow},
      {PermissionKind::Camera, own, PermissionDecision::Allow},
      {PermissionKind::MicrophoneAndCamera, own, PermissionDecision::Allow},
      {PermissionKind::Display, own, PermissionDecision::Deny},
      {PermissionKind::Other, own, PermissionDecision::Deny},
      {PermissionKind::Microphone, foreign, PermissionDecision::Deny},
      {PermissionKind::Camera, foreign, PermissionDecision::Deny},
      {PermissionKind::MicrophoneAndCamera, foreign, PermissionDecision::Deny},
      {PermissionKind::Display, foreign, PermissionDecision::Deny},
      {PermissionKind::Other, foreign, PermissionDecision::Deny},
      {PermissionKind::MicrophoneAndCamera, "", PermissionDecision::Deny},
      {PermissionKind::Microphone, "korvenna://localhost:1/", PermissionDecision::Deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_permission(c.kind, c.uri), c.decision) << int(c.kind) << " " << c.uri;
  }
}

// Each case: the seconds after the first end at which the web process ended, and what each end
// asks for.
TEST(WebProcessRecovery, TheThirdEndWithinAMinuteStopsTheReloading) {
  using R = RecoveryAction;
  // An end counts while it is less than 60 s old. In {0, 20, 59} the first is 59 s old at the
  // third, which makes three and gives up; in {0, 30, 60} it is exactly 60 s old and drops out,
  // leaving two. In {0, 1, 100, 101, 102} the first two are gone by 100, so the count starts
  // afresh and reaches three at 102.
  const struct {
    const char* what;
    std::vector<int> seconds;
    std::vector<RecoveryAction> actions;
  } cases[] = {
      {"one end", {0}, {R::Reload}},
      {"two at once", {0, 0}, {R::Reload, R::Reload}},
      {"three at once", {0, 0, 0}, {R::Reload, R::Reload, R::GiveUp}},
      {"three within the minute", {0, 20, 59}, {R::Reload, R::Reload, R::GiveUp}},
      {"the first a minute before the third", {0, 30, 60}, {R::Reload, R::Reload, R::Reload}},
      {"a slow series never gives up", {0, 40, 80, 120, 160}, {R::Reload, R::Reload, R::Reload, R::Reload, R::Reload}},
      {"two old ones forgotten, then a burst",
       {0, 1, 100, 101, 102},
       {R::Reload, R::Reload, R::Reload, R::Reload, R::GiveUp}},
      {"given up stays given up", {0, 1, 2, 500}, {R::Reload, R::Reload, R::GiveUp, R::GiveUp}},
  };
  for (const auto& c : cases) {
    // A new object for each case, since giving up is final and would carry over into the next row.
    WebProcessRecovery recovery;
    // The times are built by hand instead of read from the clock, so the ages are exact to the
    // second and the test waits for nothing.
    const auto start = WebProcessRecovery::Clock::time_point() + std::chrono::hours(1);
    std::vector<RecoveryAction> got;
    for (const int s : c.seconds) {
      got.push_back(recovery.on_end(start + std::chrono::seconds(s), desktop::WebProcessEnd::Crashed));
    }
    EXPECT_EQ(got, c.actions) << c.what;
  }
}

// The window a test build gives: ends minutes apart stop the reloading inside it, not past it.
TEST(WebProcessRecovery, AGivenWindowTakesThePlaceOfTheMinute) {
  using R = RecoveryAction;
  const auto start = WebProcessRecovery::Clock::time_point() + std::chrono::hours(1);
  // Takes the recovery by value: each call works on its own copy, so ends from one series do not
  // count in the next and ten_minutes can stay const.
  const auto ends = [&](WebProcessRecovery recovery, std::vector<int> seconds) {
    std::vector<RecoveryAction> got;
    for (const int s : seconds) {
      got.push_back(recovery.on_end(start + std::chrono::seconds(s), desktop::WebProcessEnd::Crashed));
    }
    return got;
  };
  const WebProcessRecovery ten_minutes(std::chrono::minutes(10));
  // The limit moves with the window: at 599 s the first end is still inside 600 s and the third
  // gives up, while at exactly 600 s, in the next check, it has dropped out. The last check runs
  // the first series with the default minute, where the ends lie too far apart to add up.
  EXPECT_EQ(ends(ten_minutes, {0, 200, 599}), (std::vector{R::Reload, R::Reload, R::GiveUp}));
  EXPECT_EQ(ends(ten_minutes, {0, 300, 600}), (std::vector{R::Reload, R::Reload, R::Reload}));
  EXPECT_EQ(ends(WebProcessRecovery(), {0, 200, 599}), (std::vector{R::Reload, R::Reload, R::Reload}));
}

// The ends the text names are those within the minute, in their order: the ones that made the
// recovery give up, not an older one.
TEST(WebProcessRecovery, KeepsHowTheEndsWithinTheMinuteCameAbout) {
  using E = desktop::WebProcessEnd;
  WebProcessRecovery recovery;
  const auto start = WebProcessRecovery::Clock::time_point() + std::chrono::hours(1);
  EXPECT_EQ(recovery.on_end(start, E::OutOfMemory), RecoveryAction::Reload);
  EXPECT_EQ(recovery.on_end(start + std::chrono::seconds(70), E::Terminated), RecoveryAction::Reload);
  EXPECT_EQ(recovery.on_end(start + std::chrono::seconds(71), E::Crashed), RecoveryAction::Reload);
  // The end at 0 s was 70 s old when the one at 70 s came, so it is no longer listed; those at 70
  // and 71 s remain.
  EXPECT_EQ(recovery.ends(), (std::vector<E>{E::Terminated, E::Crashed}));
  // The end that causes the giving up is itself recorded, so the list then holds all three that
  // led to it (70, 71 and 72 s).
  EXPECT_EQ(recovery.on_end(start + std::chrono::seconds(72), E::Terminated), RecoveryAction::GiveUp);
  EXPECT_EQ(recovery.ends(), (std::vector<E>{E::Terminated, E::Crashed, E::Terminated}));
  // Given up, later ends change nothing.
  EXPECT_EQ(recovery.on_end(start + std::chrono::seconds(73), E::OutOfMemory), RecoveryAction::GiveUp);
  EXPECT_EQ(recovery.ends(), (std::vector<E>{E::Terminated, E::Crashed, E::Terminated}));
}

// A new start of the program (after an end WebKit does not survive) goes on counting the ends
// of the one before: the third end within the minute gives up whichever start it falls in.
TEST(WebProcessRecovery, ANewStartOfTheProgramGoesOnCountingTheEnds) {
  using E = desktop::WebProcessEnd;
  const auto start = WebProcessRecovery::Clock::time_point() + std::chrono::hours(1);
  WebProcessRecovery before;
  EXPECT_EQ(before.on_end(start, E::Terminated), RecoveryAction::Reload);
  EXPECT_EQ(before.on_end(start + std::chrono::seconds(10), E::Crashed), RecoveryAction::Reload);
  // The carried text has to hold the time and manner of each end, not just a count: the new object
  // must still judge their age. Here the ends at 0 and 10 s plus a new one at 20 s make three.
  // Reading the text leaves the old object as it was, so it is carried again further down.
  WebProcessRecovery after = WebProcessRecovery::from_carried(before.carried());
  EXPECT_FALSE(after.given_up());
  EXPECT_EQ(after.ends(), (std::vector<E>{E::Terminated, E::Crashed}));
  EXPECT_EQ(after.on_end(start + std::chrono::seconds(20), E::OutOfMemory), RecoveryAction::GiveUp);
  // Having given up is carried too, so a restart does not bring the reloading back.
  const WebProcessRecovery last = WebProcessRecovery::from_carried(after.carried());
  EXPECT_TRUE(last.given_up());
  EXPECT_EQ(last.ends(), (std::vector<E>{E::Terminated, E::Crashed, E::OutOfMemory}));
  // Ends a minute old by the new start's first end no longer count.
  WebProcessRecovery later = WebProcessRecovery::from_carried(before.carried());
  // At 75 s the carried ends are 75 and 65 s old, both past the minute, so this is the only one
  // that counts. With the two-minute window below, the same three ends all count and the answer is
  // GiveUp.
  EXPECT_EQ(later.on_end(start + std::chrono::seconds(75), E::Crashed), RecoveryAction::Reload);
  // The test build's longer window goes on into the new start, also from a text that carries nothing.
  WebProcessRecovery wide = WebProcessRecovery::from_carried(before.carried(), std::chrono::minutes(2));
  EXPECT_EQ(wide.on_end(start + std::chrono::seconds(75), E::Crashed), RecoveryAction::GiveUp);
  WebProcessRecovery fresh = WebProcessRecovery::from_carried("", std::chrono::minutes(2));
  EXPECT_EQ(fresh.on_end(start, E::Crashed), RecoveryAction::Reload);
  EXPECT_EQ(fresh.on_end(start + std::chrono::seconds(70), E::Crashed), RecoveryAction::Reload);
  // At 80 s the first end is 80 s old: outside a minute but inside two, which shows that the given
  // window applies although the text was empty.
  EXPECT_EQ(fresh.on_end(start + std::chrono::seconds(80), E::Crashed), RecoveryAction::GiveUp);

  // A text that is not the program's own carries nothing.
  for (const char* bad : {"", "0", "2;c1", "0;x1", "0;c", "0;c-5", "0;c1,", "0;c12a", "0;c5,c3", "0;c1,c2,c3,c4",
                          "0;c99999999999999999999"}) {
    // A faulty text is dropped as a whole, not read up to the fault: "0;c1," yields no end at all.
    // The list also covers descending numbers, more than three entries and a number beyond the
    // signed 64-bit range.
    const WebProcessRecovery read = WebProcessRecovery::from_carried(bad);
    EXPECT_TRUE(read.ends().empty()) << bad;
    EXPECT_FALSE(read.given_up()) << bad;
  }
  // With no ends to carry, the text is "0;" and not an empty string.
  EXPECT_EQ(WebProcessRecovery::from_carried("0;").carried(), "0;");
}

// Three ends of one kind give a single phrase. Mixed ends are listed in the order they came,
// repeats included, so crash, termination, crash names the crash twice. An empty list leaves the
// bare verb without brackets.
TEST(PageFailureText, NamesHowThePagesProcessEndedAndTheWayOut) {
  using E = desktop::WebProcessEnd;
  const std::string start = "Страница Корвенны перестала работать: её процесс трижды за минуту ";
  const std::string end = ". Закройте программу кнопкой ниже и запустите её снова.";
  const struct {
    std::vector<E> ends;
    std::string what;
  } cases[] = {
      {{E::Crashed, E::Crashed, E::Crashed}, "завершился сбоем или был остановлен извне"},
      {{E::OutOfMemory, E::OutOfMemory, E::OutOfMemory}, "превысил предел памяти"},
      {{E::Terminated, E::Terminated, E::Terminated}, "был остановлен программой"},
      {{E::Crashed, E::Terminated, E::Crashed},
       "завершился (сбой или остановка извне, остановлен программой, сбой или остановка извне)"},
      {{E::OutOfMemory, E::Crashed, E::Terminated},
       "завершился (превышен предел памяти, сбой или остановка извне, остановлен программой)"},
      {{}, "завершился"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_failure_text(c.ends), start + c.what + end) << c.what;
  // The way out is the window's own: nothing sends the user to a tray the desktop may not have.
  for (const auto& c : cases) EXPECT_EQ(page_failure_text(c.ends).find("трее"), std::string::npos);
}

TEST(WebProcessEndLine, NamesTheEndAndWhatFollows) {
  using E = desktop::WebProcessEnd;
  EXPECT_EQ(web_process_end_line(E::Crashed, RecoveryAction::Reload),
            "[desktop] веб-процесс страницы завершился (сбой): страница загружается заново");
  EXPECT_EQ(web_process_end_line(E::OutOfMemory, RecoveryAction::Reload),
            "[desktop] веб-процесс страницы завершился (превышен предел памяти): страница загружается заново");
  EXPECT_EQ(
      web_process_end_line(E::Terminated, RecoveryAction::GiveUp),
      "[desktop] веб-процесс страницы завершился (остановлен программой): третий раз за минуту, страница больше не "
      "загружается");
}

// The tray's "Выход" asks while content may not have reached the server: sends and uploads
// still waiting for their answer first, then the page's sends without an answer.
TEST(QuitQuestion, AsksOnlyWhileContentMayNotHaveReachedTheServer) {
  const std::string under_way =
      "Сообщения или файлы ещё отправляются. Если выйти сейчас, они могут не дойти до сервера.";
  const std::string unsent =
      "На отправку некоторых сообщений сервер не ответил: они могли не дойти. Если выйти сейчас, их текст и вложения, "
      "оставленные в поле ввода, пропадут.";
  const struct {
    std::size_t under_way;
    bool unsent;
    std::optional<std::string> text;
  } cases[] = {
      {0, false, std::nullopt},
      {1, false, under_way},
      {3, true, under_way},
      {0, true, unsent},
  };
  // Sends under way take precedence: with 3 of them and unsent messages as well, only the first
  // text is shown. No question at all comes back when both are absent.
  for (const auto& c : cases) {
    const auto question = quit_question(c.under_way, c.unsent);
    // ASSERT rather than EXPECT, because the lines below dereference both optionals and need them
    // to agree on holding a value.
    ASSERT_EQ(question.has_value(), c.text.has_value()) << c.under_way << " " << c.unsent;
    if (!question) continue;
    EXPECT_EQ(question->title, "Выйти из Корвенны?");
    EXPECT_EQ(question->text, *c.text);
  }
  EXPECT_EQ(quit_answer_wait, "Подождать");
  EXPECT_EQ(quit_answer_quit, "Выйти всё равно");
}

// The band on a window of 1000 x 700: each edge's strip, each corner's stretch along both its
// edges, the page's inside (a title bar button's middle among it) and nothing outside the window.
TEST(ResizeBand, WhichEdgeAPointIsIn) {
  using W = WindowEdge;
  const std::optional<W> page = std::nullopt;
  // The strips are 6 wide and the corners reach 16 along each edge, with the near bound inside and
  // the far bound outside. On the x axis West is 0 up to but not including 6, and East runs from
  // 994 up to but not including 1000. A corner needs the point to lie in one edge's strip and
  // within 16 of the other edge: (984, 2) is NorthEast since 1000 - 16 = 984, while (983, 2) is
  // plain North.
  const struct {
    // Fractions matter here: 5.9 is still in the strip and 993.9 not yet, which rounding to whole
    // numbers would turn around.
    double x, y;
    std::optional<W> edge;
  } cases[] = {
      {500, 350, page},
      {0, 350, W::West},
      {5.9, 350, W::West},
      {6, 350, page},
      {999, 350, W::East},
      {994, 350, W::East},
      {993.9, 350, page},
      {500, 0, W::North},
      {500, 5, W::North},
      {500, 6, page},
      {500, 699, W::South},
      {500, 694, W::South},
      {500, 693, page},
      {0, 0, W::NorthWest},
      {15, 0, W::NorthWest},  // along the top, the corner's stretch
      {16, 0, W::North},
      {0, 15, W::NorthWest},  // along the left
      {0, 16, W::West},
      {999, 0, W::NorthEast},
      {984, 2, W::NorthEast},
      {983, 2, W::North},
      {997, 15, W::NorthEast},
      {997, 16, W::East},
      {0, 699, W::SouthWest},
      {15, 697, W::SouthWest},
      {3, 684, W::SouthWest},
      {3, 683, W::West},
      {999, 699, W::SouthEast},
      {996, 690, W::SouthEast},
      {985, 697, W::SouthEast},
      {983, 697, W::South},
      {977, 22, page},  // the middle of the title bar's close button
                        // (46 x 44 at the top right)
      {931, 22, page},  // of its maximise button
      {-1, 350, page},  // outside the window
      {1000, 350, page},
      {500, -0.5, page},
      {500, 700, page},
  };
  for (const auto& c : cases) EXPECT_EQ(window_edge_at(c.x, c.y, 1000, 700), c.edge) << c.x << "," << c.y;
  // A window with no area has no band.
  EXPECT_EQ(window_edge_at(0, 0, 0, 0), page);
}

TEST(ResizeBand, NothingWhileMaximisedOrFullScreen) {
  const struct {
    bool maximised, fullscreen, resizes;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(band_resizes(c.maximised, c.fullscreen), c.resizes) << c.maximised << c.fullscreen;
    // x = 998 lies in the right strip (994 to 1000), so only the maximised or full-screen state
    // can take the East edge away. The point in the middle has no edge in any state.
    const PointerOnWindow right_edge{998, 350, 1000, 700, c.maximised, c.fullscreen};
    EXPECT_EQ(resize_edge(right_edge), c.resizes ? std::optional(WindowEdge::East) : std::nullopt);
    const PointerOnWindow inside{500, 350, 1000, 700, c.maximised, c.fullscreen};
    EXPECT_EQ(resize_edge(inside), std::nullopt);
  }
}

}  // namespace
}  // namespace korvenna::shell
