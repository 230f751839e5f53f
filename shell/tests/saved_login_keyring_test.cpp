// The remembered login against a real Secret Service, in the temporary HOME that
// with_secret_service.sh provides: the real folder resolver is used, so the file lands in
// $HOME/.config/<identifier>/saved_login.json.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "korvenna/os/protect.hpp"
#include "korvenna/os/testing/keyring.hpp"
#include "korvenna/os/testing/temp_dir.hpp"
#include "korvenna/shell/saved_login.hpp"

namespace korvenna::shell {
namespace {

namespace fs = std::filesystem;
using os::testing::mode_of;
using os::testing::names_in;

// A file that cannot be opened gives an empty string, not a failure, so callers that need the file
// to exist check that separately.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content but makes no folders: the parent must exist already, and a failed
// write is not reported.
void write_raw(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Each test its own identifier (and so its own folder and key) in the shared temporary HOME.
ConfigFolder app_for_this_test() {
  // The test info is null outside a running test, so this may only be called from a test or its
  // fixture. It yields, for example,
  // "test.korvenna.SavedLoginKeyringTest-SaveReplacesAndClearRemoves". The resolver keeps its
  // default, which is what brings in the real folder lookup.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  ConfigFolder app;
  app.app_identifier = std::string("test.korvenna.") + info->test_suite_name() + "-" + info->name();
  return app;
}

// Works the folder out from HOME without the resolver, so that the two can be compared. HOME must
// be set, since a path cannot be built from a null pointer.
fs::path expected_folder(const ConfigFolder& app) {
  return fs::path(std::getenv("HOME")) / ".config" / app.app_identifier;
}

// SetUp's assertions are fatal, so a test body runs only with the keyring present and `path`
// resolved to the expected place. Resolving the path also creates the folder, which is why tests
// can write to `path` or make a directory there before any save.
class SavedLoginKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(os::testing::secret_service_mode_is("keyring"));
    const auto resolved = saved_login_path(app);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().display();
    ASSERT_EQ(*resolved, expected_folder(app) / "saved_login.json");
    path = *resolved;
  }
  // Initialised while the fixture is being constructed, when GoogleTest has already set the
  // current test info.
  const ConfigFolder app = app_for_this_test();
  fs::path path;
};

TEST_F(SavedLoginKeyringTest, RoundTripGivesBackTheTextAndKeepsItOffTheDisk) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;  // pieces that must not be on the disk
  };
  // The pieces include key names such as "password" and "login", so leaking just the shape of the
  // JSON fails the test too. The last two cases show that the text is not parsed or trimmed.
  const Case cases[] = {
      {"non-ASCII login and password",
       R"({"kind":"email","login":"анна@пример.рф","password":"сЕкРеТ-пароль-🔑","remember":true})",
       {"сЕкРеТ-пароль-🔑", "пароль", "анна@пример.рф", "password"}},
      {"ASCII password",
       R"({"kind":"nick","login":"ann","password":"hunter2-long"})",
       {"hunter2-long", "hunter2", "\"login\""}},
      {"empty text", "", {}},
      {"blanks and line breaks kept", "  {\n\t\"password\": \"a b\"\r\n}  ", {"\"a b\""}},
  };
  // Nothing is cleared between cases, so each save after the first replaces a sealed file and has
  // to reuse the key already stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto saved = save_login(app, c.text);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();

    const std::string on_disk = content_of(path);
    EXPECT_FALSE(on_disk.empty());
    // The byte 0xFF cannot occur in valid UTF-8, so it tells a sealed file from text in the clear.
    // Without the cast a signed char would compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(on_disk[0]), 0xFF) << "not sealed";
    for (const auto& secret : c.secrets) {
      EXPECT_FALSE(contains(on_disk, secret)) << "in the clear on disk: " << secret;
    }
    // The empty string is found in any string, so this check would fail for the empty case.
    if (!c.text.empty()) {
      EXPECT_FALSE(contains(on_disk, c.text));
    }
    EXPECT_EQ(mode_of(path), 0600);
    EXPECT_EQ(mode_of(path.parent_path()), 0700);
    // The atomic replace leaves nothing else in the folder.
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"saved_login.json"});

    // Two layers are unwrapped: the outer one tells failure from success, the inner one no login
    // from a login. An empty saved text must come back as a present, empty login.
    const auto loaded = load_login(app);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, c.text);
  }
  // Every save above used the one key it made at the first.
  EXPECT_EQ(os::testing::stored_key_count(app.app_identifier), 1);
}

