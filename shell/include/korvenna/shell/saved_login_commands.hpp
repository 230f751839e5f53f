// The page commands of the remembered login, joined to the dispatcher's table. They run at once,
// on the dispatching thread, and answer with the bodies of korvenna/shell/saved_login.hpp:
//
//   load_login    the stored text as a JSON string, or null
//   save_login    reads `data` (a text), stores it; null
//   clear_login   null; fails when the file stays (korvenna/shell/saved_login.hpp)
//
// A failure answers with its storage text, unchanged; a refused `data` with the reader's text,
// and then nothing is written.
#pragma once

#include "korvenna/commands/invoke.hpp"
#include "korvenna/shell/config_folder.hpp"

namespace korvenna::shell {

void register_saved_login_commands(commands::CommandTable& table, ConfigFolder app);

}  // namespace korvenna::shell
