// The session slot against the real test peer over TLS on 127.0.0.1: login, reuse, logout, the
// push forwarder and the page's error texts with their console lines.
#include "korvenna/commands/server_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "korvenna/async/task.hpp"
#include "korvenna/async/test_runtime.hpp"
#include "korvenna/async/timer.hpp"
#include "korvenna/commands/media_fetch.hpp"
#include "korvenna/commands/session_commands.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/transport/handshake.hpp"

namespace korvenna::commands {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The events the page would receive, in arrival order.
class EventRecorder {
 public:
  // The sink keeps a bare pointer to the recorder, so the sessions that were given it must have
  // ended before the recorder is destroyed.
  EventSink sink() {
    return [this](std::string name, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::move(name), std::move(payload));
    };
  }
  // Waits (boundedly) for an event whose payload contains `needle`, without blocking the
  // runtime's thread: the session's tasks may need it to deliver.
  asio::awaitable<bool> wait_for(std::string needle, std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    // The events are looked at before the clock, so one that arrived during the last sleep still
    // counts. The wait can exceed its bound by about one 10 ms step.
    while (!contains(needle)) {
      if (std::chrono::steady_clock::now() > until) co_return false;
      co_await async::sleep_for(10ms);
    }
    co_return true;
  }
  // Takes the lock for one look only; wait_for() calls it again and again and holds nothing while
  // it sleeps.
  bool contains(const std::string& needle) {
    std::lock_guard lock(mutex_);
    return contains_locked(needle);
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Names are compared whole. Tests use the count to show that an event came exactly once, or not
  // at all.
  std::size_t count_named(const std::string& name) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first == name; }));
  }
  // Waits (boundedly, as wait_for) for an event of this name.
  asio::awaitable<bool> wait_for_named(std::string name, std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (count_named(name) == 0) {
      if (std::chrono::steady_clock::now() > until) co_return false;
      co_await async::sleep_for(10ms);
    }
    co_return true;
  }

 private:
  // The caller must already hold mutex_. It is not recursive, so locking it here again would hang
  // contains().
  bool contains_locked(const std::string& needle) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const auto& e) { return e.second.find(needle) != std::string::npos; });
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// The "[net]" lines of captured standard error, in order.
std::vector<std::string> net_lines(const std::string& captured) {
  std::vector<std::string> lines;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) {
    // rfind() with start position 0 can match only at the beginning, which makes it a prefix test.
    // Marked lines such as "[net][ошибка]" begin the same way and are kept too.
    if (line.rfind("[net]", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Matches the start of the line only, so the part that varies, such as an address or an account
// number, can be left out of the prefix.
std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(ParseLoginKind, AcceptsTheTwoSpellingsOfEachKindOnly) {
  struct Case {
    std::string_view text;
    std::optional<protocol::LoginKind> kind;
  };
  const Case cases[] = {
      {"Phone", protocol::LoginKind::Phone},
      {"phone", protocol::LoginKind::Phone},
      {"Email", protocol::LoginKind::Email},
      {"email", protocol::LoginKind::Email},
      {"Nickname", protocol::LoginKind::Nickname},
      {"nickname", protocol::LoginKind::Nickname},
      {"PHONE", std::nullopt},
      {"phone ", std::nullopt},
      {" Email", std::nullopt},
      {"", std::nullopt},
      {"ник", std::nullopt},
      {"NickName", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_login_kind(c.text);
    // A case without a kind must be refused, and the message quotes the text unchanged: for "phone
    // " the trailing blank stands inside the quotes. Neither trimming nor general case folding is
    // done.
    if (c.kind) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.kind) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), "неизвестный вид входа: «" + std::string(c.text) + "» (ожидалось Phone/Email/Nickname)");
    }
  }
}

TEST(NetErrorToUi, MarksOnlyALostConnectionAndWritesOneLineEach) {
  struct Case {
    client_core::NetError error;
    std::string text;
    std::string line;
  };
  const transport::TransportError io =
      transport::TransportError::io(transport::IoError(boost::asio::error::connection_reset, "сброс"));
  // The transport error's wording is taken from display() and not written out, because part of it
  // may come from the system. The test fixes what net_error_to_ui() adds around it.
  const std::string io_text = client_core::NetError::transport(io).display();
  const Case cases[] = {
      {client_core::NetError::transport(io), "KNET_DISCONNECTED: " + io_text, "[net][ошибка/разрыв] " + io_text},
      {client_core::NetError::closed(), "KNET_DISCONNECTED: соединение закрыто (запрос не отправлен)",
       "[net][ошибка/разрыв] соединение закрыто (запрос не отправлен)"},
      {client_core::NetError::closed_after_post(), "KNET_DISCONNECTED: соединение закрыто (ответ не придёт)",
       "[net][ошибка/разрыв] соединение закрыто (ответ не придёт)"},
      {client_core::NetError::timeout(), "истёк таймаут ожидания ответа сервера",
       "[net][ошибка] истёк таймаут ожидания ответа сервера"},
      {client_core::NetError::server("forbidden", "нет доступа"), "сервер отклонил запрос [forbidden]: нет доступа",
       "[net][ошибка] сервер отклонил запрос [forbidden]: нет доступа"},
      {client_core::NetError::protocol("ожидался ответ Chats, пришёл Pong"),
       "нарушение протокола: ожидался ответ Chats, пришёл Pong",
       "[net][ошибка] нарушение протокола: ожидался ответ Chats, пришёл Pong"},
      // A server text cannot forge a second console line; the page still gets it as it came.
      {client_core::NetError::server("x", "a\nb"), "сервер отклонил запрос [x]: a\nb",
       "[net][ошибка] сервер отклонил запрос [x]: a\\x0ab"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // One call has two results: the returned text for the page and a line on standard error.
    // Capturing around each call ties the line to its case.
    const std::string text = net_error_to_ui(c.error);
    const std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, c.text);
    // The whole capture is compared, so a second line or a missing line end fails as well.
    EXPECT_EQ(captured, c.line + "\n");
  }
}

