// The update helper, its log and the clean-up, on real files in a temporary folder. The helper's
// "own binary" is a copy of the update probe (a small program around the same update code), so
// the restart really starts a program, which reports how it was started and runs the clean-up.
#include "korvenna/shell/update_helper.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "korvenna/build_config.hpp"
#include "korvenna/os/files.hpp"
#include "korvenna/os/process.hpp"
#include "korvenna/os/testing/temp_dir.hpp"

namespace korvenna::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using os::OsError;
using os::testing::mode_of;
using os::testing::names_in;
using os::testing::ScopedEnv;
using os::testing::TempDir;

// Reads the bytes unchanged, so that whole programs can be compared as well as texts. A file that
// cannot be opened gives an empty string, not an error, so a caller that needs the file must check
// for that itself.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The mode is set by chmod and not at creation, so the umask does
// not change it.
void write_plain(const fs::path& path, std::string_view text, int mode = 0644) {
  {
    // The inner scope flushes and closes the stream before the mode is set, so a program file
    // written here already has its full content when it becomes executable.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// A missing file gives no lines at all, which lets the waiting loop below poll a report that no
// probe has created yet.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log's messages without their "[<seconds>] " prefix; a line of another form is kept whole,
// marked, so that it shows in the comparison.
std::vector<std::string> log_messages(const fs::path& log) {
  std::vector<std::string> messages;
  for (const auto& line : lines_of(log)) {
    // For "[1765900000] copy" the bracket closes at index 11, which is also the first non-digit
    // from index 1 on, and the message starts at 13. Empty brackets close at index 1 and fail the
    // check, so at least one digit is required.
    const auto close = line.find("] ");
    const bool digits =
        close != std::string::npos && close > 1 && line[0] == '[' && line.find_first_not_of("0123456789", 1) == close;
    messages.push_back(digits ? line.substr(close + 2) : "<bad line> " + line);
  }
  return messages;
}

// The expected texts are made by the same OsError type that the failing calls answer with, so the
// tests fix the error code and not the system's wording.
std::string os_text(int code) {
  return OsError::from_code(code).display();
}

// The report lines of the probe's runs, one entry per run.
std::vector<std::vector<std::string>> probe_runs(const fs::path& report) {
  std::vector<std::vector<std::string>> runs;
  for (const auto& line : lines_of(report)) {
    // A line "run" opens a new entry and is not kept itself. Lines before the first one, such as
    // "hand-over ending", belong to no run and are dropped.
    if (line == "run") {
      runs.emplace_back();
    } else if (!runs.empty()) {
      runs.back().push_back(line);
    }
  }
  return runs;
}

// Waits (bounded, so that a fault fails instead of hanging) until `count` probe runs have
// written their last line (the clean-up report, or for a run without clean-up its descriptor
// count); reaps whatever ended meanwhile.
void await_probe_runs(const fs::path& report, std::size_t count, std::string_view last_line = "cleanup ") {
  // 6000 rounds of 10 ms make the 60 s named in the failure below.
  for (int i = 0; i < 6000; ++i) {
    // With WNOHANG the call answers 0 while children still run and -1 when there are none, and
    // both end the inner loop at once.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::size_t finished = 0;
    for (const auto& line : lines_of(report)) finished += line.starts_with(last_line) ? 1 : 0;
    if (finished >= count) return;
    std::this_thread::sleep_for(10ms);
  }
  // This failure does not end the test: the caller goes on and compares the runs it finds, which
  // then shows how far the restarted program came.
  ADD_FAILURE() << "the restarted program did not report within 60 s";
}

TEST(UpdateArgsTest, EachOptionTakesTheEntryAfterItsFirstOccurrence) {
  using V = std::vector<std::string>;
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    V args;
    O update_from;
    O cleanup_temp;
  };
  // The two options are looked up independently of each other. In {"p", "--update-from",
  // "--cleanup-temp", "/t/x"} the second entry's value is "--cleanup-temp", yet that same entry
  // still counts as an option and yields "/t/x". An empty value differs from no value: "" against
  // nullopt.
  const Case cases[] = {
      {"nothing", {"p"}, std::nullopt, std::nullopt},
      {"no entries at all", {}, std::nullopt, std::nullopt},
      {"helper run", {"p", "--update-from", "/opt/k/korvenna"}, "/opt/k/korvenna", std::nullopt},
      {"last entry: no value", {"p", "x", "--update-from"}, std::nullopt, std::nullopt},
      {"the value whatever it holds", {"p", "--update-from", "--cleanup-temp", "/t/x"}, "--cleanup-temp", "/t/x"},
      {"an empty value", {"p", "--update-from", ""}, "", std::nullopt},
      {"the first occurrence counts", {"p", "--update-from", "a", "--update-from", "b"}, "a", std::nullopt},
      {"the program's own path is an entry", {"--update-from", "/k"}, "/k", std::nullopt},
      {"both options", {"p", "--cleanup-temp", "/t/x", "--update-from", "/k"}, "/k", "/t/x"},
      {"clean-up only", {"p", "--cleanup-temp", "/t/x"}, std::nullopt, "/t/x"},
      {"clean-up as the last entry", {"p", "--update-from", "--cleanup-temp"}, "--cleanup-temp", std::nullopt},
      {"case matters", {"p", "--Update-From", "x", "--CLEANUP-TEMP", "y"}, std::nullopt, std::nullopt},
      {"a whole entry only", {"p", "--update-from=x", "--cleanup-temp=y"}, std::nullopt, std::nullopt},
  };
  // Both lookups run on every row, so each row also shows that one option's presence does not
  // disturb the answer for the other.
  for (const auto& c : cases) {
    EXPECT_EQ(update_helper_target(c.args), c.update_from) << c.what;
    EXPECT_EQ(cleanup_temp_target(c.args), c.cleanup_temp) << c.what;
  }
}

TEST(UpdateLogTest, LinesAppendAcrossRunsInTheirForm) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const fs::path log = dir.path() / "korvenna-update.log";
  // Fixed times make the whole content of the log predictable, down to the prefix.
  const auto at = [](std::int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  };
  append_update_log(log, "helper старт, target=/opt/k/korvenna", at(1765900000));
  append_update_log(log, "copy OK (1000000 байт, попытка 1)", at(1765900002));
  // A later update's helper appends to the same log.
  append_update_log(log, "helper старт, target=/opt/k/korvenna", at(1765990000) + 999ms);
  // A negative time is written as 0. The entry before it has 999 ms added and still shows
  // 1765990000, so fractions are cut off and not rounded up.
  append_update_log(log, "before 1970", at(-5));
  EXPECT_EQ(content_of(log),
            "[1765900000] helper старт, target=/opt/k/korvenna\n"
            "[1765900002] copy OK (1000000 байт, попытка 1)\n"
            "[1765990000] helper старт, target=/opt/k/korvenna\n"
            "[0] before 1970\n");
  EXPECT_EQ(mode_of(log), 0600);

  // By the system clock: the seconds lie between the readings before and after.
  const fs::path clocked = dir.path() / "clocked.log";
  // Both readings are cut to whole seconds, as the log's own time is, so the comparison below also
  // holds when all three fall into the same second.
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  append_update_log(clocked, "перезапуск target OK");
  const auto after =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string line = content_of(clocked);
  ASSERT_TRUE(line.starts_with("[") && line.ends_with("] перезапуск target OK\n")) << line;
  // The number is parsed from behind the bracket and stoll stops at the closing one. The form of
  // the line has to be asserted first, since stoll throws when it finds no digits.
  const long long seconds = std::stoll(line.substr(1));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST(UpdateLogTest, ALogThatCannotBeWrittenIsSkipped) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The log's folder is not created for it: "missing" must not turn up among the names checked at
  // the end.
  append_update_log(dir.path() / "missing" / "korvenna-update.log", "lost");
  write_plain(dir.path() / "elsewhere", "keep");
  ASSERT_EQ(::symlink((dir.path() / "elsewhere").c_str(), (dir.path() / "korvenna-update.log").c_str()), 0);
  // The link names a writable file, so only a refusal to follow links keeps "keep" unchanged
  // there.
  append_update_log(dir.path() / "korvenna-update.log", "not through a link");
  ::mkdir((dir.path() / "folder.log").c_str(), 0700);
  append_update_log(dir.path() / "folder.log", "not into a folder");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "folder.log", "korvenna-update.log"}));
  EXPECT_EQ(content_of(dir.path() / "elsewhere"), "keep");
}

