/*
 * Prepares the created application: window icon and frame, permission, resize and download hooks,
 * and the tray with its menu. setup_app runs first and wires callbacks that hold the Application
 * by reference, so it has to outlive its tray. Later, tray events and window closes are turned by
 * the rule functions into an action, which is then carried out on that Application.
 */
#include "korvenna/shell/setup_app.hpp"

#include <gtk/gtk.h>

#include <cstdlib>

#include "korvenna/desktop/download_hook.hpp"
#include "korvenna/desktop/permission_hook.hpp"
#include "korvenna/shell/app_icon.hpp"
#include "korvenna/shell/download_rules.hpp"
#include "korvenna/shell/window_rules.hpp"

namespace korvenna::shell {

std::string save_folder() {
  const char* environment = std::getenv("XDG_DOWNLOAD_DIR");
  const std::optional<std::string> user_dirs = desktop::user_dirs_download_folder();
  // A variable that is not set becomes nullopt, while one set to nothing is passed on as an empty
  // view. Both views stay valid for the call, as user_dirs lives until the return.
  return download_folder(environment ? std::optional<std::string_view>(environment) : std::nullopt,
                         user_dirs ? std::optional<std::string_view>(*user_dirs) : std::nullopt,
                         desktop::home_folder());
}

std::string saved_file_name(std::string_view suggested, unsigned attempt) {
  return numbered_download_name(download_base_name(suggested), attempt);
}

std::expected<void, desktop::StartError> setup_app(desktop::Application& app, QuitCheck quit_check) {
  // Without a window only this block is skipped; the download hook and the tray are still set up.
  if (GtkWindow* window = app.window()) {
    // The window keeps its own reference; the pixels are the program's and never freed.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(app_icon_pixels, GDK_COLORSPACE_RGB, TRUE, 8, app_icon_size,
                                               app_icon_size, app_icon_size * 4, nullptr, nullptr);
    if (icon) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    gtk_window_set_decorated(window, FALSE);
    desktop::install_permission_hook(app.web_view(), &decide_permission);
    app.set_resize_rule(&resize_edge);
  }
  // The folder is worked out each time the hook calls for it, not once at setup.
  desktop::install_download_hook(app.web_context(), desktop::DownloadRules{
                                                        .folder = [] { return save_folder(); },
                                                        .file_name = &saved_file_name,
                                                    });

  desktop::TraySettings tray;
  tray.id = tray_id;
  tray.rgba = app_icon_rgba();
  tray.width = app_icon_size;
  tray.height = app_icon_size;
  tray.tooltip = tray_tooltip;
  tray.menu = {{std::string(tray_item_show), tray_text_show}, {std::string(tray_item_quit), tray_text_quit}};
  tray.menu_on_left_click = false;
  tray.on_menu_event = [&app, quit_check = std::move(quit_check)](const std::string& id) {
    on_tray_menu_event(app, id, quit_check);
  };
  tray.on_icon_event = [&app](const desktop::TrayIconEvent& event) { on_tray_icon_event(app, event); };
  if (auto built = app.add_tray(std::move(tray)); !built) {
    return std::unexpected(desktop::StartError{"the tray icon cannot be built: " + built.error().text});
  }
  return {};
}

void close_to_tray(desktop::Application& app) {
  if (!app.window()) return;
  const desktop::TrayIcon* tray = app.tray();
  // No tray at all counts as a tray not shown; the null check comes first, so shown() is not
  // called on a null pointer.
  switch (close_action(tray && tray->shown())) {
    case CloseAction::Hide:
      app.hide_window();
      break;
    case CloseAction::Minimise:
      app.minimise_window();
      break;
  }
}

void show_main_window(desktop::Application& app) {
  app.present_window();
}

void on_tray_menu_event(desktop::Application& app, const std::string& item_id, const QuitCheck& quit_check) {
  switch (tray_menu_action(item_id)) {
    case TrayMenuAction::ShowWindow:
      show_main_window(app);
      break;
    case TrayMenuAction::Quit: {
      // An empty quit_check, like one that returns nothing, means there is nothing to ask, and the
      // program ends at once with code 0.
      const std::optional<QuitQuestion> question = quit_check ? quit_check() : std::nullopt;
      if (!question) {
        app.exit(0);
        break;
      }
      app.ask(
          desktop::Question{
              question->title, question->text, {std::string(quit_answer_wait), std::string(quit_answer_quit)}},
          [&app](std::size_t answer) {
            // The answer is the index in the list above: 0 waits, 1 quits. Anything but 1 leaves
            // the program running.
            if (answer == 1) app.exit(0);
          });
      break;
    }
    case TrayMenuAction::Nothing:
      break;
  }
}

void on_tray_icon_event(desktop::Application& app, const desktop::TrayIconEvent& event) {
  if (icon_event_shows_window(event)) show_main_window(app);
}

}  // namespace korvenna::shell