// The answer of one command through the dispatcher table, as the page's route gets it.
Answer answer_of(const CommandTable& table, std::string name, std::string args) {
  // The promise is shared with the reply callback, which may run on a thread of the runtime after
  // the handler has returned.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto got = answer->get_future();
  Invocation inv{name, Payload::from_json(args), Reply([answer](Answer a) { answer->set_value(std::move(a)); }, name)};
  EXPECT_TRUE(invoke_handler(table, std::move(inv)));
  // This blocks the calling thread, so the function is meant for the test's own thread; a
  // coroutine waiting here would hold a runtime thread that the answer may need.
  EXPECT_EQ(got.wait_for(30s), std::future_status::ready);
  return got.get();
}

// Each test gets its own runtime, its own peer with demo accounts, and an empty session slot
// pointed at that peer. Logins through the slot play the program, while those through
// direct_login() play other people on the same server.
class ServerStateTest : public ::testing::Test {
 protected:
  ~ServerStateTest() override {
    // Sessions are closed from this side so every task ends on its own before the runtime goes.
    runtime_.run(
        [this]() -> asio::awaitable<void> {
          // Either slot may be null: second_state_ is filled by one test only, and state_ stays
          // null when the peer could not be started.
          for (auto* state : {state_.get(), second_state_.get()}) {
            if (state) co_await logout(*state);
          }
          // The result is dropped on purpose, because a test may have ended the connection
          // already.
          for (const auto& c : direct_) (void)co_await c->close_connection();
        },
        20s);
    // The references are released only once the closing above has run, then the peer stops, and
    // the runtime finishes last because the sessions' tasks run on it.
    direct_.clear();
    state_.reset();
    second_state_.reset();
    peer_.stop();
    runtime_.finish();
  }

  void SetUp() override {
    peer::PeerConfig config;
    // Tests here read connections from the reports and do not count frames, so a few recorded
    // frames are enough.
    config.recorded_frames_limit = 4;
    auto started = peer::testing::EmbeddedPeer::with_messenger({}, std::move(config));
    ASSERT_TRUE(started) << started.error();
    peer_ = std::move(*started);
    // The slot is built here and not with the members, because the peer's port and key are known
    // only once it has started.
    state_ = std::make_shared<ServerState>(settings_for(peer_->port()), runtime_.executor());
  }

  // The port is a parameter so that a test can combine the peer's real key with a port on which
  // nothing answers.
  ServerSettings settings_for(std::uint16_t port) const {
    ServerSettings s;
    s.host = peer::testing::kHost;
    s.port = port;
    s.public_key_hex = peer_->public_key_hex();
    s.connect_timeout = 10s;
    s.keepalive_interval = 200ms;
    // Shorter than the 30 s and 60 s bounds of the tests, so a request nobody answers comes back
    // as a time-out text and does not use up the whole test's bound.
    s.session.reply_timeout = 5s;
    return s;
  }

  template <class F>
  void run(F f, std::chrono::seconds bound = 60s) {
    runtime_.run(std::move(f), bound);
  }

  // A session of another account, opened directly (not through the slot), to cause pushes.
  asio::awaitable<std::shared_ptr<client_core::NetClient>> direct_login(std::string nickname) {
    transport::TransportConfig config;
    auto key = crypto::decode_public_key(peer_->static_key().pub);
    if (key) config.server_key = *key;
    config.keepalive_interval = 200ms;
    std::string address = peer_.address();
    std::string host = peer::testing::kHost;
    auto conn = co_await transport::transport_connect(std::move(address), std::move(host), config);
    EXPECT_TRUE(conn.has_value());
    if (!conn) co_return nullptr;
    auto client = client_core::start_net_client(runtime_.executor(), std::move(*conn));
    // Kept before the login is tried, so the destructor closes this connection even if the login
    // is refused.
    direct_.push_back(client);
    // The password, anna-pass for anna, has to be built before the nickname is moved into login()
    // below.
    std::string password = nickname + "-pass";
    std::string contour;
    auto who = co_await client->login(protocol::LoginKind::Nickname, std::move(nickname), std::move(password),
                                      std::move(contour));
    EXPECT_TRUE(who.has_value());
    // The client is returned even after a refused login; the failure is recorded above, but a
    // non-null result alone does not prove a logged-in session.
    co_return client;
  }