TEST(UpdateLogTest, TheLogLiesBesideTheTarget) {
  // The target's own file name plays no part, only its folder does: "rel/k" gives
  // "rel/korvenna-update.log". A bare name has no folder, so its log is relative to the working
  // directory.
  EXPECT_EQ(update_log_path("/opt/k/korvenna"), fs::path("/opt/k/korvenna-update.log"));
  EXPECT_EQ(update_log_path("rel/k"), fs::path("rel/korvenna-update.log"));
  EXPECT_EQ(update_log_path("korvenna"), fs::path("korvenna-update.log"));
  EXPECT_EQ(update_log_path("--cleanup-temp"), fs::path("korvenna-update.log"));
}

// A temporary home for one test: the user's runtime folder (the update folder's base), the
// probe's report, and the installed program's folder.
class UpdateFolders : public ::testing::Test {
 protected:
  // The environment entries are members and so are already set when this runs; update_folder()
  // below therefore finds the test's runtime folder and not the user's.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(::mkdir(runtime().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(install().c_str(), 0755), 0);
    auto folder = update_folder();
    ASSERT_TRUE(folder) << folder.error().display();
    update_dir_ = *folder;
    probe_bytes_ = content_of(KORVENNA_UPDATE_PROBE);
    // An unreadable probe would give an empty string, and comparisons against it could then hold
    // for empty copies. The size check stops the test before that.
    ASSERT_GT(probe_bytes_.size(), 1000u);
  }

  fs::path runtime() const { return dir_.path() / "runtime"; }
  fs::path install() const { return dir_.path() / "install"; }
  fs::path report() const { return dir_.path() / "report"; }
  const fs::path& update_dir() const { return update_dir_; }

  // The probe as the downloaded binary in the update folder, as the download leaves it.
  fs::path new_binary() {
    // The checks here are EXPECT because a fatal assertion cannot be used in a function that
    // returns a value. On failure the caller gets an empty path.
    std::vector<std::uint8_t> bytes(probe_bytes_.begin(), probe_bytes_.end());
    auto written = write_update_binary(bytes);
    EXPECT_TRUE(written) << written.error();
    return written ? *written : fs::path();
  }

  // The folder must be declared before the two environment entries, because their initializers use
  // its path. Members are destroyed in reverse, so the entries also go before the folder does.
  TempDir dir_;
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()};
  // Started programs inherit this entry, which is how probes several processes away still write to
  // the same report.
  ScopedEnv report_env_{"KORVENNA_PROBE_REPORT", (dir_.path() / "report").string()};
  fs::path update_dir_;
  std::string probe_bytes_;
};