TEST_F(SavedLoginKeyringTest, AFileInTheClearIsReadThenSealedAtTheNextSave) {
  const std::string clear = R"({"kind":"phone","login":"+7999","password":"open-секрет"})";
  write_raw(path, clear);
  const auto first = load_login(app);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(*first, std::optional<std::string>(clear));
  EXPECT_EQ(content_of(path), clear);  // reading does not rewrite it

  const std::string next = R"({"kind":"phone","login":"+7999","password":"new-секрет"})";
  ASSERT_TRUE(save_login(app, next).has_value());
  const std::string on_disk = content_of(path);
  // Asks the sealing layer itself whether it recognises the bytes, instead of looking at the first
  // byte only.
  EXPECT_TRUE(os::is_protected(std::span(reinterpret_cast<const std::uint8_t*>(on_disk.data()), on_disk.size())));
  EXPECT_FALSE(contains(on_disk, "open-секрет"));
  EXPECT_FALSE(contains(on_disk, "new-секрет"));
  // value_or turns a failure into nullopt, which cannot equal the expected text, so one comparison
  // covers both a failed load and a missing login.
  EXPECT_EQ(load_login(app).value_or(std::nullopt), std::optional<std::string>(next));
}

TEST_F(SavedLoginKeyringTest, SaveReplacesAndClearRemoves) {
  ASSERT_TRUE(save_login(app, "first").has_value());
  ASSERT_TRUE(save_login(app, "second").has_value());
  EXPECT_EQ(load_login(app).value_or(std::nullopt), std::optional<std::string>("second"));
  ASSERT_TRUE(clear_login(app).has_value());
  // symlink_status does not follow links, so a dangling link left at this name would still count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  const auto loaded = load_login(app);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, std::nullopt);
  ASSERT_TRUE(clear_login(app).has_value());  // nothing left to delete: still fine
}

// The save has to fail, while loading and clearing treat the directory as no login; none of the
// three may remove it.
TEST_F(SavedLoginKeyringTest, ADirectoryInPlaceOfTheFile) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  const auto saved = save_login(app, R"({"password":"x"})");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), "не записать сохранёнку: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"saved_login.json"});
  // The expected answer is nullopt, so the fallback must be something else; with nullopt as
  // fallback a failed load would pass unnoticed.
  EXPECT_EQ(load_login(app).value_or(std::optional<std::string>("failed")), std::nullopt);
  EXPECT_TRUE(clear_login(app).has_value());
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(SavedLoginKeyringTest, AFileInPlaceOfTheFolder) {
  const fs::path folder = path.parent_path();
  // SetUp has already created the folder, so it has to go before a plain file can take its name.
  fs::remove_all(folder);
  write_raw(folder, "in the way");
  // One text serves the three commands, because each needs the folder before it touches the file.
  const std::string text = "не создать каталог конфигурации: File exists (os error 17)";
  const auto loaded = load_login(app);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().display(), text);
  const auto saved = save_login(app, "x");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), text);
  const auto cleared = clear_login(app);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().display(), text);
  EXPECT_EQ(content_of(folder), "in the way");
}

