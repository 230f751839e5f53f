#include "korvenna/desktop/web_sandbox.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace korvenna::desktop {
namespace {

// A stand-in for bubblewrap: a shell script in a folder of its own.
std::string stand_in(const std::string& script) {
  char folder[] = "/tmp/korvenna-sandbox-XXXXXX";
  if (!::mkdtemp(folder)) return {};
  std::string path = folder;
  path.append("/bwrap");
  std::ofstream(path) << "#!/bin/sh\n" << script;
  ::chmod(path.c_str(), 0700);
  return path;
}

void remove_stand_in(const std::string& path) {
  const std::string folder = path.substr(0, path.rfind('/'));
  ::unlink(path.c_str());
  ::unlink((folder + "/pid").c_str());
  ::rmdir(folder.c_str());
}

// One that refuses as bubblewrap does where user namespaces are off.
std::string refusing_bwrap() {
  return stand_in("echo 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
}

// Where the sandbox cannot start the program must start without it, so each case is a reason for
// the console line (or none, where a bubblewrap runs).
TEST(WebSandbox, AReasonForEachWayItCannotStart) {
  const std::string refusing = refusing_bwrap();
  ASSERT_FALSE(refusing.empty());
  const struct {
    const char* what;
    SandboxTools tools;
    std::optional<std::string> reason;
  } cases[] = {
      {"no bubblewrap", {"/nonexistent/bwrap", "/bin/true"}, "нет /nonexistent/bwrap"},
      {"a folder for bubblewrap", {"/tmp", "/bin/true"}, "нет /tmp"},
      {"no D-Bus proxy", {"/bin/true", "/nonexistent/xdg-dbus-proxy"}, "нет /nonexistent/xdg-dbus-proxy"},
      {"no namespaces",
       {refusing, "/bin/true"},
       refusing + " не создаёт пространства имён: bwrap: No permissions to create new namespace"},
      {"failing silently", {"/bin/false", "/bin/true"}, "/bin/false не создаёт пространства имён"},
      {"a bubblewrap that runs", {"/bin/true", "/bin/true"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sandbox_unavailable(c.tools), c.reason) << c.what;
  remove_stand_in(refusing);
}

// Only bubblewrap's own exit code 0 within the bound counts: a failed wait is no exit code 0, and
// a bubblewrap that has not ended by the bound is given up and ended. The cases that end do so at
// once (the bound only bounds them); the hanging one is given 300 ms, and writes its process id
// so that the test ends it itself should the probe have left it running.
TEST(WebSandbox, OnlyAnExitCodeZeroWithinTheBoundCounts) {
  using namespace std::chrono_literals;
  const std::string hanging = stand_in("echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 600\n");
  ASSERT_FALSE(hanging.empty());
  const struct {
    const char* what;
    std::string bwrap;
    std::chrono::milliseconds bound;
    bool ignore_children;  // SIGCHLD ignored: the system reaps the child, which cannot be waited for
    std::optional<std::string> reason;
  } cases[] = {
      {"exit code 0", "/bin/true", sandbox_probe_bound, false, std::nullopt},
      {"exit code 1", "/bin/false", sandbox_probe_bound, false, "/bin/false не создаёт пространства имён"},
      {"not waitable", "/bin/true", sandbox_probe_bound, true,
       std::string("нельзя дождаться завершения /bin/true: ") + g_strerror(ECHILD)},
      {"not ended within the bound", hanging, 300ms, false, hanging + " не завершился за 300 мс"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct sigaction before {};
    if (c.ignore_children) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    }
    SandboxProbe probe({c.bwrap, "/bin/true"}, c.bound);
    EXPECT_EQ(probe.result(), c.reason);
    if (c.ignore_children) ::sigaction(SIGCHLD, &before, nullptr);
    if (c.bwrap == hanging) {
      // Its id is there unless the probe ended it before its first line ran.
      pid_t pid = 0;
      if (std::ifstream(hanging.substr(0, hanging.rfind('/')) + "/pid") >> pid; pid > 0 && ::kill(pid, 0) == 0) {
        ADD_FAILURE() << "the probe left the hanging bubblewrap running; the test ends it";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    // Whatever the end, nothing of the probe is left: no child of this process runs or waits.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
  remove_stand_in(hanging);
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A user started with folders of their own that are not there yet (a second user's window beside
// the first, a new account) gets them, private; what cannot be made is said and nothing else
// stops; a home folder that is not there cannot be resolved, which WebKit's sandbox needs.
TEST(UserFolders, MissingFoldersAreMadePrivateAndWhatCannotBeIsSaid) {
  char made[] = "/tmp/korvenna-folders-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string root = made;
  const std::string home = root + "/second-user/home";
  const std::string config = root + "/second-user/config";
  const std::string existing = root + "/existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
  const std::string file = root + "/file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(folder_resolves(home));

  const auto lines = make_user_folders({home, config, existing, "", file, file + "/cache"});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[desktop] папка пользователя не создаётся: " + file + ": " + g_strerror(ENOTDIR),
                       "[desktop] папка пользователя не создаётся: " + file + "/cache: " + g_strerror(ENOTDIR),
                   }));
  for (const auto& folder : {home, config, root + "/second-user"}) {
    EXPECT_TRUE(g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) << folder;
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(existing), 0755u) << "an existing folder keeps its mode";
  EXPECT_TRUE(folder_resolves(home));
  EXPECT_TRUE(make_user_folders({home, config}).empty()) << "made once, there the next time";

  for (const auto& folder : {home, config, root + "/second-user", existing}) ::rmdir(folder.c_str());
  ::unlink(file.c_str());
  ::rmdir(root.c_str());
}

}  // namespace
}  // namespace korvenna::desktop