  // Tests look chats up by title because the peer hands out the ids. A chat between two people
  // carries the other person's name, so the same chat has a different title for each side.
  static asio::awaitable<std::int64_t> chat_titled(client_core::NetClient& client, std::string title) {
    auto chats = co_await client.list_chats();
    if (chats) {
      for (const auto& c : *chats) {
        if (c.title == title) co_return c.container_tenant_id;
      }
    }
    // Coroutines here use ADD_FAILURE and EXPECT only: the fatal GoogleTest macros contain a plain
    // return, which a coroutine body does not allow.
    ADD_FAILURE() << "no chat titled " << title;
    co_return 0;
  }

  // Connections that have since ended are counted too, so the number says how many were opened
  // over the whole test and not how many are open now.
  std::size_t established_connections() const {
    std::size_t n = 0;
    for (const auto& r : peer_->reports()) n += r.established ? 1 : 0;
    return n;
  }

  async::TestRuntime runtime_;
  peer::testing::EmbeddedPeer peer_;
  std::shared_ptr<ServerState> state_;
  std::shared_ptr<ServerState> second_state_;
  std::vector<std::shared_ptr<client_core::NetClient>> direct_;
  // Destroyed first of the members, yet only after the destructor's body has logged out the slots
  // that were given its sink.
  EventRecorder events_;
};