// What the helper asked of the system: its pauses, whether it waited for its starter; a step of
// the test's own may run at a given pause (counting from 0, the 2-s wait).
struct RecordingSystem {
  // No pause is really slept, so a case with twenty failed attempts takes no longer for its
  // waiting.
  std::vector<std::chrono::milliseconds> pauses;
  int starter_waits = 0;
  // Pause 0 comes before the first copy and pause n follows the n-th failed one. A step at 7
  // therefore runs between attempts 7 and 8.
  std::map<std::size_t, std::function<void()>> at_pause;
  // Has no default: a test must set it before the helper asks for its own path, since calling an
  // empty std::function throws.
  std::function<std::expected<fs::path, OsError>()> own;

  // The functions hold a pointer to this object, so it must stay in place and outlive the system
  // handed out. The own path is looked up at the time of the call, so a later change of the member
  // still takes effect.
  UpdateHelperSystem system() {
    UpdateHelperSystem s;
    s.sleep = [this](std::chrono::milliseconds pause) {
      // The index is taken before the pause is recorded, which is what makes the count start at 0.
      const std::size_t index = pauses.size();
      pauses.push_back(pause);
      if (auto step = at_pause.find(index); step != at_pause.end()) step->second();
    };
    s.wait_for_starter = [this] { ++starter_waits; };
    s.own_executable = [this] { return own(); };
    return s;
  }
};

// One 500 ms pause follows each failed copy, the last one included: 7 failures give 8 pauses, and
// 20 give 21. With 0 only the 2 s wait remains.
std::vector<std::chrono::milliseconds> pauses_of(int failed_copies) {
  std::vector<std::chrono::milliseconds> pauses{2000ms};
  pauses.insert(pauses.end(), static_cast<std::size_t>(failed_copies), 500ms);
  return pauses;
}

using UpdateHelperTest = UpdateFolders;

