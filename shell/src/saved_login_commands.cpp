/*
 * Gives the page three commands over the saved login, each run directly in its handler with its
 * own copy of the ConfigFolder. Storage errors become failed answers, while an unreadable argument
 * is refused before anything is written.
 */
#include "korvenna/shell/saved_login_commands.hpp"

#include <string>
#include <utility>

#include "korvenna/commands/args.hpp"
#include "korvenna/protocol/json_writer.hpp"
#include "korvenna/shell/saved_login.hpp"

namespace korvenna::shell {

using commands::Invocation;

void register_saved_login_commands(commands::CommandTable& table, ConfigFolder app) {
  table.add("load_login", [app](Invocation& inv) {
    auto loaded = load_login(app);
    if (!loaded) {
      inv.reply.fail(loaded.error().display());
    } else if (*loaded) {
      // The stored text is sent as one JSON string, not as parsed JSON. No saved login is a
      // successful null, so the page can tell it from a storage error.
      std::string text;
      protocol::append_json_string(text, **loaded);
      inv.reply.ok_json(std::move(text));
    } else {
      inv.reply.ok_json("null");
    }
  });

  table.add("save_login", [app](Invocation& inv) {
    commands::StickyArgReader args(inv.payload, inv.name);
    auto data = args.text("data");
    if (!args.ok()) {
      inv.reply.refuse(args.refusal());
      return;
    }
    auto saved = save_login(app, data);
    if (!saved) {
      inv.reply.fail(saved.error().display());
    } else {
      inv.reply.ok_json("null");
    }
  });

  table.add("clear_login", [app](Invocation& inv) {
    auto cleared = clear_login(app);
    if (!cleared) {
      inv.reply.fail(cleared.error().display());
    } else {
      inv.reply.ok_json("null");
    }
  });
}

}  // namespace korvenna::shell