TEST_F(SavedLoginKeyringTest, AReadOnlyFileIsNotReplaced) {
  ASSERT_TRUE(save_login(app, "old text").has_value());
  // Replacing a file by rename needs write permission on the folder, not on the file, so without a
  // check of the file itself the save would go through.
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  const auto saved = save_login(app, "new text");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), "не записать сохранёнку: Permission denied (os error 13)");
  // Mode 0400 still lets the owner read, so the old login must load.
  EXPECT_EQ(load_login(app).value_or(std::nullopt), std::optional<std::string>("old text"));
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"saved_login.json"});
}

TEST_F(SavedLoginKeyringTest, ASealedFileOfAnotherKeyAnswersNull) {
  ASSERT_TRUE(save_login(app, "sealed for this identifier").has_value());
  const std::string sealed = content_of(path);
  ConfigFolder other = app;
  other.app_identifier += ".other";
  // This save gives the second identifier a folder and a key of its own, so the load below meets
  // the wrong key, not a missing one.
  ASSERT_TRUE(save_login(other, "makes the other key").has_value());
  const auto other_path = saved_login_path(other);
  ASSERT_TRUE(other_path.has_value());
  write_raw(*other_path, sealed);
  const auto loaded = load_login(other);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, std::nullopt);
}

// Run in a keyring the test locks first (its own wrapper run).
TEST(SavedLoginLockedKeyringTest, SaveFailsAndTheOldFileStays) {
  ASSERT_TRUE(os::testing::secret_service_mode_is("keyring"));
  const ConfigFolder app = app_for_this_test();
  // The save must come before the lock: it makes the key and the sealed file that the rest of the
  // test depends on.
  ASSERT_TRUE(save_login(app, "saved before the lock").has_value());
  const auto path = saved_login_path(app);
  ASSERT_TRUE(path.has_value());
  const std::string before = content_of(*path);
  ASSERT_TRUE(os::testing::lock_default_keyring());

  const auto saved = save_login(app, "after the lock");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), "не записать сохранёнку: the default keyring is locked");
  // The raw bytes are compared because the locked keyring no longer lets the file be opened
  // through load_login.
  EXPECT_EQ(content_of(*path), before);
  // The sealed file cannot be opened now: no login, and no failure either.
  const auto loaded = load_login(app);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, std::nullopt);
}

TEST(SavedLoginNoSecretServiceTest, SaveFailsAndWritesNothing) {
  ASSERT_TRUE(os::testing::secret_service_mode_is("none"));
  const ConfigFolder app = app_for_this_test();
  const auto path = saved_login_path(app);
  ASSERT_TRUE(path.has_value()) << path.error().display();
  ASSERT_EQ(*path, expected_folder(app) / "saved_login.json");

  const auto saved = save_login(app, R"({"password":"never-in-the-clear"})");
  ASSERT_FALSE(saved.has_value());
  // Only the fixed beginning is compared, since the rest is the detail of the connection failure;
  // the size check then asks that some detail is there.
  const std::string prefix = "не записать сохранёнку: no Secret Service is reachable: ";
  EXPECT_EQ(saved.error().display().substr(0, prefix.size()), prefix) << saved.error().display();
  EXPECT_GT(saved.error().display().size(), prefix.size());
  // The folder exists but must be empty: neither the login in the clear nor a temporary file may
  // be left behind.
  EXPECT_EQ(names_in(path->parent_path()), std::vector<std::string>{});

  // A file in the clear is still read, and a failed save leaves it as it was.
  const std::string clear = R"({"password":"old"})";
  write_raw(*path, clear);
  EXPECT_EQ(load_login(app).value_or(std::nullopt), std::optional<std::string>(clear));
  EXPECT_FALSE(save_login(app, R"({"password":"new"})").has_value());
  EXPECT_EQ(content_of(*path), clear);
  EXPECT_EQ(names_in(path->parent_path()), std::vector<std::string>{"saved_login.json"});
  // Deleting needs no key, so it works without the Secret Service.
  EXPECT_TRUE(clear_login(app).has_value());
  EXPECT_EQ(names_in(path->parent_path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvenna::shell
