// The remembered login where no Secret Service is involved: folder failures, reading files in
// the clear or in bad shape, deleting. Sealing is tested in saved_login_keyring_test.cpp.
#include "korvenna/shell/saved_login.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvenna/os/testing/temp_dir.hpp"

namespace korvenna::shell {
namespace {

namespace fs = std::filesystem;
using os::testing::mode_of;
using os::testing::names_in;
using os::testing::TempDir;

constexpr const char* kApp = "app.korvenna.test";

void write_raw(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The path is captured by value, so the handle outlives the argument. The application folder
// becomes `roaming` / kApp.
ConfigFolder app_at(const fs::path& roaming) {
  return ConfigFolder{[roaming] { return std::optional<fs::path>(roaming); }, kApp};
}

// The three commands with what each answers, so the failure table can hold all of them.
struct Command {
  const char* name;
  // The commands return different success types, so each is reduced to its error, with nullopt for
  // success.
  std::function<std::optional<StorageError>(const ConfigFolder&)> run;
};
const Command kCommands[] = {
    {"load_login",
     [](const ConfigFolder& app) -> std::optional<StorageError> {
       auto r = load_login(app);
       // The branches share no type until the error is wrapped: nullopt then converts to the
       // optional of the other branch.
       return r ? std::nullopt : std::optional(r.error());
     }},
    {"save_login",
     [](const ConfigFolder& app) -> std::optional<StorageError> {
       auto r = save_login(app, R"({"password":"x"})");
       return r ? std::nullopt : std::optional(r.error());
     }},
    {"clear_login",
     [](const ConfigFolder& app) -> std::optional<StorageError> {
       auto r = clear_login(app);
       return r ? std::nullopt : std::optional(r.error());
     }},
};

TEST(SavedLoginFolderTest, EveryCommandFailsWithTheFolderText) {
  struct Case {
    const char* name;
    // Given the test's temporary root, makes the obstacle and returns the handle to use.
    std::function<ConfigFolder(const fs::path& root)> setup;
    std::string text;
    const char* untouched;  // a file of the obstacle that must keep its content, or nullptr
  };
  // The obstacles cover both stages: the first two cases leave no folder to start from, the last
  // two make creating it fail.
  const Case cases[] = {
      {"roaming folder unknown",
       [](const fs::path&) {
         return ConfigFolder{[] { return std::optional<fs::path>(); }, kApp};
       },
       "нет каталога конфигурации: unknown path", nullptr},
      {"no resolver at all",
       [](const fs::path&) {
         // An empty std::function throws when called, so the code has to test for it and answer as
         // for an unknown folder.
         return ConfigFolder{nullptr, kApp};
       },
       "нет каталога конфигурации: unknown path", nullptr},
      {"file in place of the application folder",
       [](const fs::path& root) {
         // The name to be created is taken by a file, hence error 17. In the next case a parent on
         // the way is a file, hence error 20.
         write_raw(root / kApp, "in the way");
         return app_at(root);
       },
       "не создать каталог конфигурации: File exists (os error 17)", kApp},
      {"file in place of the roaming folder's parent",
       [](const fs::path& root) {
         write_raw(root / "home", "in the way");
         return app_at(root / "home" / ".config");
       },
       "не создать каталог конфигурации: Not a directory (os error 20)", "home"},
  };
  for (const auto& c : cases) {
    for (const auto& command : kCommands) {
      SCOPED_TRACE(std::string(c.name) + " / " + command.name);
      // A new root for each pair of case and command, so that no command sees what an earlier one
      // left.
      TempDir root;
      ASSERT_TRUE(root.ok());
      const ConfigFolder app = c.setup(root.path());
      const auto error = command.run(app);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->display(), c.text);
      if (c.untouched != nullptr) {
        EXPECT_EQ(content_of(root.path() / c.untouched), "in the way");
      }
    }
  }
}

TEST(SavedLoginFolderTest, FirstStartAnswersNullAndLeavesAPrivateFolder) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  // Neither "home" nor ".config" exists yet, so the missing parents have to be created along with
  // the application folder.
  const fs::path roaming = root.path() / "home" / ".config";
  const ConfigFolder app = app_at(roaming);
  const auto path = saved_login_path(app);
  ASSERT_TRUE(path.has_value()) << path.error().display();
  EXPECT_EQ(*path, roaming / kApp / "saved_login.json");