TEST_F(UpdateHelperTest, CopiesRetriesAndRestartsAsTheLogTells) {
  const std::string ok_size = std::to_string(probe_bytes_.size());
  const std::string is_dir = os_text(EISDIR);
  const std::string busy = os_text(ETXTBSY);
  struct Case {
    const char* what;
    std::function<void(const fs::path& target, RecordingSystem&)> setup;
    // The placeholder is needed because each case gets its own folder, whose path is not known
    // until the loop below creates it.
    std::vector<std::string> log;  // with "<target>" for the target path
    int failed_copies;
    // Says whether the target holds the probe's bytes at the end, which is not the same as a
    // successful copy: in the case where the target is the helper's own file every copy fails and
    // the bytes still match.
    bool replaced;
  };
  const Case cases[] = {
      {"no installed file yet: copied at attempt 1 and restarted",
       [](const fs::path&, RecordingSystem&) {},
       {"helper старт, target=<target>", "copy OK (" + ok_size + " байт, попытка 1)", "перезапуск target OK"},
       0,
       true},
      {"the installed program is replaced",
       [](const fs::path& target, RecordingSystem&) { write_plain(target, "old program", 0750); },
       {"helper старт, target=<target>", "copy OK (" + ok_size + " байт, попытка 1)", "перезапуск target OK"},
       0,
       true},
      {"a target in the way for seven attempts: failures 1 and 5 logged, then OK at 8",
       [](const fs::path& target, RecordingSystem& rec) {
         // A folder at the target's path makes the copy fail with EISDIR. The first failure and
         // each fifth one are logged, so seven failures leave only the lines for 1 and 5.
         fs::create_directories(target / "busy");
         rec.at_pause[7] = [target] { fs::remove_all(target); };
       },
       {"helper старт, target=<target>", "copy попытка 1 FAIL: " + is_dir, "copy попытка 5 FAIL: " + is_dir,
        "copy OK (" + ok_size + " байт, попытка 8)", "перезапуск target OK"},
       7,
       true},
      {"the target becomes free after the 15th attempt",
       [](const fs::path& target, RecordingSystem& rec) {
         fs::create_directories(target / "busy");
         // The folder goes at pause 15, after the 15th failure, so attempt 16 finds the path free.
         // Freed one pause earlier, attempt 15 would succeed and its FAIL line would be absent.
         rec.at_pause[15] = [target] { fs::remove_all(target); };
       },
       {"helper старт, target=<target>", "copy попытка 1 FAIL: " + is_dir, "copy попытка 5 FAIL: " + is_dir,
        "copy попытка 10 FAIL: " + is_dir, "copy попытка 15 FAIL: " + is_dir,
        "copy OK (" + ok_size + " байт, попытка 16)", "перезапуск target OK"},
       15,
       true},
      {"a copy that never succeeds",
       [](const fs::path& target, RecordingSystem&) { fs::create_directories(target / "busy"); },
       {"helper старт, target=<target>", "copy попытка 1 FAIL: " + is_dir, "copy попытка 5 FAIL: " + is_dir,
        "copy попытка 10 FAIL: " + is_dir, "copy попытка 15 FAIL: " + is_dir, "copy попытка 20 FAIL: " + is_dir,
        "ФАТАЛ: copy не удался: " + is_dir, "перезапуск старого target FAIL: " + os_text(EACCES)},
       20,
       false},
      {"the helper's own file is gone: every copy fails, and the old program starts again",
       [](const fs::path& target, RecordingSystem& rec) {
         // Text appended after the end of an ELF program does not keep it from running, but makes
         // its bytes differ from the probe's. The check after the run can thus tell the old
         // program from a replaced one.
         write_plain(target, content_of(KORVENNA_UPDATE_PROBE) + "old build", 0755);
         // No such file exists, so each copy fails with ENOENT. Linux shows the path of a deleted
         // running program with this same ending in /proc/self/exe.
         const fs::path gone = target.parent_path() / "korvenna-new (deleted)";
         rec.own = [gone]() -> std::expected<fs::path, OsError> { return gone; };
       },
       {"helper старт, target=<target>", "copy попытка 1 FAIL: " + os_text(ENOENT),
        "copy попытка 5 FAIL: " + os_text(ENOENT), "copy попытка 10 FAIL: " + os_text(ENOENT),
        "copy попытка 15 FAIL: " + os_text(ENOENT), "copy попытка 20 FAIL: " + os_text(ENOENT),
        "ФАТАЛ: copy не удался: " + os_text(ENOENT), "перезапуск старого target OK"},
       20,
       false},
      {"the target is the helper's own file",
       [](const fs::path& target, RecordingSystem& rec) {
         // The path must be read before the function is replaced two lines below, as it names the
         // file that is copied to the target.
         const fs::path own = rec.own().value();
         fs::copy_file(own, target);
         rec.own = [target]() -> std::expected<fs::path, OsError> { return target; };
       },
       {"helper старт, target=<target>", "copy попытка 1 FAIL: " + busy, "copy попытка 5 FAIL: " + busy,
        "copy попытка 10 FAIL: " + busy, "copy попытка 15 FAIL: " + busy, "copy попытка 20 FAIL: " + busy,
        "ФАТАЛ: copy не удался: " + busy, "перезапуск старого target OK"},
       20,
       true},  // it already holds the helper's bytes
      {"the own binary cannot be found: no copy, and the old program starts again",
       [](const fs::path& target, RecordingSystem& rec) {
         write_plain(target, content_of(KORVENNA_UPDATE_PROBE) + "old build", 0755);
         // Without a source there is nothing to retry: the log goes from the failed lookup
         // straight to the restart, with no copy line and no pause between attempts.
         rec.own = []() -> std::expected<fs::path, OsError> { return std::unexpected(OsError::from_code(ENOENT)); };
       },
       {"helper старт, target=<target>", "current_exe FAIL: " + os_text(ENOENT), "перезапуск старого target OK"},
       -1,  // no copy at all, only the 2-s wait
       false},
      {"copied, but the copy cannot be started",
       [this](const fs::path&, RecordingSystem& rec) {
         // The text is 10 bytes long, which is the size in the expected log. It can be copied but
         // is no program, so the start fails with ENOEXEC, and no start of the old program is
         // logged after it.
         const fs::path text = update_dir() / "not-a-program";
         write_plain(text, "plain text", 0700);
         rec.own = [text]() -> std::expected<fs::path, OsError> { return text; };
       },
       {"helper старт, target=<target>", "copy OK (10 байт, попытка 1)", "перезапуск target FAIL: " + os_text(ENOEXEC)},
       0,
       false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own keeps a case's log and leftover files apart from those of the cases
    // before it.
    const fs::path folder = install() / std::to_string(index++);
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path target = folder / "korvenna";
    const fs::path own = update_dir() / "korvenna-new";
    fs::remove(own);
    // The wait below counts finished runs in the whole report, so lines of an earlier case would
    // end it too soon.
    fs::remove(report());
    // The stream is a temporary and is closed at the end of this statement, before the mode is
    // set.
    std::ofstream(own, std::ios::binary) << probe_bytes_;
    ::chmod(own.c_str(), 0700);
    RecordingSystem rec;
    // Set before the case's setup runs, because a setup may read this path, as the one that copies
    // the helper's file does, or put its own in its place.
    rec.own = [own]() -> std::expected<fs::path, OsError> { return own; };
    c.setup(target, rec);
    const std::vector<std::string> args{"korvenna-new", "--update-from", target.string()};

    // Also true for the cases whose copy or restart fails: the result does not tell whether the
    // update succeeded, the log does.
    EXPECT_TRUE(run_update_helper(args, rec.system()));

    std::vector<std::string> expected_log;
    for (std::string line : c.log) {
      // The 8 is the length of "<target>". The loop variable is a copy, so the table itself stays
      // as written.
      if (auto at = line.find("<target>"); at != std::string::npos) line.replace(at, 8, target.string());
      expected_log.push_back(line);
    }
    EXPECT_EQ(log_messages(folder / "korvenna-update.log"), expected_log);
    // The -1 of the case without any copy becomes 0 here, which leaves just the 2 s wait.
    EXPECT_EQ(rec.pauses, pauses_of(std::max(c.failed_copies, 0)));
    EXPECT_EQ(rec.starter_waits, 1);
    if (c.replaced) {
      EXPECT_EQ(content_of(target), probe_bytes_);
    } else if (fs::is_regular_file(target)) {
      // Only a regular file is read, because in the case whose copy never succeeds the target is
      // still a folder.
      EXPECT_NE(content_of(target), probe_bytes_);
    }
    // The last log line decides which checks follow. Both texts must match whole, so a line ending
    // in FAIL and an error text falls through to the branch that expects no run at all.
    const bool restarted = !expected_log.empty() && expected_log.back() == "перезапуск target OK";
    const bool old_restarted = !expected_log.empty() && expected_log.back() == "перезапуск старого target OK";
    if (restarted) {
      // The wait has to come before the check that the helper's file is gone, since another
      // process removes that file.
      await_probe_runs(report(), 1);
      const auto runs = probe_runs(report());
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0],
                (std::vector<std::string>{"arg " + target.string(), "arg --cleanup-temp", "arg " + own.string(),
                                          "session-leader yes", "stdin /dev/null", "fds 3", "cleanup gone"}));
      EXPECT_FALSE(fs::exists(own));  // the restarted program's clean-up removed the helper's file
    } else if (old_restarted) {
      // The old program as the user would start it, detached; the helper's file stays.
      await_probe_runs(report(), 1, "fds ");
      // This start passes no clean-up argument, so the run has no "cleanup" line and the
      // descriptor count is its last one.
      const auto runs = probe_runs(report());
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0],
                (std::vector<std::string>{"arg " + target.string(), "session-leader yes", "stdin /dev/null", "fds 3"}));
      EXPECT_TRUE(fs::exists(own));
    } else {
      // No report file may exist, as any started probe would have created it.
      EXPECT_FALSE(fs::exists(report()));
    }
    // Nothing but the program and its log is left beside it: no half-made copy.
    std::vector<std::string> expected_names{"korvenna", "korvenna-update.log"};
    if (!fs::exists(target)) expected_names = {"korvenna-update.log"};
    EXPECT_EQ(names_in(folder), expected_names);
  }
}

