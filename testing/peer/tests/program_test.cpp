// korvenna_peer as a program: its first line, its state folder, its options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_client.hpp"

namespace korvenna::peer {
namespace {

namespace tc = testclient;

// One running copy of the program, with the test's ends of its pipes. A pid of -1 means that the
// start failed, which is why the first test checks for a pid above 0 before it reads. The test
// that receives a Child must reap the pid with wait_exit and close the descriptors itself.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  int in = -1;  // with `input`: the program's standard input
};

// Forks and runs the program with its output and error streams going to pipes. The parent closes
// its copies of the write ends, because a reader sees the end of a stream only when no process
// holds it open for writing. If the exec fails, the child leaves with code 127, so wait_exit
// reports 127.
Child spawn(const std::vector<std::string>& args, bool input = false) {
  int out[2], err[2], in[2] = {-1, -1};
  if (::pipe(out) != 0 || ::pipe(err) != 0 || (input && ::pipe(in) != 0)) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child drops its copy of the write end as well, or its own standard input could never
    // reach an end while it runs.
    if (input) {
      ::dup2(in[0], 0);
      ::close(in[1]);
    }
    ::close(out[0]);
    ::close(err[0]);
    // execv takes pointers to writable characters and a null pointer as the end mark. The strings
    // behind the pointers must stay alive until the call, hence the local copies of the path and
    // of the arguments.
    std::vector<char*> argv;
    std::string exe = KORVENNA_PEER_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (input) ::close(in[0]);
  return {pid, out[0], err[0], in[1]};
}

// Reads until `stop` is found or the stream ends, bounded so a test cannot hang.
std::string read_until(int fd, std::string_view stop) {
  std::string text;
  char buf[4096];
  // An empty `stop` means reading to the end of the stream. It needs its own test, since a search
  // for an empty string succeeds at position 0 and the loop would never run.
  while (stop.empty() || text.find(stop) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The limit of 20 seconds holds for each wait, not for the whole call. On a timeout, an error
    // or the end of the stream, the text gathered so far is returned, so callers must check what
    // they got.
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal maps to 128 plus the signal number. A program that SIGTERM (15) simply kills
  // gives 143, so the tests that expect 0 after SIGTERM prove that it handled the signal and
  // stopped in order.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Finished {
  int code;
  std::string out;
  std::string err;
};

// For starts that end by themselves. Output is read before the wait, because a program that fills
// a pipe nobody reads would block and never exit.
Finished run(const std::vector<std::string>& args) {
  Child c = spawn(args);
  std::string out = read_until(c.out, "");
  std::string err = read_until(c.err, "");
  ::close(c.out);
  ::close(c.err);
  return {wait_exit(c.pid), out, err};
}

// Gives each test a state folder of its own: the process id and the test name in the path keep
// parallel runs apart. The fixture only removes the folder, before and after; a test that needs
// files in it before the start creates it first.
class PeerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::filesystem::temp_directory_path() / ("peer-program-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(state_);
  }
  void TearDown() override { std::filesystem::remove_all(state_); }

  // A missing file gives an empty string rather than an error, so the caller's size check is what
  // catches it.
  std::string public_key_file() const {
    std::ifstream in(state_ / "public_key.hex");
    std::string line;
    std::getline(in, line);
    return line;
  }

  std::filesystem::path state_;
};

TEST_F(PeerProgram, PrintsItsPortFirstAndServesWithTheKeyOfItsStateFolder) {
  Child c = spawn({"--state-dir", state_.string()});
  ASSERT_GT(c.pid, 0);
  std::string first = read_until(c.out, "\n");
  ASSERT_FALSE(first.empty());
  // read_until keeps the newline it stopped at. It is cut off here so that the digits check sees
  // the port alone, and the second check catches a line that was blank.
  first.pop_back();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos) << first;
  const std::string key = public_key_file();
  // The key file is read only after the port line has arrived, so this also requires the file to
  // be in place by the time the program announces its port. 128 hex digits are the 64 bytes of the
  // public key.
  ASSERT_EQ(key.size(), 128u);

  auto client = tc::TestClient::connect(static_cast<std::uint16_t>(std::stoi(first)));
  ASSERT_TRUE(client);
  client->handshake(tc::unhex(key));
  client->send_sealed(0x20, tc::text_bytes("ka"));
  tc::ReadResult pong = client->read_opened();
  ASSERT_TRUE(pong.frame);
  EXPECT_EQ(pong.frame->payload, tc::text_bytes("ka"));

  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(wait_exit(c.pid), 0);
  ::close(c.out);
  ::close(c.err);

  // The second start keeps the key; --print-key prints it alone.
  Finished printed = run({"--state-dir", state_.string(), "--print-key"});
  EXPECT_EQ(printed.code, 0) << printed.err;
  // Full equality shows two things at once: the key is the one the first start used, and no port
  // line or other text is printed with it.
  EXPECT_EQ(printed.out, key + "\n");
}

