/*
 * Runs the file operations on real temporary folders and checks results, error codes, modes,
 * contents and leftover names. Many tests walk a table: a row's setup puts something at the
 * target, the operation runs, and the state afterwards is compared even when an error was
 * expected. Failures that a file system does not give on demand are brought in through functions
 * passed to the detail:: variants. Writers killed in child processes show what an interrupted
 * replacement leaves behind.
 */
#include "korvenna/os/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "korvenna/os/testing/temp_dir.hpp"

namespace korvenna::os {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::names_in;
using testing::TempDir;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The inner block closes the stream first, so the text is written before a mode such as 0400
// applies. chmod ignores the umask and also sets the mode of a file that existed already.
void write_plain(const fs::path& path, std::string_view text, int mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the modes the code asks for visible as they are: with umask 0 a folder made 0777 or a
// file made 0644 would show up as such.
class NoUmask {
 public:
  // umask sets the new mask and returns the old one, which the destructor puts back. The mask
  // belongs to the whole process, so copying is deleted to keep one owner of the restore.
  NoUmask() : old_(::umask(0)) {}
  NoUmask(const NoUmask&) = delete;
  NoUmask& operator=(const NoUmask&) = delete;
  ~NoUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(CreateDirAllTest, MakesPrivateFoldersAndAcceptsExistingOnes) {
  NoUmask no_umask;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    const char* target;
    int error;  // 0 for success
    // Folders that must be 0700 afterwards, whether just made or reached through a link.
    std::vector<const char*> private_folders;
    // Exact modes of things that were there before the call and must not be changed by it.
    std::vector<std::pair<const char*, int>> other_modes;
  };
  // Intermediate levels count too: "a/b/app" must leave "a", "a/b" and "a/b/app" at 0700. An
  // existing 0755 folder keeps its mode while the new one below it is private. A file at the last
  // level gives EEXIST, and a file higher up gives ENOTDIR.
  const Case cases[] = {
      {"one new level", [](const fs::path&) {}, "app", 0, {"app"}, {}},
      {"three new levels", [](const fs::path&) {}, "a/b/app", 0, {"a", "a/b", "a/b/app"}, {}},
      {"trailing slash", [](const fs::path&) {}, "a/app/", 0, {"a", "a/app"}, {}},
      {"existing folder keeps its mode",
       [](const fs::path& root) { ::mkdir((root / "app").c_str(), 0755); },
       "app",
       0,
       {},
       {{"app", 0755}}},
      {"new folder under an existing one",
       [](const fs::path& root) { ::mkdir((root / "cfg").c_str(), 0755); },
       "cfg/app",
       0,
       {"cfg/app"},
       {{"cfg", 0755}}},
      {"symbolic link to a folder",
       [](const fs::path& root) {
         ::mkdir((root / "real").c_str(), 0700);
         ::symlink("real", (root / "app").c_str());
       },
       "app",
       0,
       {"real"},
       {}},
      {"file in place of the folder",
       [](const fs::path& root) { write_plain(root / "app", "keep"); },
       "app",
       EEXIST,
       {},
       {{"app", 0644}}},
      {"file in place of a parent",
       [](const fs::path& root) { write_plain(root / "cfg", "keep"); },
       "cfg/app",
       ENOTDIR,
       {},
       {{"cfg", 0644}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, so one case cannot leave anything for the next.
    TempDir root;
    ASSERT_TRUE(root.ok());
    c.setup(root.path());
    const auto made = create_dir_all(root.path() / c.target);
    if (c.error == 0) {
      ASSERT_TRUE(made.has_value()) << made.error().display();
      // is_directory follows links, so the row with a link to a folder passes as well.
      EXPECT_TRUE(fs::is_directory(root.path() / c.target));
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error().code, c.error) << made.error().display();
    }
    for (const char* folder : c.private_folders) {
      EXPECT_EQ(mode_of(root.path() / folder), 0700) << folder;
    }
    // Runs after failures too: a file in the way must still have its 0644.
    for (const auto& [path, mode] : c.other_modes) {
      EXPECT_EQ(mode_of(root.path() / path), mode) << path;
    }
  }
}

// An empty path names nothing, so it must fail with ENOENT rather than count as a folder that
// exists already.
TEST(CreateDirAllTest, EmptyPathFails) {
  const auto made = create_dir_all(fs::path());
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().code, ENOENT);
}

TEST(ReadFileTest, ReadsRegularFilesAndRefusesEverythingElse) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    // The limit is inclusive: with 5, "12345" is read whole and "123456" gives EFBIG instead of
    // its first five bytes.
    std::size_t max_bytes;
    int error;
    std::string content;
  };
  // The length is given because the first byte is zero, and a plain C string would end there.
  const std::string binary("\x00\xff\x10 \xd0\xbf", 6);
  // Things that are not regular files have their own codes: EISDIR for a folder, EINVAL for a
  // FIFO. The last row has limit and size both at 100000, so it also tests the inclusive limit on
  // a longer file.
  const Case cases[] = {
      {"text", [](const fs::path& p) { write_plain(p, "привет"); }, 1024, 0, "привет"},
      {"binary bytes", [&](const fs::path& p) { write_plain(p, binary); }, 1024, 0, binary},
      {"empty file", [](const fs::path& p) { write_plain(p, ""); }, 1024, 0, ""},
      {"exactly the limit", [](const fs::path& p) { write_plain(p, "12345"); }, 5, 0, "12345"},
      {"one byte over the limit", [](const fs::path& p) { write_plain(p, "123456"); }, 5, EFBIG, ""},
      {"missing", [](const fs::path&) {}, 1024, ENOENT, ""},
      {"folder", [](const fs::path& p) { ::mkdir(p.c_str(), 0700); }, 1024, EISDIR, ""},
      // A FIFO with no writer would block a plain open forever.
      {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, 1024, EINVAL, ""},
      {"longer file read in many chunks", [](const fs::path& p) { write_plain(p, std::string(100000, 'z')); }, 100000,
       0, std::string(100000, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_TRUE(root.ok());
    const fs::path path = root.path() / "file";
    c.setup(path);
    const auto read = read_file(path, c.max_bytes);
    if (c.error == 0) {
      ASSERT_TRUE(read.has_value()) << read.error().display();
      // Both sides carry their length, so a zero byte inside the content does not end the
      // comparison early.
      EXPECT_EQ(std::string(read->begin(), read->end()), c.content);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().code, c.error) << read.error().display();
    }
  }
}

TEST(ReplaceFileTest, LeavesTheNewFileWholeOrTheOldOneUntouched) {
  NoUmask no_umask;
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> setup;
    const char* target;
    std::string content;
    int error;
    // What the folder holds afterwards: no temporary file may be among the names.
    std::vector<std::string> names;
    std::string target_content;  // when the target is a file afterwards
    // -1 is what mode_of must give when nothing is at the target, as in the missing folder row.
    int target_mode;
  };
  // A replaced file ends at 0600 even if the old one was 0644. rename needs no write permission on
  // the file it replaces, so the 0400 row pins down a refusal that rename alone would not give. In
  // the last row the empty list of names shows that "nowhere" is not created.
  const Case cases[] = {
      {"new file", [](const fs::path&) {}, "data", "new", 0, {"data"}, "new", 0600},
      {"replaces an existing file and makes it private",
       [](const fs::path& root) { write_plain(root / "data", "old content", 0644); },
       "data",
       "new",
       0,
       {"data"},
       "new",
       0600},
      {"empty content",
       [](const fs::path& root) { write_plain(root / "data", "old"); },
       "data",
       "",
       0,
       {"data"},
       "",
       0600},
      {"folder in place of the file",
       [](const fs::path& root) {
         ::mkdir((root / "data").c_str(), 0700);
         // The folder must have something in it, so that an empty folder being swapped out is not
         // the thing tested.
         write_plain(root / "data" / "inside", "x");
       },
       "data",
       "new",
       EISDIR,
       {"data"},
       "",
       0700},
      {"read-only file is left alone",
       [](const fs::path& root) { write_plain(root / "data", "old", 0400); },
       "data",
       "new",
       EACCES,
       {"data"},
       "old",
       0400},
      {"missing folder", [](const fs::path&) {}, "nowhere/data", "new", ENOENT, {}, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_TRUE(root.ok());
    c.setup(root.path());
    const auto replaced = replace_file(root.path() / c.target, bytes_of(c.content));
    if (c.error == 0) {
      ASSERT_TRUE(replaced.has_value()) << replaced.error().display();
    } else {
      ASSERT_FALSE(replaced.has_value());
      EXPECT_EQ(replaced.error().code, c.error) << replaced.error().display();
    }
    // This list covers the top level only, so "inside" does not appear in the folder row. A
    // temporary file left by a failed replace would show up as an extra name.
    EXPECT_EQ(names_in(root.path()), c.names);
    const fs::path target = root.path() / c.target;
    EXPECT_EQ(mode_of(target), c.target_mode);
    // symlink_status does not follow links and does not throw for a missing file, so the folder
    // and missing folder rows skip the content check.
    if (fs::is_regular_file(fs::symlink_status(target))) {
      EXPECT_EQ(content_of(target), c.target_content);
    }
  }
}

// The replacement takes the place of the link itself. Writing through the link would change
// "elsewhere", which must keep "theirs", and would leave "data" a link.
TEST(ReplaceFileTest, SymbolicLinkTargetKeepsItsContent) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  write_plain(root.path() / "elsewhere", "theirs");
  ASSERT_EQ(::symlink("elsewhere", (root.path() / "data").c_str()), 0);
  ASSERT_TRUE(replace_file(root.path() / "data", bytes_of("mine")).has_value());
  EXPECT_EQ(content_of(root.path() / "elsewhere"), "theirs");
  EXPECT_EQ(content_of(root.path() / "data"), "mine");
  EXPECT_FALSE(fs::is_symlink(root.path() / "data"));
  EXPECT_EQ(mode_of(root.path() / "data"), 0600);
}