TEST_F(UpdateHelperTest, ATargetInAMissingFolderGetsNoLogAndTwentyAttempts) {
  const fs::path own = new_binary();
  RecordingSystem rec;
  rec.own = [own]() -> std::expected<fs::path, OsError> { return own; };
  // The folder is not created by the helper, neither for its log nor for the copy: the install
  // folder must still be empty at the end.
  const fs::path target = install() / "missing" / "korvenna";
  EXPECT_TRUE(run_update_helper(std::vector<std::string>{"x", "--update-from", target.string()}, rec.system()));
  EXPECT_EQ(rec.pauses, pauses_of(20));
  EXPECT_EQ(names_in(install()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(own));
}

// The whole road with real processes: the installed program hands over to the new binary and
// ends with 0; the helper, seeing its starter end, replaces the installed program, restarts it
// and ends with 0; the restarted program gets "--cleanup-temp <helper>" and removes the helper's
// file. This test process adopts the orphans, so every exit code can be seen. The helper's own
// pauses are shortened, the old program's 800 ms are not: only the helper's wait for its starter
// keeps it from copying while the old program still runs.
TEST_F(UpdateHelperTest, HandOverReplacesAndRestartsTheInstalledProgram) {
  // Must precede the first start: the helper and the restarted program lose their parents when
  // these end, and would otherwise go to another process where waitpid here cannot see them. The
  // setting stays on for the rest of the test process.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path installed = install() / "korvenna";
  write_plain(installed, probe_bytes_ + "old build", 0755);  // runs like the probe, bytes differ
  const fs::path helper = new_binary();
  ASSERT_FALSE(helper.empty());
  EXPECT_EQ(mode_of(helper), 0700);
  EXPECT_EQ(mode_of(update_dir()), 0700);

  auto old_program = os::spawn_detached(installed, {"--hand-over", helper.string()});
  ASSERT_TRUE(old_program) << old_program.error().display();
  int status = 0;
  // Waits for this one process and not for any child, so that the helper's exit code is not taken
  // here but is left for the loop below.
  ASSERT_EQ(::waitpid(*old_program, &status, 0), *old_program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The helper is the only other child adopted before the restart; every one must end with 0.
  std::vector<int> codes;
  for (int i = 0; i < 6000; ++i) {
    int child_status = 0;
    while (::waitpid(-1, &child_status, WNOHANG) > 0) {
      // A death by signal is kept apart from exit codes, which end at 255: signal 11 would appear
      // as 1011.
      codes.push_back(WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 1000 + WTERMSIG(child_status));
    }
    // If one of the two does not end within the 60 s, the list stays short and the comparison
    // below fails.
    if (codes.size() >= 2) break;  // the helper and the restarted program
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  EXPECT_EQ(log_messages(install() / "korvenna-update.log"),
            (std::vector<std::string>{"helper старт, target=" + installed.string(),
                                      "copy OK (" + std::to_string(probe_bytes_.size()) + " байт, попытка 1)",
                                      "перезапуск target OK"}));
  // The installed file began as the probe with extra text at its end, so equal bytes mean that it
  // was really replaced.
  EXPECT_EQ(content_of(installed), probe_bytes_);
  EXPECT_EQ(mode_of(installed), 0755);
  // The old program's last line comes before the restarted program's first: the helper waited.
  const auto lines = lines_of(report());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "hand-over ending");
  const auto runs = probe_runs(report());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0],
            (std::vector<std::string>{"arg " + installed.string(), "arg --cleanup-temp", "arg " + helper.string(),
                                      "session-leader yes", "stdin /dev/null", "fds 3", "cleanup gone"}));
  // Empty because the restarted program has removed the helper's file; nothing of the handover is
  // left in the update folder either.
  EXPECT_EQ(names_in(update_dir()), std::vector<std::string>{});
}

