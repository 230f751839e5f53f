#include "korvenna/shell/shell_main.hpp"

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvenna/async/task.hpp"
#include "korvenna/build_config.hpp"
#include "korvenna/commands/media_fetch.hpp"
#include "korvenna/commands/media_scheme.hpp"
#include "korvenna/commands/network_runtime.hpp"
#include "korvenna/commands/page_state.hpp"
#include "korvenna/commands/session_commands.hpp"
#include "korvenna/desktop/application.hpp"
#include "korvenna/desktop/gtk_window_port.hpp"
#include "korvenna/desktop/restart.hpp"
#include "korvenna/shell/page_bridge.hpp"
#include "korvenna/shell/page_inputs.hpp"
#include "korvenna/shell/saved_login_commands.hpp"
#include "korvenna/shell/setup_app.hpp"
#include "korvenna/shell/update_helper.hpp"
#include "korvenna/shell/window_rules.hpp"
#include "korvenna/shell/window_state.hpp"
#include "korvenna_page_assets/assets.hpp"

namespace korvenna::shell {

namespace {

using commands::MediaAnswer;
using commands::ServerSettings;
using commands::ServerState;
using desktop::diagnostic;

// The page's states that end the start's timeline (the start-up benchmark's figures): the login
// form shown, or the chat list with its rows after an automatic login.
std::vector<desktop::StartScreen> start_screens() {
  return {
      {"login-screen", "document.querySelector('form.card .card__title') !== null"},
      {"main-screen",
       "document.querySelector('.screen .rail') !== null && document.querySelector('.screen .row') !== null"},
  };
}

// When the web process that shows the page has ended, the page is loaded anew in the same window.
// The session stays: the new page finds it (live_session) and what the old one kept in the page's
// store (the open chat, the drafts, the composer's uploads), and reads the chat list and the open
// chat again, which holds whatever was pushed while no page listened. From the third end within a
// minute on, the window shows its own text instead, with the button that ends the program
// (window_rules.hpp); the session then has no page to come back to, and is ended as a logout
// ends it.
void recover_after_web_process(desktop::WebProcessEnd end, WebProcessRecovery& recovery,
                               const boost::asio::any_io_executor& runtime, std::shared_ptr<ServerState> state,
                               desktop::AppHandle app) {
  const RecoveryAction action = recovery.on_end(WebProcessRecovery::Clock::now(), end);
  diagnostic(web_process_end_line(end, action));
  if (action == RecoveryAction::Reload) {
    app.reload_page();
    return;
  }
  std::string notice = page_failure_text(recovery.ends());
  async::spawn(
      runtime,
      [state = std::move(state), app = std::move(app), notice = std::move(notice)]() -> boost::asio::awaitable<void> {
        co_await commands::logout(*state);
        app.show_notice(notice, std::string(page_failure_button));
      });
}

// What a new start of the program takes over from the one WebKit was about to end
// (korvenna/desktop/restart.hpp): the recovery's ends, so that the third end within the minute
// still gives up, and the page's store, so that the drafts, the composer's uploads and the sends
// without an answer are there again after the new login.
constexpr char carried_ends_variable[] = "KORVENNA_WEB_PROCESS_ENDS";
constexpr char carried_store_variable[] = "KORVENNA_PAGE_STATE_FD";

// A web process that ended before it had told WebKit its id ends the program in WebKit: the
// program starts anew in its place instead (the page's session cannot come along, so the new page
// logs in again, with the remembered login by itself), on its own text once given up. Only if the
// new start cannot be made does WebKit's end follow.
void restart_after_lost_start(WebProcessRecovery& recovery, const commands::PageState& page_state,
                              const std::function<void()>& save_window) {
  const RecoveryAction action = recovery.on_end(WebProcessRecovery::Clock::now(), desktop::WebProcessEnd::Crashed);
  diagnostic(lost_at_start_line(action));
  save_window();
  std::vector<desktop::Carried> carried{{carried_ends_variable, recovery.carried()}};
  std::vector<int> inherited;
  if (const int store = desktop::carry_bytes(page_state.snapshot()); store >= 0) {
    carried.push_back({carried_store_variable, std::to_string(store)});
    inherited.push_back(store);
  }
  diagnostic("[desktop] программа не смогла запуститься заново: " + desktop::restart_program(carried, inherited));
}

int startup_failure(std::string_view reason) {
  diagnostic("ошибка запуска оболочки «Корвенна» (GTK/WebKitGTK): " + std::string(reason));
  return exit_startup_failure;
}

}  // namespace

std::string banner_line_2() {
  return "[net] ПРОД-режим: " + std::string(build::server_host) + ":" + std::to_string(build::server_port) +
         " (TLS-маскировка поверх ГОСТ, пробивка DPI)";
}

int shell_main(int argc, char** argv, const ShellExtras& extras) {
  const std::vector<std::string> args(argv, argv + argc);

  // The helper run replaces the installed program and restarts it; it shows nothing and always
  // ends with 0. A restarted program's clean-up runs beside the normal start.
  if (run_update_helper(args)) return 0;

  diagnostic(banner_line_1);
  diagnostic(banner_line_2());

  // A new start after an end of the web process that WebKit does not survive goes on from there.
  auto recovery = std::make_shared<WebProcessRecovery>(
      WebProcessRecovery::from_carried(desktop::take_carried(carried_ends_variable).value_or(""),
                                       extras.recovery_window.value_or(WebProcessRecovery::window)));
  const std::optional<std::string> carried_store = desktop::take_carried_bytes(carried_store_variable);

  bool automation = false;
  for (const auto& a : args) automation = automation || a == "--automation";

  // WebKit names its storage folders (the page's local storage among them) after the program.
  g_set_prgname(std::string(build::app_identifier).c_str());
  g_set_application_name("Корвенна");

  // Both outlive the application, whose window reports to them until it is destroyed.
  std::unique_ptr<WindowStateStore> window_state;
  std::shared_ptr<desktop::GtkWindowPort> main_window;

  auto created = desktop::Application::create({.automation = automation, .start_screens = start_screens()});
  if (!created) return startup_failure(created.error().text);
  desktop::Application& app = **created;

  // The network runtime: the session's tasks and every session command run on its threads, so a
  // slow server never blocks the window.
  commands::NetworkRuntime runtime(2);

  auto server_state =
      std::make_shared<ServerState>(extras.server ? *extras.server : ServerSettings::from_build(), runtime.executor());

  auto media_handler = [runtime_ex = runtime.executor(), server_state](desktop::SchemeRequest request,
                                                                       desktop::Responder responder) {
    commands::handle_media_request(runtime_ex, server_state, request.uri, [responder](MediaAnswer answer) {
      desktop::Response response;
      response.status = answer.status;
      // The desktop layer sends the type from content_type alone (a "Content-Type" among the
      // further fields would be dropped there).
      for (const auto& [name, value] : answer.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
          response.content_type = value;
        } else {
          response.headers.add(name, value);
        }
      }
      response.body = std::move(answer.body);
      responder.respond(std::move(response));
    });
  };
  if (auto r = app.register_scheme("media", media_handler); !r) return startup_failure(r.error().text);

