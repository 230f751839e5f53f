// The remembered login's page commands on the dispatcher: the reader's refusals, the bodies'
// results and their storage failures, as the page receives them.
#include "korvenna/shell/saved_login_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "korvenna/commands/testing/answers.hpp"
#include "korvenna/os/testing/temp_dir.hpp"

namespace korvenna::shell {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::CommandTable;
using commands::Invocation;
using commands::Payload;
using commands::RawBody;
using commands::Reply;

using commands::testing::Answers;
using commands::testing::failed;
using commands::testing::json;
using commands::testing::one;
using commands::testing::refused;

// The lambda keeps its own copy of the path, so the folder handle stays valid after the argument
// is gone.
ConfigFolder app_at(const fs::path& roaming) {
  return ConfigFolder{[roaming] { return std::optional<fs::path>(roaming); }, "app.korvenna.test"};
}

TEST(InvokeHandler, SaveLoginRefusesAMissingOrMistypedData) {
  os::testing::TempDir home;
  CommandTable table;
  register_saved_login_commands(table, app_at(home.path()));
  // Each payload trips a different check: absent key, null, an object, a raw body. Only the end of
  // the refusal differs, so the table holds just that.
  const struct {
    Payload payload;
    std::string reason;
  } cases[] = {
      {Payload::from_json("{}"), "missing required key `data`"},
      {Payload::from_json("{\"data\":null}"), "invalid type: null, expected a string"},
      {Payload::from_json("{\"data\":{\"login\":\"a\"}}"), "invalid type: a map, expected a string"},
      {Payload::from_raw(RawBody{{'x'}, {}}), "the command takes a JSON argument object, not a raw body"},
  };
  for (const auto& c : cases) {
    Answers answers;
    // A refusal still counts as handled: invoke_handler returns true and the reason arrives
    // through the reply.
    ASSERT_TRUE(invoke_handler(table, Invocation{"save_login", c.payload, answers.reply()}));
    EXPECT_EQ(answers.got, one(refused("invalid argument `data` of command `save_login`: " + c.reason)));
  }
  // Nothing was written: the body never ran.
  EXPECT_FALSE(fs::exists(home.path() / "app.korvenna.test" / "saved_login.json"));
}

TEST(InvokeHandler, RememberedLoginAnswersWithTheBodiesResults) {
  os::testing::TempDir home;
  CommandTable table;
  register_saved_login_commands(table, app_at(home.path()));
  // Runs a command without arguments and hands back its single answer. EXPECT_EQ does not leave
  // the lambda, so the empty check keeps a missing answer from indexing an empty vector.
  auto run = [&](const char* name) {
    Answers answers;
    EXPECT_TRUE(invoke_handler(table, Invocation{name, Payload::from_json("{}"), answers.reply()}));
    EXPECT_EQ(answers.got.size(), 1u);
    return answers.got.empty() ? Answer{} : answers.got[0];
  };
  // This call must come before the file is written: it makes the application folder, which
  // std::ofstream would not create.
  EXPECT_EQ(run("load_login"), json("null"));
  // A plain file written by hand is read; its text is answered as a JSON string.
  const fs::path file = home.path() / "app.korvenna.test" / "saved_login.json";
  // The unnamed stream is destroyed at the end of the statement, so the text is flushed before the
  // next load.
  std::ofstream(file) << "{\"login\":\"Ёж\\\"\"}\n";
  // Quotes, the backslash and the line break are escaped once more for the JSON string, while the
  // Cyrillic letters stay as they are.
  EXPECT_EQ(run("load_login"), json(R"("{\"login\":\"Ёж\\\"\"}\n")"));
  EXPECT_EQ(run("clear_login"), json("null"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(run("clear_login"), json("null")) << "a missing file is no failure";
}

TEST(InvokeHandler, StorageFailuresReachThePageUnchanged) {
  CommandTable table;
  // The resolver answers no folder, so each body fails before it reaches a file.
  register_saved_login_commands(table, ConfigFolder{[] { return std::optional<fs::path>(); }, "app.korvenna.test"});
  for (const char* name : {"load_login", "clear_login"}) {
    Answers answers;
    ASSERT_TRUE(invoke_handler(table, Invocation{name, Payload::from_json("{}"), answers.reply()}));
    EXPECT_EQ(answers.got, std::vector<Answer>{failed("нет каталога конфигурации: unknown path")}) << name;
  }
  Answers answers;
  // Here `data` is a valid string, so the reader lets it through and the failure comes from the
  // body.
  ASSERT_TRUE(invoke_handler(table, Invocation{"save_login", Payload::from_json("{\"data\":\"x\"}"), answers.reply()}));
  EXPECT_EQ(answers.got, std::vector<Answer>{failed("нет каталога конфигурации: unknown path")});
}

}  // namespace
}  // namespace korvenna::shell