TEST_F(PeerProgram, FaultSwitchesFromTheCommandLine) {
  Child c = spawn({"--state-dir", state_.string(), "--fault-hello", "bad-magic"});
  std::string first = read_until(c.out, "\n");
  ASSERT_FALSE(first.empty());
  // The newline can stay here, since stoi stops at the first character that is not a digit:
  // "40123\n" gives 40123.
  auto client = tc::TestClient::connect(static_cast<std::uint16_t>(std::stoi(first)));
  ASSERT_TRUE(client);
  tc::ReadResult hello = client->send_hello();
  ASSERT_TRUE(hello.frame);
  EXPECT_EQ(tc::classify_server_hello(*hello.frame, tc::unhex(public_key_file()), client->client_hello()), "BadMagic");
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(wait_exit(c.pid), 0);
  ::close(c.out);
  ::close(c.err);
}

TEST_F(PeerProgram, ServesTheUpdateFolderToHttpClients) {
  const auto files = state_ / "files";
  std::filesystem::create_directories(files / "update");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program starts.
  std::ofstream(files / "update" / "version-linux.txt") << "0.1.12\n2026-12-01\n";
  Child c = spawn({"--state-dir", state_.string(), "--update-dir", files.string()});
  std::string first = read_until(c.out, "\n");
  ASSERT_FALSE(first.empty());
  auto client = tc::TestClient::connect(static_cast<std::uint16_t>(std::stoi(first)), "http/1.1");
  ASSERT_TRUE(client);
  client->write_raw("GET /update/version-linux.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  // read_all returns when the connection ends, so the whole answer is compared. The length of 18
  // is 7 bytes for "0.1.12" with its newline and 11 for the date with its own.
  EXPECT_EQ(client->read_all(),
            "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 18\r\n"
            "Connection: close\r\n\r\n0.1.12\n2026-12-01\n");
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(wait_exit(c.pid), 0);
  ::close(c.out);
  ::close(c.err);
}

// One request over KTP1 and the text of its answer (pushes in between are skipped).
std::string program_answer(tc::TestClient& client, const std::string& request) {
  client.send_sealed(0x10, tc::text_bytes(request));
  for (;;) {
    tc::ReadResult r = client.read_opened();
    if (!r.frame) return "no answer: " + r.error.message();
    // The first response is returned whatever its req_id. Callers therefore send one request at a
    // time, or check the id at the start of the text.
    if (r.frame->type == 0x11) return std::string(r.frame->payload.begin(), r.frame->payload.end());
  }
}

TEST_F(PeerProgram, KeepStateSavesTheMessengerOnStopAndStartsFromIt) {
  const auto file = state_ / "messenger.json";
  // Starts the peer, logs in as Anna and gives the answer to `request`.
  auto session = [&](std::vector<std::string> args, const std::string& request) {
    args.insert(args.begin(), {"--state-dir", state_.string()});
    Child c = spawn(args);
    std::string first = read_until(c.out, "\n");
    EXPECT_FALSE(first.empty());
    std::string answer;
    // The lambda returns a string, so the ASSERT macros, which leave with a plain return, cannot
    // be used in it. Without a port line it skips the client and returns an empty answer.
    if (!first.empty()) {
      auto client = tc::TestClient::connect(static_cast<std::uint16_t>(std::stoi(first)));
      EXPECT_TRUE(client);
      client->handshake(tc::unhex(public_key_file()));
      answer = program_answer(*client, R"({"req_id":1,"body":{"Login":{"kind":"Nickname","login":"anna",)"
                                       R"("password":"anna-pass","contour":"tesmira"}}})");
      EXPECT_NE(answer.find("LoggedIn"), std::string::npos) << answer;
      answer = program_answer(*client, request);
    }
    ::kill(c.pid, SIGTERM);
    // Waiting for the exit before returning means the state file is in its final form when the
    // test looks at it or starts the next session on the same folder.
    EXPECT_EQ(wait_exit(c.pid), 0) << read_until(c.err, "");
    ::close(c.out);
    ::close(c.err);
    return answer;
  };
  const std::string get_profile = R"({"req_id":2,"body":"GetProfile"})";
  const std::string changed = session({"--keep-state"}, R"({"req_id":2,"body":{"UpdateProfile":{"bio":"сохранено"}}})");
  EXPECT_NE(changed.find(R"("bio":"сохранено")"), std::string::npos) << changed;
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(state_ / "messenger.json.tmp"));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  EXPECT_NE(session({"--keep-state"}, get_profile).find(R"("bio":"сохранено")"), std::string::npos);
  // Without the option the demo data is served and the file is left as it was.
  std::ifstream in(file, std::ios::binary);
  const std::string saved(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(session({}, get_profile).find(R"("bio":"Люблю горы и хорошие книги.")"), std::string::npos);
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), saved);

  // A damaged file stops the start, the way a damaged key does, and stays for a look.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << saved.substr(0, saved.size() / 2);
  Finished f = run({"--state-dir", state_.string(), "--keep-state"});
  EXPECT_EQ(f.code, 1);
  EXPECT_NE(f.err.find("messenger.json is refused"), std::string::npos) << f.err;
  EXPECT_TRUE(f.out.empty());
  EXPECT_EQ(std::filesystem::file_size(file), saved.size() / 2);
}