// A writer killed at an arbitrary moment must leave the complete old or the complete new
// content under the final name, never a mixture or a cut-off file. The writer is a child process
// that replaces the file over and over, alternating two contents, until it is killed with
// SIGKILL at a different moment in each round.
TEST(ReplaceFileTest, AWriterKilledAtAnyMomentLeavesOneWholeVersion) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  const fs::path target = root.path() / "data";
  // The two versions differ in letter and in size, 262144 bytes against 307200, so a mixture or a
  // cut-off file equals neither.
  const std::vector<std::uint8_t> first(256 * 1024, 'a');
  const std::vector<std::uint8_t> second(300 * 1024, 'b');
  // The target exists before the first round, so even a kill during the first replacement has an
  // old version to leave.
  ASSERT_TRUE(replace_file(target, first).has_value());

  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    // The child sends one byte through this pipe for each pass of its loop, which tells the parent
    // how far it has come.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not leave this block: it loops until it is killed or leaves through _exit.
    // Returning would run the rest of the test and the TempDir destructor in two processes.
    if (child == 0) {
      ::close(ready[0]);
      // Even passes write the second version and odd ones the first, so neighbouring passes always
      // differ.
      for (unsigned i = 0;; ++i) {
        (void)replace_file(target, (i % 2 == 0) ? second : first);
        const char done = 'x';
        if (::write(ready[1], &done, 1) != 1) {
          ::_exit(1);
        }
      }
    }
    ::close(ready[1]);
    // Let the child finish a few replacements, then kill it somewhere inside a later one.
    for (int done = 0; done < 1 + round % 3; ++done) {
      // Rounds 0, 1 and 2 wait for one, two and three marks, then the pattern repeats. The sleep
      // that follows varies as well: round 6 waits 822 microseconds and round 7 only 59, which
      // moves the kill to different points.
      char mark;
      // Blocks until the child has finished a pass. A child that died early closes the pipe, and
      // the read then gives 0 and fails the test.
      ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    }
    ::usleep(static_cast<useconds_t>((round * 137) % 900));
    ::kill(child, SIGKILL);
    // The child is reaped before the file is read, so no writer is still at work during the
    // checks.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);

    // The limit of 1048576 bytes lies above both versions, so EFBIG cannot be the reason for a
    // failure here.
    const auto content = read_file(target, 1 << 20);
    ASSERT_TRUE(content.has_value()) << content.error().display();
    EXPECT_TRUE(*content == first || *content == second) << "a file of " << content->size() << " bytes";
    EXPECT_EQ(mode_of(target), 0600);
  }
}

