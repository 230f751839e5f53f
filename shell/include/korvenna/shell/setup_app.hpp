#pragma once
// The shell's own window behaviour around the page: the setup step, closing to the tray, the tray's
// two handlers, the web view's permission hook and where the page's downloads are saved.
//
//   app.create_window(...);                  // the window `main`, restored by the window-state store
//   if (auto r = setup_app(app); !r) ...     // icon, no frame, permission hook, tray: fatal on error
//   app.on_close_request([&] { close_to_tray(app); return true; });
//
// Closing hides the window while a tray shows our icon, and minimises it where there is none; the
// page, its session and every task keep running either way. The tray's "Открыть Корвенну" or a left
// click on the icon brings the window back; "Выход" is the orderly exit with code 0, once the user
// has said so where content may not have reached the server.
//
// All of it runs on the main thread.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvenna/desktop/application.hpp"
#include "korvenna/shell/window_rules.hpp"

namespace korvenna::shell {

inline constexpr char tray_id[] = "korvenna-tray";
inline constexpr char tray_tooltip[] = "Корвенна";
inline constexpr char tray_text_show[] = "Открыть Корвенну";
inline constexpr char tray_text_quit[] = "Выход";

// What the tray's "Выход" asks before it ends the program (window_rules.hpp's quit_question), none
// to end it at once. Called on the main thread.
using QuitCheck = std::function<std::optional<QuitQuestion>()>;

// The icon on the window, its frame off (also after a restored record that had one), the resize
// band along its edges (resize_edge), the permission hook on its web view, the download hook on
// its web context, and the tray icon with its menu. Without a window only the tray is built. A
// tray that cannot be built is the error.
[[nodiscard]] std::expected<void, desktop::StartError> setup_app(desktop::Application& app, QuitCheck quit_check = {});

// The page's downloads (download_rules.hpp): the folder from XDG_DOWNLOAD_DIR, the user-dirs
// file or the home folder, asked at each download; the name for one try.
[[nodiscard]] std::string save_folder();
[[nodiscard]] std::string saved_file_name(std::string_view suggested, unsigned attempt);

// For the window's close request, which the caller then keeps from closing the window.
void close_to_tray(desktop::Application& app);

// Shows the window where and as large as it was when it was hidden, unminimises it and gives it the
// focus (the keyboard's to the page).
void show_main_window(desktop::Application& app);

// "Выход": the orderly exit with code 0, or first `quit_check`'s question over the window shown
// again, and the exit only for "Выйти всё равно".
void on_tray_menu_event(desktop::Application& app, const std::string& item_id, const QuitCheck& quit_check = {});
void on_tray_icon_event(desktop::Application& app, const desktop::TrayIconEvent& event);

}  // namespace korvenna::shell
