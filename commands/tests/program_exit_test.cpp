// The program's end with work still waiting on the session: the exit sequence of the program
// (NetworkRuntime::shut_down, then the runtime's destruction) against the test peer over TLS on
// 127.0.0.1, with twenty commands and ten media requests waiting on a server that answers
// nothing. Each must be answered exactly once, and nothing of the session may be left: the
// session object is gone, and in the sanitizer build LeakSanitizer finds nothing afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvenna/async/task.hpp"
#include "korvenna/commands/invoke.hpp"
#include "korvenna/commands/media_fetch.hpp"
#include "korvenna/commands/network_runtime.hpp"
#include "korvenna/commands/server_state.hpp"
#include "korvenna/commands/session_commands.hpp"
#include "korvenna/peer/embedded_peer.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace korvenna::commands {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Commands cycle through four kinds, so each kind waits five times. Together with the media
// requests, 30 requests are open when the runtime is shut down.
constexpr int kCommands = 20;
constexpr int kMedia = 10;

// Every answer of every request, kept per request.
class Answers {
 public:
  // Both outer vectors get their full size here and never grow, so an index handed to command() or
  // media() must be below the matching count.
  explicit Answers(int commands, int media) : commands_(commands), media_(media) {}
  Reply::Deliver command(int i) {
    // The callback keeps a bare pointer to this object, which therefore has to outlive everything
    // that may still answer. Answers are appended and not overwritten, so a second one for the
    // same request is seen.
    return [this, i](Answer a) {
      std::lock_guard lock(mutex_);
      commands_[i].push_back(std::move(a));
    };
  }
  MediaRespond media(int i) {
    return [this, i](MediaAnswer a) {
      std::lock_guard lock(mutex_);
      media_[i].push_back(std::move(a));
    };
  }
  // A copy is taken under the lock, so the test can look through it without holding up a late
  // answer.
  std::vector<std::vector<Answer>> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<std::vector<MediaAnswer>> media() {
    std::lock_guard lock(mutex_);
    return media_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<Answer>> commands_;
  std::vector<std::vector<MediaAnswer>> media_;
};

std::size_t requests_received(const peer::Peer& p) {
  std::size_t n = 0;
  for (const auto& report : p.reports()) {
    for (const auto& frame : report.received) n += frame.type == peer::frame_type::Request ? 1 : 0;
  }
  return n;
}

TEST(ProgramExit, WaitingCommandsAndMediaRequestsAreAnsweredAndNothingOfTheSessionIsLeft) {
  peer::PeerConfig peer_config;
  // Requests are counted from the recorded frames, so this limit must stay well above the 31
  // requests sent here plus the other frames of the session, such as keepalives.
  peer_config.recorded_frames_limit = 1000;
  auto started = peer::testing::EmbeddedPeer::with_messenger({}, std::move(peer_config));
  ASSERT_TRUE(started) << started.error();
  peer::testing::EmbeddedPeer server = std::move(*started);

  // Declared outside the block below, as the runtime answers waiting requests while it shuts down
  // and is destroyed.
  Answers answers(kCommands, kMedia);
  // A weak pointer lets the test see whether the session is gone without keeping it alive.
  std::weak_ptr<client_core::NetClient> session;
  {
    // First in the block, so destroyed last: the command table and the test's hold on the state go
    // before the runtime they use.
    NetworkRuntime runtime(2);
    ServerSettings settings;
    settings.host = peer::testing::kHost;
    settings.port = server->port();
    settings.public_key_hex = server->public_key_hex();
    settings.keepalive_interval = 200ms;
    auto state = std::make_shared<ServerState>(std::move(settings), runtime.executor());
    CommandTable table;
    register_session_commands(table, runtime.executor(), state, [](std::string, std::string) {});

    auto logged_in = std::make_shared<std::promise<Answer>>();
    auto login_answer = logged_in->get_future();
    ASSERT_TRUE(invoke_handler(
        table, Invocation{"connect_and_login",
                          Payload::from_json(R"({"login_kind":"Nickname","login":"anna","password":"anna-pass",)"
                                             R"("contour":""})"),
                          Reply([logged_in](Answer a) { logged_in->set_value(std::move(a)); }, "connect_and_login")}));
    ASSERT_EQ(login_answer.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(login_answer.get().kind, Answer::Kind::Json);

    // From now on the server carries out every request and answers none.
    peer::MessengerFaults silence;
    // Set only after the login has been answered, since the login is a request too.
    silence.request = peer::RequestFault::Silence;
    server.messenger().set_faults(silence);
    const std::pair<const char*, const char*> kinds[] = {
        {"list_chats", "{}"},
        {"get_profile", "{}"},
        {"chat_info", R"({"container_tenant_id":5005})"},
        {"find_users", R"({"query":"вер"})"},
    };
    for (int i = 0; i < kCommands; ++i) {
      const auto& [name, args] = kinds[i % std::size(kinds)];
      ASSERT_TRUE(invoke_handler(table, Invocation{name, Payload::from_json(args), Reply(answers.command(i), name)}));
    }
    for (int i = 0; i < kMedia; ++i) {
      // The reference is percent-encoded: `media%2F5005%2F7001%2Fmini` stands for
      // media/5005/7001/mini.
      handle_media_request(runtime.executor(), state, "media://localhost/m?c=5005&r=media%2F5005%2F7001%2Fmini",
                           answers.media(i));
    }
    // Shutting down before the requests are on the wire would give the other disconnect text,
    // "запрос не отправлен". So the test waits for 1 login + 20 commands + 10 media requests = 31
    // frames.
    const bool all_sent = server->wait_until([](const std::vector<peer::SessionReport>& reports) {
      std::size_t n = 0;
      for (const auto& report : reports) {
        for (const auto& frame : report.received) n += frame.type == peer::frame_type::Request ? 1 : 0;
      }
      return n >= 1 + kCommands + kMedia;
    });
    ASSERT_TRUE(all_sent) << requests_received(*server) << " requests reached the server";

    // require_client() is a coroutine and has to run on the runtime; the promise carries its
    // result over to the test's thread.
    auto copied = std::make_shared<std::promise<std::shared_ptr<client_core::NetClient>>>();
    auto copy = copied->get_future();
    async::spawn(runtime.executor(), [state, copied]() -> asio::awaitable<void> {
      auto client = co_await require_client(*state);
      copied->set_value(client ? *client : nullptr);
    });
    ASSERT_EQ(copy.wait_for(10s), std::future_status::ready);
    // get() moves the shared pointer out of the future, and the temporary dies with this
    // statement, leaving the test only the weak reference.
    session = copy.get();
    ASSERT_FALSE(session.expired());
    {
      // This strong reference lives in its own scope, so it is released before the shutdown and
      // cannot be what keeps the session alive.
      auto waiting = session.lock();
      EXPECT_EQ(waiting->pending_count(), static_cast<std::size_t>(kCommands + kMedia));
    }

    // The program's exit sequence; nothing below waits for the commands.
    runtime.shut_down(*state, 5s);
  }
  // The peer is stopped only after the runtime is gone, so the answers checked below were caused
  // by the client's own exit and not by the server closing the connection.
  server->stop();

  const auto commands = answers.commands();
  for (int i = 0; i < kCommands; ++i) {
    // Zero answers would mean a page left waiting, two a reply used twice. The size is asserted
    // before the first element is read.
    ASSERT_EQ(commands[i].size(), 1u) << "command " << i;
    EXPECT_EQ(commands[i][0].kind, Answer::Kind::Failed) << "command " << i;
    // This is the text for a request already sent, which the wait for all frames above makes
    // certain.
    EXPECT_EQ(commands[i][0].text, "KNET_DISCONNECTED: соединение закрыто (ответ не придёт)") << "command " << i;
  }
  const auto media = answers.media();
  for (int i = 0; i < kMedia; ++i) {
    ASSERT_EQ(media[i].size(), 1u) << "media request " << i;
    EXPECT_EQ(media[i][0].status, 503) << "media request " << i;
    EXPECT_TRUE(media[i][0] == media_error_response(503)) << "media request " << i;
  }
  EXPECT_TRUE(session.expired()) << "the session outlived the runtime";
#if defined(__SANITIZE_ADDRESS__)
  // The recoverable check can run in mid-process and returns nonzero on a leak, so the finding
  // becomes an ordinary test failure.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks after the exit sequence";
#endif
}

}  // namespace
}  // namespace korvenna::commands