// Standard error goes to one end of a packet socket pair while this lives: every write(2) arrives
// as a packet of its own, so a line written in pieces shows up as more than one.
class StderrPackets {
 public:
  // If the socket pair cannot be made, saved_ stays -1, ok() is false and standard error is left
  // alone.
  StderrPackets() {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) == 0) {
      // The duplicate must be taken first, because dup2 closes what descriptor 2 referred to.
      saved_ = ::dup(2);
      ::dup2(fds_[1], 2);
    }
  }
  StderrPackets(const StderrPackets&) = delete;
  StderrPackets& operator=(const StderrPackets&) = delete;
  ~StderrPackets() {
    // Does nothing if take() has restored standard error already, but is needed when a test ends
    // before calling it.
    restore();
    if (fds_[0] >= 0) {
      ::close(fds_[0]);
    }
  }
  [[nodiscard]] bool ok() const { return saved_ >= 0; }

  // Puts standard error back and gives what was written, one entry per write.
  std::vector<std::string> take() {
    // Restoring first closes the sending end, so later output goes to the console. Packets already
    // queued can still be read.
    restore();
    std::vector<std::string> packets;
    // A packet longer than this would be cut to 4096 bytes, since a packet socket drops the rest.
    char buffer[4096];
    for (;;) {
      // MSG_DONTWAIT keeps an empty queue from blocking the test: the call then returns 0 or an
      // error, and the loop ends.
      const ssize_t n = ::recv(fds_[0], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) {
        return packets;
      }
      packets.emplace_back(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      // Marks the restore as done. A second call would otherwise close descriptor numbers that may
      // belong to something else by then.
      saved_ = -1;
      ::close(fds_[1]);
    }
  }
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

// This and the two functions below are passed as the folder flush, so its result is chosen by the
// test and no real folder has to fail.
std::expected<void, OsError> flushed(const fs::path&) {
  return {};
}
std::expected<void, OsError> flush_fails(const fs::path&) {
  return std::unexpected(OsError::from_code(EIO));
}
std::expected<void, OsError> folder_cannot_open(const fs::path&) {
  return std::unexpected(OsError::from_code(EACCES));
}

// Once the new file has its name, the replacement has happened: a folder that cannot be flushed
// afterwards is worth a line on the console, not a failed save.
TEST(ReplaceFileTest, AFolderThatCannotBeFlushedAfterTheRenameIsAConsoleLineNotAFailure) {
  struct Case {
    const char* name;
    detail::FolderFlush flush;
    int error;  // the flush's; 0 when it succeeds
  };
  const Case cases[] = {
      {"flushed", flushed, 0},
      {"the folder's fsync fails", flush_fails, EIO},
      {"the folder cannot be opened", folder_cannot_open, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_TRUE(root.ok());
    // The line break in the name is deliberate: it checks how the console line shows such a name.
    const fs::path target = root.path() / "da\nta";
    write_plain(target, "old");
    // Made after the setup, so only what the replacement writes is captured.
    StderrPackets console;
    ASSERT_TRUE(console.ok());
    const auto replaced = detail::replace_file(target, bytes_of("new"), c.flush);
    // Taken before the assertions, so standard error is back in place even if one of them ends the
    // test.
    const auto lines = console.take();
    ASSERT_TRUE(replaced.has_value()) << replaced.error().display();
    EXPECT_EQ(content_of(target), "new");
    EXPECT_EQ(names_in(root.path()), std::vector<std::string>{"da\nta"});
    if (c.error == 0) {
      // The message after << is evaluated only when the check fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      // The line break of the file name must not break the line.
      const std::string shown = (root.path() / "da ta").string();
      // Comparing with a list of one entry also demands that the line arrives in a single write.
      EXPECT_EQ(lines, std::vector<std::string>{"[os] replaced " + shown + ", but its folder cannot be flushed: " +
                                                OsError::from_code(c.error).display() + "\n"});
    }
  }
}

// Uses the real flush. A regular file must give ENOTDIR, although fsync itself would accept one,
// so the refusal has to come from how the path is opened.
TEST(ReplaceFileTest, TheFolderFlushOpensAndFlushesFoldersOnly) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  write_plain(root.path() / "file", "x");
  EXPECT_TRUE(detail::flush_folder(root.path()).has_value());
  const auto missing = detail::flush_folder(root.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
  const auto file = detail::flush_folder(root.path() / "file");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code, ENOTDIR);
}

TEST(RemoveFileTest, RemovesFilesOnly) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> setup;
    int error;
    std::vector<std::string> names;  // left in the folder
  };
  // The link row shows that the name itself is removed: "data" goes and "target" stays. The folder
  // row expects EISDIR and the folder still in place.
  const Case cases[] = {
      {"file", [](const fs::path& root) { write_plain(root / "data", "x"); }, 0, {}},
      {"missing", [](const fs::path&) {}, ENOENT, {}},
      {"folder", [](const fs::path& root) { ::mkdir((root / "data").c_str(), 0700); }, EISDIR, {"data"}},
      {"symbolic link goes, its target stays",
       [](const fs::path& root) {
         write_plain(root / "target", "x");
         ::symlink("target", (root / "data").c_str());
       },
       0,
       {"target"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_TRUE(root.ok());
    c.setup(root.path());
    const auto removed = remove_file(root.path() / "data");
    if (c.error == 0) {
      EXPECT_TRUE(removed.has_value()) << removed.error().display();
    } else {
      ASSERT_FALSE(removed.has_value());
      EXPECT_EQ(removed.error().code, c.error) << removed.error().display();
    }
    // Compared after failures too, so a refused removal must leave the folder's contents as they
    // were.
    EXPECT_EQ(names_in(root.path()), c.names);
  }
}

TEST(EmptyFileTest, CutsRegularFilesOnly) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> setup;
    int error;  // 0 for success
    std::vector<std::string> names;
  };
  // Emptying keeps the name, unlike removing. ELOOP is what an open with O_NOFOLLOW gives for a
  // link, and ENXIO what a non-blocking open for writing gives for a FIFO nobody reads, so neither
  // row may hang or reach another file.
  const Case cases[] = {
      {"file", [](const fs::path& root) { write_plain(root / "data", "{\"password\":\"x\"}"); }, 0, {"data"}},
      {"missing", [](const fs::path&) {}, ENOENT, {}},
      {"folder", [](const fs::path& root) { ::mkdir((root / "data").c_str(), 0700); }, EISDIR, {"data"}},
      {"symbolic link, its target untouched",
       [](const fs::path& root) {
         write_plain(root / "target", "x");
         ::symlink("target", (root / "data").c_str());
       },
       ELOOP,
       {"data", "target"}},
      {"FIFO without a reader", [](const fs::path& root) { ::mkfifo((root / "data").c_str(), 0600); }, ENXIO, {"data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_TRUE(root.ok());
    c.setup(root.path());
    const auto emptied = empty_file(root.path() / "data");
    if (c.error == 0) {
      ASSERT_TRUE(emptied.has_value()) << emptied.error().display();
      EXPECT_EQ(fs::file_size(root.path() / "data"), 0u);
    } else {
      ASSERT_FALSE(emptied.has_value());
      EXPECT_EQ(emptied.error().code, c.error) << emptied.error().display();
    }
    EXPECT_EQ(names_in(root.path()), c.names);
    // Only the link row makes a "target". Its single byte must survive, which shows the link was
    // not followed.
    if (fs::exists(root.path() / "target")) {
      EXPECT_EQ(fs::file_size(root.path() / "target"), 1u);
    }
  }
}

TEST(EnsurePrivateDirTest, CreatesPrivateFoldersAndRefusesWhatOthersCouldReach) {
  NoUmask no_umask;
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const fs::path& root = dir.path();
  ::mkdir((root / "elsewhere").c_str(), 0700);
  struct Case {
    const char* name;
    std::function<bool(const fs::path& target)> setup;  // false: cannot be set up here (skipped)
    int error;                                          // 0 for success
    int mode_after;
  };
  // A folder that is too open is refused and not repaired: 0750 stays 0750. The link row expects
  // 0777, the mode of the link itself on Linux, so mode_of must not follow it to the 0700 folder
  // behind.
  const Case cases[] = {
      {"missing: made 0700", [](const fs::path&) { return true; }, 0, 0700},
      {"missing with a missing parent", [](const fs::path&) { return true; }, 0, 0700},
      {"ours and 0700 already", [](const fs::path& t) { return ::mkdir(t.c_str(), 0700) == 0; }, 0, 0700},
      {"open to the group", [](const fs::path& t) { return ::mkdir(t.c_str(), 0750) == 0; }, EPERM, 0750},
      {"open to everyone", [](const fs::path& t) { return ::mkdir(t.c_str(), 0777) == 0; }, EPERM, 0777},
      {"a link to a private folder",
       [&root](const fs::path& t) { return ::symlink((root / "elsewhere").c_str(), t.c_str()) == 0; }, ELOOP, 0777},
      {"a file", [](const fs::path& t) { return ::close(::open(t.c_str(), O_CREAT | O_WRONLY, 0600)) == 0; }, ENOTDIR,
       0600},
      {"another user's",
       [](const fs::path& t) {
         // Only the superuser can give a folder away; elsewhere the case cannot be made.
         return ::mkdir(t.c_str(), 0700) == 0 && ::chown(t.c_str(), 65534, 65534) == 0;
       },
       EPERM, 0700},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Index 1 is the row with the missing parent, so its target lies one level deeper. The number
    // depends on the order of the table: a row added above it would shift this choice.
    const fs::path target = index == 1 ? root / "parent" / "update" : root / ("case" + std::to_string(index));
    // Counted up before the skip below, so the numbers stay in step with the rows.
    ++index;
    if (!c.setup(target)) {
      std::cout << "[ skipped  ] " << c.name << ": cannot be set up by this user\n";
      // Reported and passed over, not failed: an ordinary user cannot give a folder to somebody
      // else.
      continue;
    }
    auto made = ensure_private_dir(target);
    if (c.error == 0) {
      EXPECT_TRUE(made) << c.name << ": " << made.error().display();
    } else {
      ASSERT_FALSE(made) << c.name;
      EXPECT_EQ(made.error().code, c.error) << c.name << ": " << made.error().display();
    }
    EXPECT_EQ(mode_of(target), c.mode_after) << c.name;  // nothing of what is there is changed
  }
  // The folder behind the link must not have been touched by the refused call.
  EXPECT_EQ(mode_of(root / "elsewhere"), 0700);
}

// The file must be new: a name that is taken, be it by a file or by a link, is refused with EEXIST
// and what is there stays as it was.
TEST(WriteNewFileTest, WritesOnlyAFileItCreatesItself) {
  NoUmask no_umask;
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const fs::path fresh = dir.path() / "new";
  // The mode comes from the caller here, unlike the fixed 0600 expected of replace_file.
  ASSERT_TRUE(write_new_file(fresh, bytes_of("program"), 0700));
  EXPECT_EQ(content_of(fresh), "program");
  EXPECT_EQ(mode_of(fresh), 0700);

  write_plain(dir.path() / "victim", "keep", 0644);
  ASSERT_EQ(::symlink((dir.path() / "victim").c_str(), (dir.path() / "link").c_str()), 0);
  // "new" exists from the first half of the test, and "link" leads to an existing file. Following
  // the link would overwrite "victim", so its content and mode are checked below.
  for (const char* name : {"new", "link"}) {
    auto again = write_new_file(dir.path() / name, bytes_of("other"), 0700);
    ASSERT_FALSE(again) << name;
    EXPECT_EQ(again.error().code, EEXIST) << name;
  }
  EXPECT_EQ(content_of(fresh), "program");
  EXPECT_EQ(content_of(dir.path() / "victim"), "keep");
  EXPECT_EQ(mode_of(dir.path() / "victim"), 0644);
}

TEST(ReplaceWithCopyTest, CopiesAtomicallyWithTheTargetsMode) {
  NoUmask no_umask;
  struct Case {
    const char* name;
    std::function<void(const fs::path& target)> setup;
    int error;          // 0 for success
    int mode_after;     // of the target
    std::string after;  // the target's content afterwards ("" for a folder)
  };
  // The source is 0700, but its mode is not copied: a new target gets 0755 and an existing one
  // keeps its own, so 0750 stays 0750. The set-user bit is dropped, which turns 04755 into 0755.
  // The folder row ends at 0777 because the umask is 0 when the setup makes it.
  const Case cases[] = {
      {"no target yet", [](const fs::path&) {}, 0, 0755, "new program"},
      {"existing target keeps its mode", [](const fs::path& t) { write_plain(t, "old program", 0750); }, 0, 0750,
       "new program"},
      {"set-user bit not carried over", [](const fs::path& t) { write_plain(t, "old program", 04755); }, 0, 0755,
       "new program"},
      {"a folder in the way", [](const fs::path& t) { fs::create_directories(t / "inside"); }, EISDIR, 0777, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const fs::path source = dir.path() / "source";
    write_plain(source, "new program", 0700);
    const fs::path target = dir.path() / "installed";
    c.setup(target);
    auto copied = replace_with_copy(source, target);
    if (c.error == 0) {
      ASSERT_TRUE(copied) << c.name << ": " << copied.error().display();
      // The result is the number of bytes copied: "new program" has 11.
      EXPECT_EQ(*copied, 11u) << c.name;
      EXPECT_EQ(content_of(target), c.after) << c.name;
    } else {
      ASSERT_FALSE(copied) << c.name;
      EXPECT_EQ(copied.error().code, c.error) << c.name;
    }
    EXPECT_EQ(mode_of(target), c.mode_after) << c.name;
    // Two names and no third: the temporary copy must be gone after success and after failure.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"installed", "source"})) << c.name;
  }
}

TEST(ReplaceWithCopyTest, AProgramCannotReplaceItselfOrCopyWhatIsNotAFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const fs::path program = dir.path() / "program";
  write_plain(program, "me", 0755);
  // A hard link is the same file under a second name, so comparing paths would not notice it. The
  // second row needs the files themselves compared.
  ASSERT_EQ(::link(program.c_str(), (dir.path() / "hard").c_str()), 0);
  struct Case {
    const char* name;
    fs::path source;
    fs::path target;
    int error;
  };
  // The rows share one folder, which works because each call must fail and change nothing. "t" is
  // missing from the final list of names, so a refused copy must not leave a target either.
  const Case cases[] = {
      {"the same path", program, program, ETXTBSY},
      {"the same file by another name", program, dir.path() / "hard", ETXTBSY},
      {"a missing source", dir.path() / "missing", dir.path() / "t", ENOENT},
      {"a folder as the source", dir.path(), dir.path() / "t", EISDIR},
      {"a target in a missing folder", program, dir.path() / "no" / "t", ENOENT},
  };
  for (const auto& c : cases) {
    auto copied = replace_with_copy(c.source, c.target);
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(copied.error().code, c.error) << c.name << ": " << copied.error().display();
  }
  // Copying a file onto itself could empty it before it is read, so the content is checked after
  // the refused calls.
  EXPECT_EQ(content_of(program), "me");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"hard", "program"}));
}