TEST_F(UpdateHelperTest, TheHandOverFailsWithItsTextWhenTheHelperCannotStart) {
  // The failed start is reported to the caller itself, so the running program learns of it before
  // it would end in favour of a helper that does not exist.
  auto started = start_update_helper(update_dir() / "missing", install() / "korvenna");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "спавн helper'а: " + os_text(ENOENT));
}

// The helper runs before the window toolkit would set the locale: it takes the user's own from
// the environment first, so that the system's texts in its log are in the user's language.
TEST_F(UpdateHelperTest, TheHelperTakesTheLocaleFromTheEnvironment) {
  // Starting from "C" makes the change visible: a helper that left the locale alone would be
  // caught by the comparisons below.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  RecordingSystem rec;
  // The failing lookup ends the run without a copy, as the locale is all that matters here.
  rec.own = []() -> std::expected<fs::path, OsError> { return std::unexpected(OsError::from_code(ENOENT)); };
  {
    ScopedEnv all("LC_ALL", "C.UTF-8");
    EXPECT_TRUE(
        run_update_helper(std::vector<std::string>{"x", "--update-from", (install() / "k").string()}, rec.system()));
  }
  // With a null argument setlocale only answers the current name. The answer is copied into a
  // string at once, because a later setlocale call may overwrite what it points to.
  const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
  const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
  // Reset before the comparisons, so that the tests after this one start from "C" even when one of
  // them fails.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(messages, "C.UTF-8");
  EXPECT_EQ(ctype, "C.UTF-8");
}