  window_state = std::make_unique<WindowStateStore>(load_window_states(ConfigFolder{}));

  auto table = std::make_shared<commands::CommandTable>();
  commands::register_version_command(*table);
  register_saved_login_commands(*table, ConfigFolder{});
  auto page_state = std::make_shared<commands::PageState>();
  if (carried_store) (void)page_state->restore(*carried_store);
  commands::register_page_state_commands(*table, page_state);
  commands::register_session_commands(*table, runtime.executor(), server_state,
                                      [handle = app.handle()](std::string name, std::string payload) {
                                        handle.emit(std::move(name), std::move(payload));
                                      });
  commands::register_update_commands(*table, runtime.executor(),
                                     extras.update ? *extras.update : commands::update_settings_from_build(),
                                     [handle = app.handle()](std::string name, std::string payload) {
                                       handle.emit(std::move(name), std::move(payload));
                                     });
  commands::register_install_command(
      *table, runtime.executor(), extras.update ? *extras.update : commands::update_settings_from_build(),
      commands::server_key_from_hex(server_state->settings().public_key_hex),
      commands::UpdateHandOver{&update_target, &write_update_binary, &start_update_helper, &exit_after_hand_over});
  register_page_inputs(*table, app, runtime.executor(), std::make_shared<DroppedFiles>());
  if (extras.add_commands) extras.add_commands(*table, app);
  auto under_way = std::make_shared<ContentUnderWay>();
  if (auto r = app.serve_page(page::page_assets(), page_command_sink(table, under_way)); !r) {
    return startup_failure(r.error().text);
  }

  // A close keeps the application: the record is refreshed, then the window goes to the tray
  // (or is minimised where no tray shows it). Only the tray's quit ends the loop.
  app.on_close_request([&] {
    if (main_window) window_state->on_window_event(*main_window, window_event::CloseRequested{});
    close_to_tray(app);
    return true;
  });

  // Kept by the handler (on the main thread, as the handler): the application may call it while
  // it ends, after this function's later locals.
  app.on_web_process_ended(
      [recovery, runtime_ex = runtime.executor(), server_state, handle = app.handle()](desktop::WebProcessEnd end) {
        recover_after_web_process(end, *recovery, runtime_ex, server_state, handle);
      });
  // Called inside WebKit while this function runs the window (create_window or run below).
  app.on_web_process_lost_at_start([&, recovery, page_state] {
    restart_after_lost_start(*recovery, *page_state, [&] {
      if (main_window) window_state->on_window_event(*main_window, window_event::CloseRequested{});
      (void)window_state->save(ConfigFolder{});
    });
  });

  desktop::WindowSettings window;  // `main`: "Корвенна", 1100 x 760, at least 800 x 600, no frame
  // Given up before this start: its own text at once, and no web process to end again.
  if (recovery->given_up()) {
    window.notice = page_failure_text(recovery->ends());
    window.notice_button = std::string(page_failure_button);
  }
  window.before_show = [&](GtkWindow* native) {
    main_window = std::make_shared<desktop::GtkWindowPort>(native, "main");
    window_state->restore(main_window);
    desktop::track_window_events(main_window, [&window_state](desktop::WindowPort& port, const WindowEvent& event) {
      window_state->on_window_event(port, event);
    });
  };
  if (auto r = app.create_window(std::move(window)); !r) return startup_failure(r.error().text);
  // The tray's "Выход" asks first while the user's content may not have reached the server.
  auto quit_check = [under_way, page_state] { return quit_question(under_way->count(), page_state->holds_unsent()); };
  if (auto r = setup_app(app, quit_check); !r) return startup_failure(r.error().text);
  if (extras.after_setup) extras.after_setup(app);
  const int code = app.run();
  // Every command and media request still waiting on the session is answered, and the session is
  // let go, before the runtime that runs its tasks stops.
  runtime.shut_down(*server_state, std::chrono::seconds(2));
  if (code == 0) (void)window_state->save(ConfigFolder{});
  return code;
}

}  // namespace korvenna::shell