// Whatever stops the replace before its rename, the installed program stays whole: a failure
// removes the copy, and a process killed there leaves only the copy's hidden file beside it.
TEST(ReplaceWithCopyTest, AnInterruptedReplaceLeavesTheOldTargetWhole) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const fs::path source = dir.path() / "source";
  // The size differs clearly from that of the old program, so the leftover copy can be recognized
  // by its length at the end.
  write_plain(source, std::string(200000, 'n'), 0700);
  const fs::path target = dir.path() / "installed";
  write_plain(target, "old program", 0755);

  // The function passed in runs once the copy is complete and before the rename. Its error must
  // come back unchanged, and the copy must be removed.
  auto failed = detail::replace_with_copy(source, target, [](const fs::path&) -> std::expected<void, OsError> {
    return std::unexpected(OsError::from_code(EIO));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, EIO);
  EXPECT_EQ(content_of(target), "old program");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"installed", "source"}));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child kills itself at the same point. SIGKILL cannot be caught, so no cleanup runs and the
  // copy stays behind.
  if (child == 0) {
    (void)detail::replace_with_copy(source, target, [](const fs::path&) -> std::expected<void, OsError> {
      ::raise(SIGKILL);
      // Not reached after the signal; it is there to give the lambda its result.
      return {};
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves that the child died at the chosen point: had the function not been called, the child
  // would have ended through _exit(0).
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(content_of(target), "old program");
  const auto names = names_in(dir.path());
  // The third name is the abandoned copy beside "installed" and "source".
  ASSERT_EQ(names.size(), 3u);
  // The names are expected in sorted order, and a dot sorts before letters, so the hidden copy
  // comes first. rfind with position 0 tests for the prefix.
  EXPECT_EQ(names[0].rfind(".installed.", 0), 0u) << names[0];
  EXPECT_EQ(content_of(dir.path() / names[0]).size(), 200000u);  // complete, flushed, never renamed
}

}  // namespace
}  // namespace korvenna::os