TEST_F(PeerProgram, ControlLinesSwitchRequestFaultsAndTheStopFaultEndsItWithItsStateSaved) {
  Child c = spawn({"--state-dir", state_.string(), "--keep-state", "--control"}, true);
  std::string first = read_until(c.out, "\n");
  ASSERT_FALSE(first.empty());
  // Sends one control line and waits for its one-line reply. Reading the reply first keeps the
  // order fixed: the command has been handled before the next request goes out on the socket.
  auto command = [&](const std::string& line) {
    std::string text = line + "\n";
    EXPECT_EQ(::write(c.in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return read_until(c.out, "\n");
  };
  auto client = tc::TestClient::connect(static_cast<std::uint16_t>(std::stoi(first)));
  ASSERT_TRUE(client);
  client->handshake(tc::unhex(public_key_file()));
  std::string answer = program_answer(*client, R"({"req_id":1,"body":{"Login":{"kind":"Nickname","login":"anna",)"
                                               R"("password":"anna-pass","contour":"tesmira"}}})");
  ASSERT_NE(answer.find("LoggedIn"), std::string::npos) << answer;

  EXPECT_EQ(command("fault-request nonsense"), "error: unknown request fault nonsense\n");
  EXPECT_EQ(command("frobnicate"), "error: unknown command: frobnicate\n");
  // Silent on GetProfile: the next answer is the list's.
  EXPECT_EQ(command("fault-request silence GetProfile"), "ok\n");
  // Sent directly, because program_answer would wait for a response that must not come. Had
  // request 2 been answered, the next call would return that answer and the check for req_id 3
  // would fail.
  client->send_sealed(0x10, tc::text_bytes(R"({"req_id":2,"body":"GetProfile"})"));
  const std::string list = program_answer(*client, R"({"req_id":3,"body":"ListChats"})");
  EXPECT_TRUE(list.starts_with(R"({"req_id":3,)")) << list;
  EXPECT_EQ(command("fault-request none"), "ok\n");
  EXPECT_TRUE(program_answer(*client, R"({"req_id":4,"body":"GetProfile"})").starts_with(R"({"req_id":4,)"));

  // Stopped after the message is stored: no answer, the connection ends, the program exits as on
  // SIGTERM and its state holds the message.
  EXPECT_EQ(command("fault-request stop SendMessage"), "ok\n");
  const std::string::size_type at = list.find(R"("container_tenant_id":)");
  ASSERT_NE(at, std::string::npos) << list;
  // 22 is the length of the searched text with its quotes and colon, so the digits of the first
  // chat's id start at `at + 22`. For an id of 17 followed by a comma, the difference of the two
  // positions is 2.
  const std::string chat = list.substr(at + 22, list.find_first_not_of("0123456789", at + 22) - (at + 22));
  EXPECT_TRUE(program_answer(*client, R"({"req_id":5,"body":{"SendMessage":{"container_tenant_id":)" + chat +
                                          R"(,"text":"до остановки","reply_to":null}}})")
                  .starts_with("no answer"));
  // No signal is sent in this test: the fault alone must end the program, and with code 0.
  EXPECT_EQ(wait_exit(c.pid), 0) << read_until(c.err, "");
  std::ifstream in(state_ / "messenger.json", std::ios::binary);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("до остановки"), std::string::npos);
  ::close(c.in);
  ::close(c.out);
  ::close(c.err);
}

// The exit code tells the two kinds of refusal apart: 2 for the command line, 1 for state that
// cannot be used. Standard output must stay empty in both, since a port line there would tell a
// caller that the peer is serving.
TEST_F(PeerProgram, RefusesBadArgumentsAndDamagedState) {
  const std::vector<std::vector<std::string>> bad = {
      {"--port"},
      {"--port", "x"},
      {"--port", "70000"},
      {"--port", "-1"},
      {"--state-dir", ""},
      {"--fault-hello", "no-such-fault"},
      {"--fault-after", "later"},
      {"--fault-after-frames", "1x"},
      {"--update-dir", ""},
      {"--http-fault", "sometimes"},
      {"--http-fault", "drip"},  // without --update-dir
      {"--http-drip-ms", "0"},
      {"--bogus"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Finished f = run(args);
    EXPECT_EQ(f.code, 2);
    EXPECT_EQ(f.err.rfind("korvenna_peer: ", 0), 0u) << f.err;
    EXPECT_TRUE(f.out.empty());
  }

  std::filesystem::create_directories(state_);
  std::ofstream(state_ / "server_key") << "not a key";
  Finished f = run({"--state-dir", state_.string()});
  EXPECT_EQ(f.code, 1);
  EXPECT_NE(f.err.find("server_key"), std::string::npos) << f.err;
  EXPECT_TRUE(f.out.empty());
}

}  // namespace
}  // namespace korvenna::peer