TEST_F(ServerStateTest, LoginAnswersTheRecordAndASecondLoginReusesTheSession) {
  ::testing::internal::CaptureStderr();
  run([this]() -> asio::awaitable<void> {
    std::string kind = "nickname";
    auto first = co_await connect_and_login(events_.sink(), *state_, kind, "anna", "anna-pass", "");
    EXPECT_TRUE(first.has_value()) << (first ? "" : first.error());
    if (first) {
      EXPECT_EQ(first->display_name, "Анна Смирнова");
      EXPECT_GT(first->account_id, 0);
      // The record is compared as exact text, with field order and no blanks. The ids come from
      // the result itself because the peer assigns them.
      EXPECT_EQ(write_login_result(*first), "{\"account_id\":" + std::to_string(first->account_id) +
                                                ",\"tenant_id\":" + std::to_string(first->tenant_id) +
                                                ",\"display_name\":\"Анна Смирнова\",\"contour\":\"" + first->contour +
                                                "\"}");
    }
    // The pointer is kept so that the later check can tell the same session from a new one that
    // merely works.
    auto in_slot = co_await require_client(*state_);
    EXPECT_TRUE(in_slot.has_value());

    // A wrong password is the server's refusal, not a disconnect; the session stays.
    std::string email = "Email";
    auto refused = co_await connect_and_login(events_.sink(), *state_, email, "boris@korvenna.test", "nope", "");
    EXPECT_FALSE(refused.has_value());
    if (!refused) {
      // Only the fixed start is compared; the code and the reason that follow are the server's
      // words.
      EXPECT_EQ(refused.error().rfind("сервер отклонил запрос [", 0), 0u) << refused.error();
    }
    auto still = co_await require_client(*state_);
    EXPECT_TRUE(still && in_slot && *still == *in_slot);

    std::string phone = "Phone";
    auto second = co_await connect_and_login(events_.sink(), *state_, phone, "+79990000002", "boris-pass", "");
    // A different account signs in over the connection that anna opened, so the slot is tied to
    // the server and not to an account.
    EXPECT_TRUE(second && second->display_name == "Борис Петров");
  });
  const auto lines = net_lines(::testing::internal::GetCapturedStderr());
  const std::string address = "127.0.0.1:" + std::to_string(peer_->port());
  EXPECT_EQ(count_prefix(lines, "[net] подключение к "), 1u);
  // The lines are indexed below, so fewer than five must stop the test here.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[net] подключение к " + address + "…");
  EXPECT_EQ(lines[1], "[net] соединение установлено (ГОСТ-handshake ок), вход…");
  EXPECT_EQ(lines[2].rfind("[net] вход выполнен: Анна Смирнова (account=", 0), 0u) << lines[2];
  // The refused login comes straight after anna's success with no connecting line between them,
  // which shows on the console that the session was reused.
  EXPECT_EQ(lines[3].rfind("[net][ошибка] сервер отклонил запрос [", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind("[net] вход выполнен: Борис Петров (account=", 0), 0u) << lines[4];
  // The same fact seen from the server: three logins and one established connection.
  EXPECT_EQ(established_connections(), 1u);
  // Both correct passwords used here, anna-pass and boris-pass, contain this piece, so finding it
  // in a line would mean a password was written to the console.
  for (const auto& line : lines) EXPECT_EQ(line.find("-pass"), std::string::npos) << "a password in " << line;
}

TEST_F(ServerStateTest, UnknownKindAndMissingKeyAndRefusedConnectLeaveTheSlotEmpty) {
  ::testing::internal::CaptureStderr();
  std::uint16_t closed_port = 0;
  {
    // A port nothing listens on: bound, then closed again.
    asio::io_context scratch;
    // Port 0 lets the system choose a free port. Leaving the block closes the acceptor, and a
    // connect to that port is then refused.
    asio::ip::tcp::acceptor a(scratch, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = a.local_endpoint().port();
  }
  run([this, closed_port]() -> asio::awaitable<void> {
    std::string upper = "PHONE";
    auto bad_kind = co_await connect_and_login(events_.sink(), *state_, upper, "x", "y", "");
    EXPECT_EQ(bad_kind.error(), "неизвестный вид входа: «PHONE» (ожидалось Phone/Email/Nickname)");

    ServerSettings no_key = settings_for(peer_->port());
    no_key.public_key_hex.clear();
    // Each failing case has its own slot, so the check on state_ further down speaks of the
    // unknown kind alone.
    ServerState keyless(no_key, runtime_.executor());
    std::string kind = "Nickname";
    auto refused = co_await connect_and_login(events_.sink(), keyless, kind, "anna", "anna-pass", "");
    EXPECT_FALSE(refused.has_value());
    if (!refused) {
      EXPECT_EQ(refused.error(), kNoServerKeyText);
    }

    ServerState nowhere(settings_for(closed_port), runtime_.executor());
    auto failed = co_await connect_and_login(events_.sink(), nowhere, kind, "anna", "anna-pass", "");
    EXPECT_FALSE(failed.has_value());
    if (!failed) {
      // What follows this prefix is the system's own description of the failure, so it is not
      // compared.
      EXPECT_EQ(failed.error().rfind("KNET_DISCONNECTED: отказ транспорта: ", 0), 0u) << failed.error();
    }
    auto none = co_await require_client(nowhere);
    EXPECT_EQ(none.error(), kNotConnectedText);
    auto none_either = co_await require_client(*state_);
    EXPECT_EQ(none_either.error(), kNotConnectedText);

    // The slot stayed empty, so the next login connects anew (here to the live peer).
    ServerState later(settings_for(peer_->port()), runtime_.executor());
    auto ok = co_await connect_and_login(events_.sink(), later, kind, "anna", "anna-pass", "");
    EXPECT_TRUE(ok.has_value());
    // The destructor logs out only the fixture's two slots, so a slot local to this body has to
    // end its session itself.
    co_await logout(later);
  });
  const auto lines = net_lines(::testing::internal::GetCapturedStderr());
  // No line for the unknown kind; the failed connect: its address line, then one marked error line.
  ASSERT_GE(lines.size(), 4u);
  // No connecting line stands before this one: a missing server key is reported without trying to
  // connect.
  EXPECT_EQ(lines[0], "[net][ошибка] " + std::string(kNoServerKeyText));
  EXPECT_EQ(lines[1], "[net] подключение к 127.0.0.1:" + std::to_string(closed_port) + "…");
  EXPECT_EQ(lines[2].rfind("[net][ошибка/разрыв] отказ транспорта: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "[net] подключение к 127.0.0.1:" + std::to_string(peer_->port()) + "…");
}

TEST_F(ServerStateTest, PushesReachThePageAndStopAfterLogout) {
  run([this]() -> asio::awaitable<void> {
    std::string kind = "Nickname";
    auto anna = co_await connect_and_login(events_.sink(), *state_, kind, "anna", "anna-pass", "");
    EXPECT_TRUE(anna.has_value());
    auto boris = co_await direct_login("boris");
    // Everything below needs both sessions; without one the failure is already recorded and the
    // body ends early.
    if (!anna || !boris) co_return;
    const std::int64_t chat = co_await chat_titled(*boris, "Анна Смирнова");

    auto sent = co_await boris->send_message(chat, "первое", std::nullopt);
    EXPECT_TRUE(sent.has_value());
    const bool first_arrived = co_await events_.wait_for("\"первое\"");
    EXPECT_TRUE(first_arrived);
    const auto events = events_.events();
    EXPECT_FALSE(events.empty());
    if (!events.empty()) {
      // The first event of all must be this message, so nothing else was pushed to the page before
      // it. The payload is compared up to the chat id, which the peer chooses.
      EXPECT_EQ(events.front().first, "push");
      EXPECT_EQ(events.front().second.rfind("{\"MessageAppended\":{\"container_tenant_id\":", 0), 0u)
          << events.front().second;
    }

    // After logout and a login as the other account, nothing of anna's chats arrives any more.
    co_await logout(*state_);
    auto none = co_await require_client(*state_);
    EXPECT_FALSE(none.has_value());
    // Vera's login uses the same sink as anna's did, so a push from either session would land in
    // the same recorder.
    auto vera = co_await connect_and_login(events_.sink(), *state_, kind, "vera", "vera-pass", "");
    EXPECT_TRUE(vera.has_value());
    // Sent into the chat of anna and boris while the page belongs to vera; its text must not turn
    // up in the recorder.
    auto after = co_await boris->send_message(chat, "второе", std::nullopt);
    EXPECT_TRUE(after.has_value());
    // A marker message into a chat vera is in proves the push path is live before we judge.
    const std::int64_t with_vera = co_await chat_titled(*boris, "Походный клуб");
    if (with_vera != 0) {
      auto marker = co_await boris->send_message(with_vera, "для веры", std::nullopt);
      EXPECT_TRUE(marker.has_value());
      const bool marker_arrived = co_await events_.wait_for("\"для веры\"");
      EXPECT_TRUE(marker_arrived);
    }
    EXPECT_FALSE(events_.contains("\"второе\"")) << "a push of the logged-out account reached the page";
  });
  EXPECT_EQ(established_connections(), 3u);  // anna, boris, then vera on a new connection
}

TEST_F(ServerStateTest, LogoutWithAnEmptySlotAndConcurrentLoginsShareOneConnection) {
  run([this]() -> asio::awaitable<void> {
    co_await logout(*state_);  // nothing to do, no failure

    std::vector<std::future<bool>> results;
    auto ex = co_await asio::this_coro::executor;
    // All four logins start on an empty slot and none waits for another, so each of them could
    // open a connection of its own if the slot did not serialise them.
    for (int i = 0; i < 4; ++i) {
      auto done = std::make_shared<std::promise<bool>>();
      results.push_back(done->get_future());
      async::spawn(ex, [this, done]() -> asio::awaitable<void> {
        std::string kind = "nickname";
        auto r = co_await connect_and_login(events_.sink(), *state_, kind, "gleb", "gleb-pass", "");
        done->set_value(r.has_value());
      });
    }
    // The futures are polled with short sleeps because a blocking get() would hold the runtime
    // thread on which the spawned logins have to run.
    for (auto& r : results) {
      while (r.wait_for(0ms) != std::future_status::ready) co_await async::sleep_for(10ms);
      EXPECT_TRUE(r.get());
    }
  });
  EXPECT_EQ(established_connections(), 1u);
}

TEST_F(ServerStateTest, ALostConnectionGivesTheMarkedTextAndTheSessionStays) {
  run(
      [this]() -> asio::awaitable<void> {
        std::string kind = "Nickname";
        auto anna = co_await connect_and_login(events_.sink(), *state_, kind, "anna", "anna-pass", "");
        EXPECT_TRUE(anna.has_value());
        // The peer goes away while the session is still stored, so the program learns of it only
        // through the broken connection.
        peer_->stop();
        // The reader notices the end; from then on every request of the stored session fails.
        std::string text;
        // Only the marker is awaited. Until the loss is noticed an attempt may cost the 5 s reply
        // time-out, which is why this run gets 120 s and not the usual 60.
        for (int i = 0; i < 50; ++i) {
          auto again = co_await connect_and_login(events_.sink(), *state_, kind, "anna", "anna-pass", "");
          EXPECT_FALSE(again.has_value());
          // An unexpected success ends the loop with no marked text stored, so the check after the
          // loop fails as well.
          if (again) break;
          text = again.error();
          if (text.rfind("KNET_DISCONNECTED: ", 0) == 0) break;
          // Before the writer notices, the request waits out its time-out, unmarked.
          EXPECT_EQ(text, "истёк таймаут ожидания ответа сервера");
        }
        EXPECT_EQ(text.rfind("KNET_DISCONNECTED: ", 0), 0u) << text;
        // A failed request does not empty the slot; only a logout or a later successful connect
        // changes what is stored.
        auto stays = co_await require_client(*state_);
        EXPECT_TRUE(stays.has_value());
      },
      120s);
}

// The end of a logged-in session's connection that nobody asked for reaches the page at once as
// "connection-lost" with one console line; the end that a logout causes, and the end of a
// connection whose login was refused, are told to nobody.
TEST_F(ServerStateTest, OnlyTheLossOfALoggedInSessionIsToldAndOnce) {
  ::testing::internal::CaptureStderr();
  // A recorder of its own for the slot whose login is refused, so its events cannot be mistaken
  // for those of the logged-in session.
  EventRecorder refused;
  run(
      [&]() -> asio::awaitable<void> {
        std::string kind = "Nickname";
        auto anna = co_await connect_and_login(events_.sink(), *state_, kind, "anna", "anna-pass", "");
        EXPECT_TRUE(anna.has_value());
        // Taken before the logout, because afterwards the slot is empty and the old session could
        // no longer be watched.
        auto left = co_await require_client(*state_);
        co_await logout(*state_);
        if (left) {
          // Up to 1000 steps of 10 ms, about ten seconds. The session must really have ended
          // before the absence of a "connection-lost" event means anything.
          for (int i = 0; i < 1000 && !(*left)->ended(); ++i) co_await async::sleep_for(10ms);
          EXPECT_TRUE((*left)->ended());
        }
        auto boris = co_await connect_and_login(events_.sink(), *state_, kind, "boris", "boris-pass", "");
        EXPECT_TRUE(boris.has_value());
        // Stored in the fixture's second slot, so the destructor logs it out along with the first.
        second_state_ = std::make_shared<ServerState>(settings_for(peer_->port()), runtime_.executor());
        auto wrong = co_await connect_and_login(refused.sink(), *second_state_, kind, "vera", "not-her-pass", "");
        EXPECT_FALSE(wrong.has_value());
        EXPECT_EQ(events_.count_named("connection-lost"), 0u) << "the logout's end was told as a loss";

        // One stop cuts two connections at once: boris's, whose loss must be told, and vera's
        // refused one, which must stay silent.
        peer_->stop();
        const bool told = co_await events_.wait_for_named("connection-lost");
        EXPECT_TRUE(told);
        // The refused session is waited for as well; counting its events before its end was
        // noticed would pass without proving anything.
        auto unanswered = co_await require_client(*second_state_);
        if (unanswered) {
          for (int i = 0; i < 1000 && !(*unanswered)->ended(); ++i) co_await async::sleep_for(10ms);
          EXPECT_TRUE((*unanswered)->ended());
        }
      },
      120s);
  const auto events = events_.events();
  ASSERT_FALSE(events.empty());
  // The loss is the last event on record, with an empty object as payload, so nothing was
  // delivered to the page after it.
  EXPECT_EQ(events.back(), std::make_pair(std::string("connection-lost"), std::string("{}")));
  EXPECT_EQ(events_.count_named("connection-lost"), 1u);
  EXPECT_EQ(refused.count_named("connection-lost"), 0u) << "a session that never logged in was told as lost";
  const auto lines = net_lines(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(count_prefix(lines, "[net][разрыв] соединение с сервером потеряно"), 1u);
}

// However the server ends the stored session's connection, a command on it fails at once with
// the marked Closed text of a request never sent (the fixture's 5-s wait would show a left-over
// request as the unmarked time-out text), and the next login connects anew and takes the dead
// session's place. The request the server carried out as it closed is told apart: its answer is lost.
TEST_F(ServerStateTest, ADeadSessionFailsAtOnceMarkedAndTheNextLoginReplacesIt) {
  const std::string closed_text = "KNET_DISCONNECTED: соединение закрыто (запрос не отправлен)";
  const std::string lost_text = "KNET_DISCONNECTED: соединение закрыто (ответ не придёт)";
  ::testing::internal::CaptureStderr();
  run([&]() -> asio::awaitable<void> {
    std::string kind = "Nickname";
    // Each row of the peer's table is one way a connection can end: some take effect after the
    // login, others when a request arrives. Every row runs through the same steps on a fresh
    // connection.
    for (const auto& c : peer::kConnectionEnds) {
      // Failures name the case: this body moves between the runtime's threads.
      co_await logout(*state_);
      // Set before connecting, since it governs the connection about to be opened, and cleared
      // right after the login so that the reconnect further down meets a healthy server.
      peer_->set_faults(peer::Faults{peer::HelloFault::None, c.after_login, 1});
      auto first = co_await connect_and_login(events_.sink(), *state_, kind, "anna", "anna-pass", "");
      peer_->set_faults(peer::Faults{});
      EXPECT_TRUE(first.has_value()) << c.name;
      auto dead = co_await require_client(*state_);
      EXPECT_TRUE(dead.has_value()) << c.name;
      if (!dead) co_return;
      // In these rows the connection ends only when a request reaches the server, so one has to be
      // sent to bring the end about.
      if (c.on_request != peer::RequestFault::None) {
        peer::MessengerFaults faults;
        faults.request = c.on_request;
        // The fault is limited to the one kind requested here; other requests are served as usual.
        faults.on_kind = "GetProfile";
        peer_.messenger().set_faults(faults);
        auto waiting = co_await (*dead)->get_profile();
        // This request did leave the client, so its text says that the answer will not come,
        // unlike the text for a request refused before sending.
        EXPECT_EQ(waiting ? "answered" : net_error_to_ui(waiting.error()), lost_text) << c.name;
        peer_.messenger().set_faults(peer::MessengerFaults{});
      }
      // Only when the session itself knows that it has ended is the "never sent" text certain;
      // before that, a request could still go out and be lost.
      for (int i = 0; i < 1000 && !(*dead)->ended(); ++i) co_await async::sleep_for(10ms);
      EXPECT_TRUE((*dead)->ended()) << c.name;

      auto stored = co_await require_client(*state_);
      EXPECT_TRUE(stored && *stored == *dead) << c.name << ": the dead session stays until the next login";
      // The request goes to the dead client directly and not through a login, because a login
      // would replace the session.
      auto chats = co_await (*dead)->list_chats();
      EXPECT_EQ(chats ? "answered" : net_error_to_ui(chats.error()), closed_text) << c.name;

      auto again = co_await connect_and_login(events_.sink(), *state_, kind, "anna", "anna-pass", "");
      EXPECT_TRUE(again.has_value()) << c.name << ": " << (again ? "" : again.error());
      auto fresh = co_await require_client(*state_);
      // A different pointer shows that the session was replaced and not revived, and it must be
      // alive; the request below then proves that it carries traffic.
      EXPECT_TRUE(fresh && *fresh != *dead && !(*fresh)->ended()) << c.name;
      if (fresh) {
        auto works = co_await (*fresh)->list_chats();
        EXPECT_TRUE(works.has_value()) << c.name;
      }
    }
  });
  const auto lines = net_lines(::testing::internal::GetCapturedStderr());
  // Two per row: the logout at the top of the loop forces the first connect, and the dead session
  // forces the second.
  EXPECT_EQ(count_prefix(lines, "[net] подключение к "), 2 * std::size(peer::kConnectionEnds));
  EXPECT_EQ(established_connections(), 2 * std::size(peer::kConnectionEnds));
}

// The page's route: the two commands through the dispatcher table, as the page invokes them.
TEST_F(ServerStateTest, TheLoginCommandsAnswerThePageThroughTheTable) {
  CommandTable table;
  register_session_commands(table, runtime_.executor(), state_, events_.sink());
  auto invoke = [&](std::string name, std::string args) { return answer_of(table, std::move(name), std::move(args)); };
  // The arguments are checked before anything is sent: leaving out `contour` is refused by name,
  // although an empty one is accepted below.
  const Answer missing = invoke("connect_and_login", R"({"login_kind":"Nickname","login":"anna","password":"x"})");
  EXPECT_EQ(missing.kind, Answer::Kind::Refused);
  EXPECT_EQ(missing.text, "invalid argument `contour` of command `connect_and_login`: missing required key `contour`");
  const Answer ok =
      invoke("connect_and_login", R"({"login_kind":"Nickname","login":"anna","password":"anna-pass","contour":""})");
  EXPECT_EQ(ok.kind, Answer::Kind::Json);
  // Only this field is looked for, as the record also holds ids chosen by the peer.
  EXPECT_NE(ok.text.find("\"display_name\":\"Анна Смирнова\""), std::string::npos) << ok.text;
  const Answer bye = invoke("logout", "{}");
  EXPECT_EQ(bye.kind, Answer::Kind::Json);
  EXPECT_EQ(bye.text, "null");
}

// The page loaded anew after its web process ended finds the program's session through live_session:
// the login's own record while the session is logged in, nothing before its login answered, after
// a refused one, or after logout.
TEST_F(ServerStateTest, LiveSessionAnswersTheLoggedInRecordUntilLogout) {
  CommandTable table;
  register_session_commands(table, runtime_.executor(), state_, events_.sink());
  auto invoke = [&](std::string name, std::string args) { return answer_of(table, std::move(name), std::move(args)); };
  // "No session" is an ordinary JSON null and not a failure. Whole answers are compared, so the
  // kind counts as well as the text.
  const Answer none = Answer{Answer::Kind::Json, "null", {}};
  EXPECT_EQ(invoke("live_session", "{}"), none) << "before any login";
  // The refused login leaves a connected session in the slot, so a live connection alone must not
  // count as being logged in.
  const Answer refused =
      invoke("connect_and_login", R"({"login_kind":"Nickname","login":"anna","password":"wrong","contour":""})");
  EXPECT_EQ(refused.kind, Answer::Kind::Failed);
  EXPECT_EQ(invoke("live_session", "{}"), none) << "a connected session whose login was refused";

  const Answer anna =
      invoke("connect_and_login", R"({"login_kind":"Nickname","login":"anna","password":"anna-pass","contour":""})");
  ASSERT_EQ(anna.kind, Answer::Kind::Json);
  // The page gets the very answer the login gave, so after a reload it can go on as if it had just
  // signed in.
  EXPECT_EQ(invoke("live_session", "{}"), anna);
  EXPECT_EQ(invoke("live_session", "{\"anything\": 1}"), anna) << "it reads no arguments";
  // Another login on the same session: its record is the session's from then on.
  const Answer boris =
      invoke("connect_and_login", R"({"login_kind":"Nickname","login":"boris","password":"boris-pass","contour":""})");
  ASSERT_EQ(boris.kind, Answer::Kind::Json);
  EXPECT_EQ(invoke("live_session", "{}"), boris);

  EXPECT_EQ(invoke("logout", "{}").text, "null");
  EXPECT_EQ(invoke("live_session", "{}"), none) << "after logout";
  // The refused login, both successful ones and every live_session call shared one connection;
  // asking for the live session opens none.
  EXPECT_EQ(established_connections(), 1u);
}

// Every media request is answered exactly once: the answers are counted per request.
class MediaAnswers {
 public:
  // The number given here becomes an index in wait(n), so within one round the numbers must run
  // from 0 to n - 1.
  MediaRespond respond_for(int request) {
    return [this, request](MediaAnswer a) {
      std::lock_guard lock(mutex_);
      answers_.emplace_back(request, std::move(a));
    };
  }
  // Waits for one answer of each of `n` requests; fails the test on a second answer of any.
  std::vector<MediaAnswer> wait(int n) {
    // Looks every 10 ms for at most about 20 s. The loop stops at n answers in total; whether they
    // belong to n different requests is checked by the counts afterwards.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (static_cast<int>(answers_.size()) >= n) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(50ms);  // room for a wrong second answer to show up
    std::lock_guard lock(mutex_);
    // A request that got no answer keeps a default one here, and its count of 0 fails the check
    // below.
    std::vector<MediaAnswer> by_request(static_cast<std::size_t>(n));
    std::vector<int> count(static_cast<std::size_t>(n), 0);
    for (auto& [req, a] : answers_) {
      ++count[static_cast<std::size_t>(req)];
      by_request[static_cast<std::size_t>(req)] = a;
    }
    for (int i = 0; i < n; ++i) EXPECT_EQ(count[static_cast<std::size_t>(i)], 1) << "request " << i;
    // Forgetting this round's answers lets the next one number its requests from 0 again.
    answers_.clear();
    return by_request;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, MediaAnswer>> answers_;
};

// The name is matched with its exact spelling, and a missing header gives an empty text, which no
// expected type equals.
std::string content_type(const MediaAnswer& a) {
  for (const auto& [name, value] : a.headers) {
    if (name == "Content-Type") return value;
  }
  return "";
}

TEST_F(ServerStateTest, TheMediaSchemeDownloadsThroughTheSessionAndAnswersOnce) {
  MediaAnswers answers;
  auto ex = runtime_.executor();

  // Before any login: a request without `c` is 404 at once, any other 503.
  handle_media_request(ex, state_, "media://localhost/m?r=abc", answers.respond_for(0));
  handle_media_request(ex, state_, "media://localhost/m?c=5&r=abc", answers.respond_for(1));
  auto before = answers.wait(2);
  EXPECT_EQ(before[0], media_error_response(404));
  EXPECT_EQ(before[1], media_error_response(503));

  std::int64_t chat = 0;
  std::string full_ref;
  run([&]() -> asio::awaitable<void> {
    std::string kind = "Nickname";
    auto anna = co_await connect_and_login(events_.sink(), *state_, kind, "anna", "anna-pass", "");
    EXPECT_TRUE(anna.has_value());
    auto client = co_await require_client(*state_);
    if (!client) co_return;
    chat = co_await chat_titled(**client, "Борис Петров");
    auto history = co_await (*client)->open_chat(chat, 50);
    if (!history) co_return;
    for (const auto& m : *history) {
      // Each match overwrites the one before, so the last message in the list with an attachment
      // supplies the reference.
      if (!m.attachments.empty()) full_ref = m.attachments.front().full_ref;
    }
  });
  ASSERT_FALSE(full_ref.empty()) << "the demo chat has no picture";

  std::string encoded;
  // The loop variable is unsigned because a negative char is not a valid argument for isalnum()
  // and would give a negative index into the digits.
  for (unsigned char ch : full_ref) {
    static constexpr char hex[] = "0123456789ABCDEF";
    if (std::isalnum(ch) != 0) {
      encoded += static_cast<char>(ch);
    } else {
      // Every byte that is not a letter or digit becomes a percent sign and two hex digits: '/' is
      // 0x2F, so its halves 2 and 15 give "%2F".
      encoded += '%';
      encoded += hex[ch >> 4];
      encoded += hex[ch & 15];
    }
  }
  const std::string c = std::to_string(chat);
  // All four requests are started before any is awaited, so they share the session at the same
  // time and their answers may come in any order.
  handle_media_request(ex, state_, "media://localhost/m?c=" + c + "&r=" + encoded, answers.respond_for(0));
  // The parameters also stand in the opposite order, so they have to be found by name and not by
  // position.
  handle_media_request(ex, state_, "media://localhost/other?r=" + encoded + "&c=" + c, answers.respond_for(1));
  handle_media_request(ex, state_, "media://localhost/m?c=" + c + "&r=no-such-object", answers.respond_for(2));
  handle_media_request(ex, state_, "media://localhost/m?c=+" + c + "&r=" + encoded, answers.respond_for(3));
  auto got = answers.wait(4);
  EXPECT_EQ(got[0].status, 200);
  EXPECT_EQ(content_type(got[0]), "image/png");
  EXPECT_GT(got[0].body.size(), 8u);
  // Whole answers are compared: status, headers and picture bytes are the same for both spellings
  // of the address.
  EXPECT_EQ(got[1], got[0]) << "any path is served like /m";
  EXPECT_EQ(got[2], media_error_response(404)) << "the server refused: asking again cannot mend it";
  EXPECT_EQ(got[3], media_error_response(404)) << "a plain '+' became a blank";

  // The connection gone: the stored session fails Closed, which is worth asking again later.
  peer_->stop();
  run([&]() -> asio::awaitable<void> {
    auto client = co_await require_client(*state_);
    if (!client) co_return;
    // Up to 3000 steps of 10 ms, about 30 s, which stays within the 60 s that run() allows by
    // default.
    for (int i = 0; i < 3000 && !(*client)->ended(); ++i) co_await async::sleep_for(10ms);
    EXPECT_TRUE((*client)->ended()) << "the session did not see the peer go";
  });
  handle_media_request(ex, state_, "media://localhost/m?c=" + c + "&r=" + encoded, answers.respond_for(0));
  auto lost = answers.wait(1);
  EXPECT_EQ(lost[0], media_error_response(503));
}

TEST(MediaFetchError, EachSessionFailureMapsToItsStatus) {
  struct Case {
    client_core::NetError error;
    std::uint16_t status;
  };
  // Failures of the connection and time-outs give 503, because the same picture may load later. A
  // refusal or a wrong kind of answer gives 404, because a repeat would end the same way.
  const Case cases[] = {
      {client_core::NetError::transport(transport::TransportError::closed()), 503},
      {client_core::NetError::server("not_found", "нет"), 404},
      {client_core::NetError::protocol("ожидался ответ MediaData, пришёл Pong"), 404},
      {client_core::NetError::closed(), 503},
      {client_core::NetError::closed_after_post(), 503},
      {client_core::NetError::timeout(), 503},
  };
  // Two steps are tested as one: the session's error is first turned into a media error, and that
  // into the status the page sees.
  for (const auto& c : cases) EXPECT_EQ(media_error_status(media_fetch_error(c.error)), c.status) << c.error.display();
}

}  // namespace
}  // namespace korvenna::commands