  const auto loaded = load_login(app);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  // No file is a success without a login, not a failure.
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(fs::is_directory(roaming / kApp));
  EXPECT_EQ(mode_of(roaming / kApp), 0700);
  EXPECT_EQ(names_in(roaming / kApp), std::vector<std::string>{});
}

TEST(SavedLoginLoadTest, FilesInTheClearAreTextWhenValidUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    // nullopt means that the load succeeds without a login; an empty string is a login text that
    // happens to be empty.
    std::optional<std::string> answer;
  };
  // The UTF-8 cases sit on the edges of the encoding. F4 8F BF BF is U+10FFFF, the last code
  // point, and is kept; F4 90 80 80 would be U+110000 and is turned down. C0 AF spells "/" in two
  // bytes where one is enough, and E2 82 lacks its third byte. The explicit length 3 keeps the
  // zero byte, at which a plain literal would end.
  const Case cases[] = {
      {"page JSON", R"({"kind":"phone","login":"+79990001122","password":"p@ss"})",
       R"({"kind":"phone","login":"+79990001122","password":"p@ss"})"},
      {"non-ASCII text", "логин «пётр» 🔑", "логин «пётр» 🔑"},
      {"kept byte for byte, blanks and line breaks included", "  {\"a\":1}\r\n", "  {\"a\":1}\r\n"},
      {"empty file", "", ""},
      {"zero byte inside", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone 0xFF", "\xFF", std::nullopt},
      {"stray continuation byte", "a\x80z", std::nullopt},
      {"overlong slash", "\xC0\xAF", std::nullopt},
      {"overlong three-byte form", "\xE0\x80\xAF", std::nullopt},
      {"UTF-16 surrogate", "\xED\xA0\x80", std::nullopt},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"cut-off sequence at the end", "ok\xE2\x82", std::nullopt},
      {"Latin-1 text", "caf\xE9", std::nullopt},
      {"starts like a sealed blob",
       std::string("\xFF"
                   "KDP\x01",
                   5) +
           std::string(40, 'x'),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_TRUE(root.ok());
    const ConfigFolder app = app_at(root.path());
    const auto path = saved_login_path(app);
    ASSERT_TRUE(path.has_value());
    // The folder is already there, because saved_login_path created it.
    write_raw(*path, c.bytes);
    const auto loaded = load_login(app);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_EQ(*loaded, c.answer);
    // Reading never rewrites: a file in the clear stays as it is until the next save.
    EXPECT_EQ(content_of(*path), c.bytes);
  }
}

TEST(SavedLoginLoadTest, WhatCannotBeReadAnswersNull) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> setup;
  };
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a load that
  // did not guard against this would hang the test instead of failing it.
  const Case cases[] = {
      {"folder in place of the file", [](const fs::path& file) { ::mkdir(file.c_str(), 0700); }},
      {"FIFO in place of the file", [](const fs::path& file) { ::mkfifo(file.c_str(), 0600); }},
      {"dangling symbolic link", [](const fs::path& file) { ::symlink("nowhere", file.c_str()); }},
      {"file over the size limit",
       [](const fs::path& file) {
         write_raw(file, "x");
         // Growing the file fills it with zero bytes, which are valid UTF-8 as the table above
         // shows. The size, one byte over the limit, is therefore the sole reason for the null
         // answer.
         fs::resize_file(file, saved_login_max_bytes + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_TRUE(root.ok());
    const ConfigFolder app = app_at(root.path());
    const auto path = saved_login_path(app);
    ASSERT_TRUE(path.has_value());
    // The obstacle is placed after the path is resolved, since it needs the folder to exist.
    c.setup(*path);
    const auto loaded = load_login(app);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_FALSE(loaded->has_value());
  }
}

TEST(SavedLoginClearTest, DeletesTheFileOrSaysWhyItStays) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> setup;
    // Compared after a successful call as well, because a folder in place of the file makes the
    // call succeed and yet stays.
    std::vector<std::string> left;  // names left in the application folder
    std::string failure;            // "" when the call succeeds
  };
  const Case cases[] = {
      {"no file", [](const fs::path&) {}, {}, ""},
      {"file in the clear", [](const fs::path& file) { write_raw(file, R"({"a":1})"); }, {}, ""},
      {"FIFO in place of the file", [](const fs::path& file) { ::mkfifo(file.c_str(), 0600); }, {}, ""},
      // It never held a login (load_login answers none): nothing to forget, and it stays.
      {"folder in place of the file",
       [](const fs::path& file) { ::mkdir(file.c_str(), 0700); },
       {"saved_login.json"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_TRUE(root.ok());
    const ConfigFolder app = app_at(root.path());
    const auto path = saved_login_path(app);
    ASSERT_TRUE(path.has_value());
    c.setup(*path);
    const auto cleared = clear_login(app);
    if (c.failure.empty()) {
      EXPECT_TRUE(cleared.has_value()) << cleared.error().display();
    } else {
      ASSERT_FALSE(cleared.has_value());
      EXPECT_EQ(cleared.error().display(), c.failure);
    }
    EXPECT_EQ(names_in(root.path() / kApp), c.left);
    // Whatever was in place and whether or not it was removed, the next load must find no login.
    const auto loaded = load_login(app);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());
  }
}

// A folder that does not let the file go (read-only; for the superuser, immutable): the file is
// cut to nothing, so the next start finds no login, and the failure is told. A file that cannot
// be cut either keeps the login, and says so.
TEST(SavedLoginClearTest, AFileThatCannotBeDeletedLogsNoOneInAndIsTold) {
  // The first pass leaves the file writable, so it can be emptied; the second blocks that as well,
  // so the login survives.
  for (const bool file_too : {false, true}) {
    SCOPED_TRACE(file_too ? "the file unchangeable too" : "the folder unchangeable");
    TempDir root;
    ASSERT_TRUE(root.ok());
    const ConfigFolder app = app_at(root.path());
    const auto path = saved_login_path(app);
    ASSERT_TRUE(path.has_value());
    const std::string login = R"({"login_kind":"Nickname","login":"anna","password":"anna-pass","contour":"tesmira"})";
    // Written before the guards are set up, as they are there to stop such changes.
    write_raw(*path, login);
    // Optional because the file is guarded in the second pass only. Both guards are declared after
    // `root`, so they are destroyed before the temporary folder is.
    std::optional<os::testing::Unchangeable> file;
    if (file_too) file.emplace(*path);
    const os::testing::Unchangeable folder(path->parent_path());
    // Not each system or file system offers a way to do this, so the test is skipped there, not
    // failed.
    if (!folder.ok() || (file && !file->ok())) GTEST_SKIP() << "no way to make a folder unchangeable here";
    // Deleting is governed by the folder, not by the file's own mode. An ordinary user lacks write
    // permission on it and gets error 13; an immutable folder stops the superuser with error 1.
    const std::string reason =
        ::geteuid() == 0 ? "Operation not permitted (os error 1)" : "Permission denied (os error 13)";

    const auto cleared = clear_login(app);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(names_in(root.path() / kApp), std::vector<std::string>{"saved_login.json"});
    const auto loaded = load_login(app);
    ASSERT_TRUE(loaded.has_value());
    if (file_too) {
      // The end of the message must match what the load returned: here the login is still there,
      // in the other branch it is gone.
      EXPECT_EQ(cleared.error().display(), "не удалить сохранёнку: " + reason + "; вход в ней остался");
      EXPECT_EQ(*loaded, login);
    } else {
      EXPECT_EQ(cleared.error().display(), "не удалить сохранёнку: " + reason + "; входа в ней больше нет");
      EXPECT_EQ(content_of(*path), "");
      // The emptied file still exists, so the load gives a present, empty text and not nullopt.
      EXPECT_EQ(*loaded, "") << "an empty text, which the page reads as no login";
    }
  }
}

}  // namespace
}  // namespace korvenna::shell
