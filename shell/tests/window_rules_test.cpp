#include "korvenna/shell/window_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvenna::shell {
namespace {

using desktop::ButtonState;
using desktop::MouseButton;
using desktop::TrayIconEvent;

TEST(TrayMenuAction, IdentifiersAreComparedWholeAndCaseSensitively) {
  const struct {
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

TEST(TrayIconEvent, OnlyTheLeftButtonsReleaseShowsTheWindow) {
  using Kind = TrayIconEvent::Kind;
  for (Kind kind : {Kind::Click, Kind::DoubleClick, Kind::Enter, Kind::Move, Kind::Leave}) {
    for (MouseButton button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle}) {
      for (ButtonState state : {ButtonState::Up, ButtonState::Down}) {
        const bool expected = kind == Kind::Click && button == MouseButton::Left && state == ButtonState::Up;
        EXPECT_EQ(icon_event_shows_window(TrayIconEvent{kind, button, state, 5, 7}), expected)
            << int(kind) << " " << int(button) << " " << int(state);
      }
    }
  }
}

TEST(CloseAction, HidesOnlyWhereATrayShowsTheIcon) {
  EXPECT_EQ(close_action(true), CloseAction::Hide);
  EXPECT_EQ(close_action(false), CloseAction::Minimise);
}

TEST(PageOrigin, TheSchemeAndHostExactlyAndNothingAfterThemButAPath) {
  const struct {
    const char* uri;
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
    WebProcessRecovery recovery;
    const auto start = WebProcessRecovery::Clock::time_point() + std::chrono::hours(1);
    std::vector<RecoveryAction> got;
    for (const int s : c.seconds) got.push_back(recovery.on_end(start + std::chrono::seconds(s)));
    EXPECT_EQ(got, c.actions) << c.what;
  }
}

}  // namespace
}  // namespace korvenna::shell
