/*
 * Checks which folders and program path the library reports under different environments. Each
 * table test sets the variables for one case, calls the function anew and compares the path, so
 * the lookups have to read the environment at call time. The last test uses no table and compares
 * the reported program with the path given by the build.
 */
#include "korvenna/os/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "korvenna/os/testing/temp_dir.hpp"

namespace korvenna::os {
namespace {

using testing::ScopedEnv;
using Env = std::optional<std::string>;

// A variable counts only if it holds an absolute path: "rel/config" is passed over and "/home/u"
// gives "/home/u/.config".
TEST(RoamingAppDataDirTest, FollowsTheXdgRules) {
  struct Case {
    const char* name;
    Env xdg_config_home;
    Env home;
    std::optional<std::string> expected;  // nullopt: the user database's home is used
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME wins", "/x/config", "/home/u", "/x/config"},
      {"HOME when XDG_CONFIG_HOME is unset", std::nullopt, "/home/u", "/home/u/.config"},
      {"HOME when XDG_CONFIG_HOME is empty", "", "/home/u", "/home/u/.config"},
      {"a relative XDG_CONFIG_HOME is ignored", "rel/config", "/home/u", "/home/u/.config"},
      {"non-ASCII HOME", std::nullopt, "/home/пользователь", "/home/пользователь/.config"},
      {"neither set: the user database", std::nullopt, std::nullopt, std::nullopt},
      {"relative HOME: the user database", std::nullopt, "home/u", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv home("HOME", c.home);
    const auto dir = roaming_app_data_dir();
    // With no expected path the answer depends on the machine, so only its shape is checked; an
    // empty result passes too.
    if (c.expected) {
      ASSERT_TRUE(dir.has_value());
      EXPECT_EQ(dir->string(), *c.expected);
    } else if (dir) {
      // The account's home folder from the user database, with ".config" appended.
      EXPECT_TRUE(dir->is_absolute()) << dir->string();
      EXPECT_EQ(dir->filename(), ".config");
      // Only the parent has to exist; a fresh account may have no ".config" yet.
      struct stat st {};
      EXPECT_EQ(::stat(dir->parent_path().c_str(), &st), 0) << dir->string();
    }
  }
}

// The path is passed on as written, and nothing here creates "/var/tmp/x".
TEST(TempDirTest, TmpdirWhenAbsoluteElseTmp) {
  struct Case {
    Env tmpdir;
    const char* expected;
  };
  const Case cases[] = {
      {"/var/tmp/x", "/var/tmp/x"},
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"relative", "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(temp_dir().string(), c.expected);
  }
}

TEST(ExecutablePathTest, NamesThisTestProgram) {
  const auto path = executable_path();
  ASSERT_TRUE(path.has_value()) << path.error().display();
  // Both sides are resolved first, so a symbolic link in either spelling does not matter.
  EXPECT_EQ(std::filesystem::weakly_canonical(*path), std::filesystem::weakly_canonical(KORVENNA_OS_TESTS_BINARY));
}

}  // namespace
}  // namespace korvenna::os
