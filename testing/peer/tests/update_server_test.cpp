// The update server's answers by request, without a connection: what it serves, what it refuses,
// and that nothing outside its folder is reachable.
#include "korvenna/peer/update_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "korvenna/peer/gost.hpp"
#include "korvenna/peer/handshake.hpp"

namespace korvenna::peer {
namespace {

// Gives each test a new folder tree and a new signing key. The served folder sits one level below
// the root, so a single ".." that got through would reach outside.txt beside it.
class UpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    // The removal that follows clears what an aborted run with the same id left behind.
    root_ = std::filesystem::temp_directory_path() / ("peer-updates-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "served" / "sub");
    std::filesystem::create_directories(root_ / "served" / "update");
    // Each stream is a temporary, so its file is flushed and closed when the statement ends,
    // before a server reads it.
    std::ofstream(root_ / "served" / "update" / "version-linux.txt") << "0.1.13\n";
    std::ofstream(root_ / "served" / "a.txt") << "abc";
    std::ofstream(root_ / "served" / "sub" / "b.txt") << "b";
    std::ofstream(root_ / "outside.txt") << "secret";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  StaticKey key_ = generate_static_key(gost::system_random());
};

TEST_F(UpdateServerTest, ServesFilesOfItsFolderOnly) {
  UpdateServer server(UpdateServerConfig{root_ / "served"});
  // Stops just before the length, so each case adds its own number, the remaining header and the
  // body.
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: ";
  const std::string not_found = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const auto get = [](std::string_view path) { return "GET " + std::string(path) + " HTTP/1.0\r\n\r\n"; };
  // An existing file outside the folder, by its absolute path.
  const std::string outside = (root_ / "outside.txt").string();
  struct Case {
    std::string head;
    std::string response;
  };
  // Whole answers are compared, so an extra or reordered header fails too. A path that is not
  // served gives 404, while another method or a request line without a version gives 400. The name
  // /b.txt.sig gives 404 because b.txt exists only under sub, and the HTTP/1.1 request is still
  // answered as HTTP/1.0.
  const Case cases[] = {
      {"GET /a.txt HTTP/1.0\r\n\r\n", ok + "3\r\nConnection: close\r\n\r\nabc"},
      {"GET /sub/b.txt HTTP/1.1\r\nHost: x\r\n\r\n", ok + "1\r\nConnection: close\r\n\r\nb"},
      {get("/update/version-linux.txt"), ok + "7\r\nConnection: close\r\n\r\n0.1.13\n"},
      // A doubled slash, an encoded "..", an empty or a "." name: none is a plain path.
      {get("//etc/passwd"), not_found},
      {get("/" + outside), not_found},
      {get("/../x"), not_found},
      {get("/%2e%2e/outside.txt"), not_found},
      {get("/sub/%2E%2E/%2e%2e/outside.txt"), not_found},
      {get("/sub%2fb.txt"), not_found},
      {get("/sub//b.txt"), not_found},
      {get("/sub/./b.txt"), not_found},
      {get("/sub\\..\\..\\outside.txt"), not_found},
      {get("/"), not_found},
      {get("/sub/"), not_found},
      {"GET /../outside.txt HTTP/1.0\r\n\r\n",
       "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"GET /sub/../a.txt HTTP/1.0\r\n\r\n",
       "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"GET a.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"GET /sub HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"GET /b.txt.sig HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"POST /a.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"GET /a.txt\r\n\r\n", "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const HttpReply reply = server.respond(c.head, key_);
    EXPECT_EQ(reply.bytes, c.response) << c.head;
    EXPECT_EQ(reply.end, HttpReply::End::CloseNotify);
  }
  // Three requests name /a.txt, but the POST and the one without a version are expected not to
  // count. Refused paths do count, each under its spelling in the request, so the percent-encoded
  // variants do not add to the second figure.
  EXPECT_EQ(server.connections("/a.txt"), 1u);
  EXPECT_EQ(server.connections("/../outside.txt"), 1u);
}

TEST_F(UpdateServerTest, SignsAFileThatHasNoSignatureOfItsOwn) {
  UpdateServer server(UpdateServerConfig{root_ / "served"});
  const HttpReply reply = server.respond("GET /a.txt.sig HTTP/1.0\r\n\r\n", key_);
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 64\r\n"
      "Connection: close\r\n\r\n";
  // Checked first, so that the substring below covers a complete head. The 64 signature bytes are
  // checked for their number only, not against the key.
  ASSERT_EQ(reply.bytes.size(), head.size() + 64);
  EXPECT_EQ(reply.bytes.substr(0, head.size()), head);
  // A signature file of its own wins.
  std::ofstream(root_ / "served" / "a.txt.sig") << "given";
  // The same server is asked again after the file appears, so an answer remembered from the first
  // request would fail. The blank line in the expected ending shows that "given" is the entire
  // body.
  EXPECT_TRUE(server.respond("GET /a.txt.sig HTTP/1.0\r\n\r\n", key_).bytes.ends_with("\r\n\r\ngiven"));
}

TEST_F(UpdateServerTest, FaultsShapeTheAnswer) {
  // The 7 milliseconds are expected back only in the Drip case; the other cases expect a drip of
  // zero.
  UpdateServer server(UpdateServerConfig{root_ / "served", HttpFault::None, std::chrono::milliseconds(7)});
  struct Case {
    HttpFault fault;
    std::string bytes;
    HttpReply::End end;
    std::chrono::milliseconds drip;
  };
  const std::string tail = "Content-Type: application/octet-stream";
  // All cases ask for the same existing 3-byte file, so the differences come from the fault alone.
  // ShortLength announces 1 byte but still carries all 3, and NoCloseNotify changes only how the
  // connection ends, not the bytes.
  const Case cases[] = {
      {HttpFault::NotFound,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       HttpReply::End::CloseNotify,
       {}},
      {HttpFault::NoReason,
       "HTTP/1.0 200\r\n" + tail + "\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
       HttpReply::End::CloseNotify,
       {}},
      {HttpFault::LfOnly,
       "HTTP/1.0 200 OK\n" + tail + "\nContent-Length: 3\nConnection: close\n\nabc",
       HttpReply::End::CloseNotify,
       {}},
      {HttpFault::NoLf, "HTTP/1.0 200 OK abc", HttpReply::End::CloseNotify, {}},
      {HttpFault::ShortLength,
       "HTTP/1.0 200 OK\r\n" + tail + "\r\nContent-Length: 1\r\nConnection: close\r\n\r\nabc",
       HttpReply::End::CloseNotify,
       {}},
      {HttpFault::NoCloseNotify,
       "HTTP/1.0 200 OK\r\n" + tail + "\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
       HttpReply::End::TcpClose,
       {}},
      {HttpFault::Silence, "", HttpReply::End::Silence, {}},
      {HttpFault::Drip, "HTTP/1.0 200 OK\r\n" + tail + "\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
       HttpReply::End::CloseNotify, std::chrono::milliseconds(7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(http_fault_name(c.fault)));
    // One server goes through the faults in turn, so a case would also fail if the fault before it
    // left something behind.
    server.set_fault(c.fault);
    const HttpReply reply = server.respond("GET /a.txt HTTP/1.0\r\n\r\n", key_);
    EXPECT_EQ(reply.bytes, c.bytes);
    EXPECT_EQ(reply.end, c.end);
    EXPECT_EQ(reply.drip, c.drip);
    // Turns the name back into its fault, so both lookups must agree for each fault in the table.
    EXPECT_EQ(http_fault_from_name(http_fault_name(c.fault)), c.fault);
  }
}

}  // namespace
}  // namespace korvenna::peer