using CleanupTest = UpdateFolders;

TEST_F(CleanupTest, DeletesOnlyTheHelpersFileInsideTheUpdateFolder) {
  // The update folder lies two levels below the temporary folder, so from there "../../outside"
  // names this same file.
  const fs::path outside = dir_.path() / "outside";
  struct Case {
    const char* what;
    std::function<std::string(const fs::path& folder)> setup;  // answers the path to clean up
    std::size_t appears_at;                                    // the pause after which the file appears; 0: never
    // The count tells refusal from failure: a pause comes before each attempt, so a file that is
    // there costs 1, one that never appears costs 10, and a path refused outright costs 0.
    std::size_t pauses;
    std::vector<std::string> left_in_folder;
  };
  const Case cases[] = {
      {"the helper's file, at once",
       [](const fs::path& f) {
         write_plain(f / "korvenna-new", "helper", 0700);
         return (f / "korvenna-new").string();
       },
       0,
       1,
       {}},
      {"a file that is there only from the fourth attempt on",
       [](const fs::path& f) { return (f / "korvenna-new").string(); },
       4,
       4,
       {}},
      {"a file that never exists: ten attempts",
       [](const fs::path& f) { return (f / "korvenna-new").string(); },
       0,
       10,
       {}},
      {"a path outside the folder", [&outside](const fs::path&) { return outside.string(); }, 0, 0, {}},
      {"out of the folder by ..",
       [&outside](const fs::path& f) { return (f / ".." / ".." / "outside").string(); },
       0,
       0,
       {}},
      {"the folder itself", [](const fs::path& f) { return f.string(); }, 0, 0, {}},
      {"a relative name",
       [](const fs::path& f) {
         // The file does exist in the update folder, so its survival shows that a bare name is not
         // looked up there.
         write_plain(f / "korvenna-new", "helper", 0700);
         return std::string("korvenna-new");
       },
       0,
       0,
       {"korvenna-new"}},
      {"a link inside the folder: the link goes, what it names stays",
       [&outside](const fs::path& f) {
         // Deleting the link itself is allowed, since it lies inside the folder; the loop checks
         // afterwards that the file it names kept its text.
         fs::create_symlink(outside, f / "link");
         return (f / "link").string();
       },
       0,
       1,
       {}},
      {"a folder that others may enter is not ours to clean",
       [](const fs::path& f) {
         // The same file and path as in the first case; only the folder's mode differs, so the
         // mode alone decides that it stays.
         write_plain(f / "korvenna-new", "helper", 0700);
         ::chmod(f.c_str(), 0755);
         return (f / "korvenna-new").string();
       },
       0,
       0,
       {"korvenna-new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder made anew, which also undoes files and modes left by
    // the case before.
    fs::remove_all(update_dir());
    ASSERT_TRUE(update_folder());
    write_plain(outside, "not ours");
    const std::string path = c.setup(update_dir());
    std::size_t pauses = 0;
    cleanup_temp_retry(path, [&](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, 500ms);
      // The count is raised before it is compared, so its first value is 1 and an appears_at of 0
      // never matches. With 4 the file is written during the fourth pause and the fourth attempt
      // deletes it, which ends the run at 4 pauses.
      if (++pauses == c.appears_at) write_plain(update_dir() / "korvenna-new", "helper", 0700);
    });
    EXPECT_EQ(pauses, c.pauses);
    ::chmod(update_dir().c_str(), 0700);
    EXPECT_EQ(names_in(update_dir()), c.left_in_folder);
    EXPECT_EQ(content_of(outside), "not ours");
  }
}

// The update folder under the runtime folder, else under the cache folder; a link or a folder
// open to others in its place is refused with the system's text.
TEST(UpdateFolderTest, LiesInTheUsersOwnFoldersAndIsPrivate) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string name = std::string(build::app_identifier) + "-update";
  {
    // The runtime folder is named but does not exist, which is enough to fall back to the cache
    // folder. That one does not exist yet either and is created on the way.
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "no-such-folder").string());
    ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
    EXPECT_EQ(update_folder_path(), dir.path() / "cache" / name);
    auto made = update_folder();
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(mode_of(dir.path() / "cache" / name), 0700);
  }
  ASSERT_EQ(::mkdir((dir.path() / "run").c_str(), 0700), 0);
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  EXPECT_EQ(update_folder_path(), dir.path() / "run" / name);

  // The link leads to a folder that is private and was accepted just before, so the refusal is for
  // the link alone. The check of that folder's names shows that nothing was written through it.
  ASSERT_EQ(::symlink((dir.path() / "cache" / name).c_str(), (dir.path() / "run" / name).c_str()), 0);
  auto linked = write_update_binary(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "запись temp: " + os_text(ELOOP));
  EXPECT_EQ(names_in(dir.path() / "cache" / name), std::vector<std::string>{});

  ASSERT_EQ(::unlink((dir.path() / "run" / name).c_str()), 0);
  ASSERT_EQ(::mkdir((dir.path() / "run" / name).c_str(), 0755), 0);
  auto open_folder = write_update_binary(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_FALSE(open_folder);
  EXPECT_EQ(open_folder.error(), "запись temp: " + os_text(EPERM));

  // Only the mode changes, and the folder refused a moment ago is accepted.
  ASSERT_EQ(::chmod((dir.path() / "run" / name).c_str(), 0700), 0);
  // The leftover is longer than the new content and has no execute permission. The result must be
  // exactly "new" with mode 0700, so neither the old bytes nor the old mode may survive.
  write_plain(dir.path() / "run" / name / "korvenna-new", "leftover of an earlier attempt", 0600);
  auto written = write_update_binary(std::vector<std::uint8_t>{'n', 'e', 'w'});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, dir.path() / "run" / name / "korvenna-new");
  EXPECT_EQ(content_of(*written), "new");
  EXPECT_EQ(mode_of(*written), 0700);
}

}  // namespace
}  // namespace korvenna::shell
