#include "korvenna/desktop/web_sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace korvenna::desktop {
namespace {

// A stand-in for bubblewrap that refuses as it does where user namespaces are off.
std::string refusing_bwrap() {
  char folder[] = "/tmp/korvenna-sandbox-XXXXXX";
  if (!::mkdtemp(folder)) return {};
  std::string path = folder;
  path.append("/bwrap");
  std::ofstream(path) << "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n";
  ::chmod(path.c_str(), 0700);
  return path;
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
  ::unlink(refusing.c_str());
  ::rmdir(refusing.substr(0, refusing.rfind('/')).c_str());
}

}  // namespace
}  // namespace korvenna::desktop
