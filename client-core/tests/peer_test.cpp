// The session against the test peer's messenger over TLS on 127.0.0.1 (the peer's crypto is
// independent of the client's).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "korvenna/async/task.hpp"
#include "korvenna/async/test_runtime.hpp"
#include "korvenna/async/timer.hpp"
#include "korvenna/client_core/net_client.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/transport/handshake.hpp"

namespace korvenna::client_core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using protocol::LoginKind;
using protocol::ServerPush;

// A success becomes nullopt, and nullopt is unequal to every NetError. A check such as
// EXPECT_EQ(error_of(r), NetError::closed()) therefore fails normally when the call unexpectedly
// succeeds, and error() is not read from a result that holds a value.
template <class T>
std::optional<NetError> error_of(const NetResult<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// The bytes depend only on `n` and `seed`, so a failing case can be repeated and two calls with
// the same arguments give equal files. With n = 0 the file is empty; a shorter file is a prefix of
// a longer one with the same seed.
std::vector<std::uint8_t> file_of(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> f(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : f) {
    // Unsigned arithmetic wraps modulo 2^32 by definition. The low bits of such a generator repeat
    // after short periods, so the top byte is taken. For seed 0 the state starts at 1, becomes
    // 1015568748, and the first byte is 60.
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return f;
}

// GoogleTest builds a new fixture for every test, so each test has its own peer, and chunk sizes
// or faults set in one do not reach the next. SetUp starts the peer, connect() records each
// session in `clients_`, and the destructor closes them through that list.
class PeerSessionTest : public ::testing::Test {
 protected:
  // Every task is let finish rather than destroyed by a stopped runtime: each connection is
  // closed from this side, the peer goes, and the keepalives (short here) end at their next ping.
  ~PeerSessionTest() override {
    // The list is copied into the closure, so the task works on its own shared references while
    // `clients_` still belongs to the fixture.
    runtime_.run(
        [clients = clients_]() -> asio::awaitable<void> {
          // The outcome is discarded because some tests have already had their connection ended by
          // the peer by the time this runs.
          for (const auto& c : clients) (void)co_await c->close_connection();
        },
        20s);
    clients_.clear();
    // The destructor also runs when SetUp failed, and then this call meets a default-constructed
    // `peer_`.
    peer_.stop();
    runtime_.finish();
  }

  void SetUp() override {
    peer::PeerConfig config;
    config.recorded_frames_limit = 8;
    auto started = peer::testing::EmbeddedPeer::with_messenger({}, std::move(config));
    // ASSERT_TRUE leaves SetUp with a plain return, and GoogleTest then skips the test body. The
    // same macro cannot be used in the coroutines below, where a plain return does not compile;
    // they use EXPECT_ checks followed by an explicit co_return.
    ASSERT_TRUE(started) << started.error();
    peer_ = std::move(*started);
  }

  // Runs f() as a task and waits, boundedly, for it.
  template <class F>
  void run(F f, std::chrono::seconds bound = 60s) {
    // The calling thread is held here while the body runs on the runtime, which is what lets
    // bodies capture locals of the test, such as its table of cases, by reference.
    runtime_.run(std::move(f), bound);
  }

  // The settings of a session that is given none: a named value, since a default argument is
  // built inside the caller's co_await operand (coroutine rule C1).
  static constexpr NetSettings kDefaultSettings{};

  // A new session over a new connection to the peer.
  asio::awaitable<std::shared_ptr<NetClient>> connect(NetSettings settings = kDefaultSettings) {
    transport::TransportConfig config;
    // The client is given the public key of this very peer as the server key it expects. If
    // decoding fails, the failure is recorded and the attempt goes on with the key that the config
    // holds by default.
    auto key = crypto::decode_public_key(peer_->static_key().pub);
    EXPECT_TRUE(key.has_value());
    if (key) config.server_key = *key;
    // Short, so that at teardown a keepalive reaches its next ping, and with it its end, after
    // about 200 ms.
    config.keepalive_interval = 200ms;
    auto conn = co_await transport::transport_connect(peer_.address(), peer::testing::kHost, config);
    EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().display());
    // A null session means that the failure has already been reported. Callers have to test for it
    // and stop, since there is nothing to send requests on.
    if (!conn) co_return nullptr;
    auto client = start_net_client(runtime_.executor(), std::move(*conn), settings);
    {
      // The lock covers just the insertion and is released before the coroutine leaves the block.
      // Keep any co_await out of this scope: the coroutine may resume on another runtime thread,
      // and a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(clients_mutex_);
      clients_.push_back(client);
    }
    co_return client;
  }

  // Relies on the peer's accounts having the nickname followed by "-pass" as password, so "anna"
  // logs in with "anna-pass". The nickname is taken by value because a coroutine keeps its
  // parameters in its own frame across suspensions. A session whose login fails is still in
  // `clients_` and gets closed at teardown, though the caller receives null.
  asio::awaitable<std::shared_ptr<NetClient>> login_as(std::string nickname, NetSettings settings = kDefaultSettings) {
    auto client = co_await connect(settings);
    if (!client) co_return nullptr;
    auto who = co_await client->login(LoginKind::Nickname, nickname, nickname + "-pass", "");
    EXPECT_TRUE(who.has_value()) << (who ? "" : who.error().display());
    co_return who ? client : nullptr;
  }

  // The chat of `client` whose title is `title`, or 0.
  static asio::awaitable<std::int64_t> chat_titled(NetClient& client, std::string title) {
    // `client` is a reference, so the caller has to keep the session alive until this coroutine
    // ends; the tests do so by awaiting it in the same statement.
    auto chats = co_await client.list_chats();
    EXPECT_TRUE(chats.has_value());
    if (!chats) co_return 0;
    for (const auto& c : *chats) {
      // The first match wins. A direct chat is titled from the viewer's side: anna looks hers up
      // under the name of boris, and boris looks up his under the name of anna.
      if (c.title == title) co_return c.container_tenant_id;
    }
    // Reported here with the title, since the 0 returned next makes the caller's later requests
    // fail in ways that would not point to the lookup.
    ADD_FAILURE() << "no chat titled " << title;
    co_return 0;
  }

  // Members are destroyed in reverse order of declaration, so the session references go first and
  // the runtime last. Keep `runtime_` at the top: the peer and the sessions are declared after it.
  async::TestRuntime runtime_;
  peer::testing::EmbeddedPeer peer_;
  // Guards `clients_` while test bodies run on the runtime's threads. The destructor reads the
  // list without it, after the body is over.
  std::mutex clients_mutex_;
  std::vector<std::shared_ptr<NetClient>> clients_;
};

// The next push of kind P for which `pred` holds, skipping others; nullopt after 10 s or at the end.
template <class P, class Pred>
asio::awaitable<std::optional<P>> next_push(async::Receiver<ServerPush>& pushes, Pred pred) {
  // Pushes that do not match are consumed and lost, so a test has to wait for pushes in the order
  // in which they were caused.
  for (;;) {
    // The 10 s starts anew for each receive, so skipped pushes extend the total wait.
    auto got = co_await async::with_timeout(pushes.receive(), 10s);
    // Two layers of absence: an empty `got` is the timeout, an empty `*got` is the end of the
    // channel. Both are told to the caller as nullopt.
    if (!got || !*got) co_return std::nullopt;
    // get_if yields null for a push of another kind, and then `pred` is not called. The match is
    // returned as a copy, because `got` dies with this round of the loop.
    if (auto* p = std::get_if<P>(&**got); p && pred(*p)) co_return *p;
  }
}

// One conversation in which later steps use the ids of earlier ones: anna's message is replied to
// by boris, his reply is reacted to and marked as read, and her own message is deleted last, after
// the reply's link to it has been checked.
TEST_F(PeerSessionTest, MessengerRequestsAndPushesToTheOtherSession) {
  run([this]() -> asio::awaitable<void> {
    auto anna = co_await connect();
    auto boris = co_await connect();
    if (!anna || !boris) co_return;

    // The refused login comes first on the same session that then logs in properly, which shows
    // that a refusal leaves the session usable.
    auto refused = co_await anna->login(LoginKind::Nickname, "anna", "wrong", "");
    EXPECT_TRUE(error_of(refused) && error_of(refused)->is<NetError::Server>());
    // The error code exists only in the Server kind of error, so the pointer is tested before it
    // is read.
    if (auto e = error_of(refused); e && e->get<NetError::Server>()) {
      EXPECT_EQ(e->get<NetError::Server>()->code, "bad_credentials");
    }
    auto who = co_await anna->login(LoginKind::Email, "anna@korvenna.test", "anna-pass", "");
    EXPECT_TRUE(who && who->display_name == "Анна Смирнова");
    auto b = co_await boris->login(LoginKind::Phone, "+79990000002", "boris-pass", "");
    EXPECT_TRUE(b.has_value());
    // Taken before anna does anything that reaches boris. The waits below follow the order of her
    // actions, because next_push drops what it skips.
    auto boris_pushes = co_await boris->take_pushes();
    EXPECT_TRUE(boris_pushes.has_value());
    if (!who || !b || !boris_pushes) co_return;

    const std::int64_t direct = co_await chat_titled(*anna, "Борис Петров");
    auto history = co_await anna->open_chat(direct, 50);
    EXPECT_TRUE(history && !history->empty());

    auto sent = co_await anna->send_message(direct, "привет из теста", std::nullopt);
    EXPECT_TRUE(sent.has_value());
    if (!sent) co_return;
    // The id from anna's answer picks out the push, so an unrelated message in the chat cannot
    // satisfy the check.
    auto appended = co_await next_push<ServerPush::MessageAppended>(
        *boris_pushes, [&](const auto& p) { return p.message_id == sent->message_id; });
    EXPECT_TRUE(appended && appended->text == "привет из теста" && appended->author_name == "Анна Смирнова");

    auto reply = co_await boris->send_message(direct, "ответ", sent->message_id);
    EXPECT_TRUE(reply.has_value());
    if (!reply) co_return;
    auto opened = co_await anna->open_chat(direct, 50);
    EXPECT_TRUE(opened.has_value());
    if (opened) {
      // The reply is looked up by id, not by position, and the end iterator is tested before it is
      // dereferenced because EXPECT_TRUE does not stop the body.
      auto it = std::find_if(opened->begin(), opened->end(),
                             [&](const auto& m) { return m.message_id == reply->message_id; });
      EXPECT_TRUE(it != opened->end() && it->reply_to == sent->message_id && it->reply_preview.has_value());
    }

    auto reacted = co_await anna->react(direct, reply->message_id, "👍", true);
    EXPECT_TRUE(reacted.has_value());
    if (reacted) {
      auto it = std::find_if(reacted->begin(), reacted->end(), [](const auto& r) { return r.emoji == "👍"; });
      // The expected count of 1 together with `mine` means that the single reaction on the message
      // is the one anna has just made.
      EXPECT_TRUE(it != reacted->end() && it->count == 1 && it->mine);
    }
    auto reaction_push = co_await next_push<ServerPush::ReactionChanged>(
        *boris_pushes, [&](const auto& p) { return p.message_id == reply->message_id; });
    EXPECT_TRUE(reaction_push.has_value());

    // Takes the position `seq` of the message, whereas react and delete_message take its
    // `message_id`; the two numbers are not interchangeable.
    auto marked = co_await anna->mark_read(direct, reply->seq);
    EXPECT_TRUE(marked.has_value());
    auto read_push = co_await next_push<ServerPush::ReadStateChanged>(
        *boris_pushes, [&](const auto& p) { return p.container_tenant_id == direct; });
    EXPECT_TRUE(read_push.has_value());

    auto typed = co_await anna->typing(direct, true);
    EXPECT_TRUE(typed.has_value());
    auto typing_push = co_await next_push<ServerPush::Typing>(
        *boris_pushes, [&](const auto& p) { return p.container_tenant_id == direct && p.typing; });
    EXPECT_TRUE(typing_push.has_value());

    // The reply was written by boris, so the server must refuse anna here. Her own message,
    // deleted next, shows that the refusal concerns authorship and not deletion as such.
    auto not_mine = co_await anna->delete_message(direct, reply->message_id);
    EXPECT_TRUE(error_of(not_mine) && error_of(not_mine)->is<NetError::Server>());
    auto deleted = co_await anna->delete_message(direct, sent->message_id);
    EXPECT_EQ(deleted, NetResult<std::int64_t>(sent->message_id));
    auto removed_push = co_await next_push<ServerPush::MessageRemoved>(
        *boris_pushes, [&](const auto& p) { return p.message_id == sent->message_id; });
    EXPECT_TRUE(removed_push.has_value());

    auto users = co_await anna->find_users("vera");
    EXPECT_TRUE(users.has_value());
    // Stays 0 when the search does not return vera, which the check after the loop reports. The
    // loop compares nicknames exactly, since a search may return other users as well.
    std::int64_t vera_tenant = 0;
    if (users) {
      for (const auto& u : *users) {
        if (u.nickname == "vera") vera_tenant = u.tenant_id;
      }
    }
    EXPECT_NE(vera_tenant, 0);
    // The argument is a user's `tenant_id`, the result the id of the chat, which is what chat_info
    // expects.
    auto with_vera = co_await anna->start_chat(vera_tenant);
    EXPECT_TRUE(with_vera.has_value());
    if (with_vera) {
      auto info = co_await anna->chat_info(*with_vera);
      EXPECT_TRUE(info && info->type_code == "d" && info->peer.has_value());
    }

    auto group = co_await anna->create_group("Тестовая группа", "g");
    EXPECT_TRUE(group.has_value());
    if (group) {
      auto info = co_await anna->chat_info(*group);
      // A new group is expected to have one member, its creator.
      EXPECT_TRUE(info && info->title == "Тестовая группа" && info->members.size() == 1);
    }
    // The id comes from anna's list because boris is about to join. Joining and leaving both
    // answer with the id of the chat; leaving the direct chat must be refused.
    const std::int64_t channel = co_await chat_titled(*anna, "Новости клуба");
    auto joined = co_await boris->join_group(channel);
    EXPECT_EQ(joined, NetResult<std::int64_t>(channel));
    auto left = co_await boris->leave_group(channel);
    EXPECT_EQ(left, NetResult<std::int64_t>(channel));
    auto cannot_leave = co_await boris->leave_group(direct);
    EXPECT_TRUE(error_of(cannot_leave) && error_of(cannot_leave)->is<NetError::Server>());

    auto profile = co_await anna->get_profile();
    EXPECT_TRUE(profile && profile->nickname == "anna");
    auto edited = co_await anna->update_profile("новое о себе");
    EXPECT_TRUE(edited && edited->bio == std::optional<std::string>("новое о себе"));
    // Each request above has been awaited, so an entry still in the table would be one that was
    // not removed when its answer came.
    EXPECT_EQ(anna->pending_count(), 0u);
    EXPECT_EQ(boris->pending_count(), 0u);
  });
}

// Sizes around the chunk size; what the peer keeps equals the file, and fetch_media returns it.
TEST_F(PeerSessionTest, ChunkedUploadAndFetchReturnTheSameBytes) {
  run([this]() -> asio::awaitable<void> {
    auto anna = co_await login_as("anna");
    if (!anna) co_return;
    const std::int64_t chat = co_await chat_titled(*anna, "Борис Петров");
    constexpr std::uint32_t kChunk = 1000;
    peer_.messenger().set_chunk_bytes(kChunk);
    struct Case {
      std::size_t size;
      bool fetch;
    };
    // With chunks of 1000 bytes the sizes sit on either side of the boundary: 999 and 1000 bytes
    // fit in one chunk, 1001 needs a second chunk for its last byte, and 0 is the file without
    // data.
    const std::vector<Case> cases = {{0, true},      {1, true},          {kChunk - 1, true},
                                     {kChunk, true}, {kChunk + 1, true}, {3u << 20, true}};
    for (const auto& c : cases) {
      const auto file = file_of(c.size, static_cast<unsigned>(c.size));
      // Applies to the 3 MiB case alone. At 1000 bytes it would take 3146 chunks; at 1 MiB it
      // takes exactly 3.
      if (c.size > kChunk + 1) peer_.messenger().set_chunk_bytes(1u << 20);
      auto key = co_await anna->upload_chunked(chat, "file", std::string("f.bin"), file);
      EXPECT_TRUE(key.has_value()) << c.size << ": " << (key ? "" : key.error().display());
      // Goes on to the next size, so one failure does not hide the results of the others.
      if (!key) continue;
      // The peer's own copy is compared first, then the download. If both were wrong in the same
      // way, a round trip alone would not show it.
      auto kept = peer_.messenger().upload(*key);
      EXPECT_TRUE(kept && kept->complete && kept->bytes == file) << c.size;
      // The reference is put together by hand from the chat and the upload key: chat 5 and key 9
      // give media/5/9/full.
      auto back =
          co_await anna->fetch_media(chat, "media/" + std::to_string(chat) + "/" + std::to_string(*key) + "/full");
      EXPECT_TRUE(back && *back == file) << c.size << ": " << (back ? "" : back.error().display());
    }
    peer_.messenger().set_chunk_bytes(1u << 20);
    // Twenty full chunks of 1 MiB. The file is compared with the peer's copy and not fetched back,
    // because a download comes in a single answer, and 6 MiB is already too large for that in a
    // later test.
    const auto big = file_of(20u << 20, 20);
    auto key = co_await anna->upload_chunked(chat, "file", std::nullopt, big);
    EXPECT_TRUE(key.has_value()) << (key ? "" : key.error().display());
    if (key) {
      auto kept = peer_.messenger().upload(*key);
      EXPECT_TRUE(kept && kept->complete && kept->bytes == big);
    }
    auto missing = co_await anna->fetch_media(chat, "media/" + std::to_string(chat) + "/999999/full");
    EXPECT_TRUE(error_of(missing) && error_of(missing)->is<NetError::Server>());
    EXPECT_EQ(anna->pending_range_count(), 0u);
  });
}

TEST_F(PeerSessionTest, EachRangeStatusGivesItsError) {
  struct Case {
    peer::RangeStatus status;
    NetError error;
  };
  // Forbidden maps to a server error and ChecksumErr to a text of its own; the other three share
  // one protocol error text that ends with the name of the status.
  const std::vector<Case> cases = {
      {peer::RangeStatus::NotFound, NetError::protocol("range-загрузка: ответ со статусом NotFound")},
      {peer::RangeStatus::Forbidden, NetError::server("forbidden", "нет доступа к чату")},
      {peer::RangeStatus::RangeErr, NetError::protocol("range-загрузка: ответ со статусом RangeErr")},
      {peer::RangeStatus::ChecksumErr,
       NetError::protocol("сервер отверг чек-сумму чанка загрузки (Стрибог не сошёлся)")},
      {peer::RangeStatus::Internal, NetError::protocol("range-загрузка: ответ со статусом Internal")},
  };
  run([&]() -> asio::awaitable<void> {
    const NetSettings short_wait{500ms};  // named first: coroutine rule C1
    auto anna = co_await login_as("anna", short_wait);
    if (!anna) co_return;
    const std::int64_t chat = co_await chat_titled(*anna, "Борис Петров");
    // The 350-byte files below split into chunks of 100, 100, 100 and 50 bytes. A fault on the
    // second chunk thus comes after one accepted chunk and with two still to go.
    peer_.messenger().set_chunk_bytes(100);
    for (const auto& c : cases) {
      peer::MessengerFaults faults;
      faults.range = peer::RangeFault::Status;
      faults.range_status = c.status;
      faults.range_chunk = 2;
      peer_.messenger().set_faults(faults);
      auto key = co_await anna->upload_chunked(chat, "file", std::nullopt, file_of(350, 1));
      // The whole error is compared, text included, so rewording a message in the client makes
      // this fail.
      EXPECT_EQ(error_of(key), c.error) << static_cast<int>(c.status);
    }
    // No reply at all to the first chunk: the upload has to end by the session's 500 ms wait, and
    // its entry must leave the range table with it.
    peer::MessengerFaults silent;
    silent.range = peer::RangeFault::Silence;
    silent.range_chunk = 1;
    peer_.messenger().set_faults(silent);
    auto key = co_await anna->upload_chunked(chat, "file", std::nullopt, file_of(350, 2));
    EXPECT_EQ(error_of(key), NetError::timeout());
    // Covers the failed uploads of the loop as well as the timed-out one, since all of them ran on
    // this session.
    EXPECT_EQ(anna->pending_range_count(), 0u);
    // The peer kept counting range requests: the failing chunk was the last one sent.
    for (const auto& u : peer_.messenger().uploads()) EXPECT_LE(u.range_requests, 2u);
  });
}

// The server closes while three requests and one chunk wait: all end Closed, the queued push is
// still delivered, then the push channel ends; later requests fail at once with Closed, whether
// the writer has noticed the closed stream yet or not.
TEST_F(PeerSessionTest, ServerClosingWhileRequestsWait) {
  run([this]() -> asio::awaitable<void> {
    const NetSettings short_wait{400ms};  // named first: coroutine rule C1
    auto anna = co_await login_as("anna", short_wait);
    if (!anna) co_return;
    auto pushes = co_await anna->take_pushes();
    EXPECT_TRUE(pushes.has_value());
    if (!pushes) co_return;
    const std::int64_t chat = co_await chat_titled(*anna, "Борис Петров");
    auto sent = co_await anna->send_message(chat, "перед закрытием", std::nullopt);  // pushed to anna too
    EXPECT_TRUE(sent.has_value());

    peer::MessengerFaults faults;
    faults.request = peer::RequestFault::Silence;
    // The silence is limited to this kind of request, so the second session can still log in and
    // send its message while the fault is active.
    faults.on_kind = "ListChats";
    faults.range = peer::RangeFault::Silence;
    faults.range_chunk = 1;
    peer_.messenger().set_faults(faults);

    // A second session whose wait is long enough for the four to be set up.
    const NetSettings long_wait{3s};
    auto waiting = co_await connect(long_wait);
    if (!waiting) co_return;
    auto logged = co_await waiting->login(LoginKind::Nickname, "anna", "anna-pass", "");
    EXPECT_TRUE(logged.has_value());
    auto waiting_pushes = co_await waiting->take_pushes();
    // Its push goes to the sending session too and is left unread until after the close. That
    // makes it the queued push which must still be delivered.
    auto sent2 = co_await waiting->send_message(chat, "в очереди", std::nullopt);
    EXPECT_TRUE(sent2.has_value());

    auto ex = co_await asio::this_coro::executor;
    // Unbounded, so a task can hand over its result with try_send without waiting for room. Each
    // task below holds its own copy of the sender and a shared reference to the session.
    auto [tx, rx] = async::make_unbounded_channel<std::optional<NetError>>();
    for (int i = 0; i < 3; ++i) {
      async::spawn(ex, [waiting, tx = tx]() mutable -> asio::awaitable<void> {
        auto r = co_await waiting->list_chats();
        (void)tx.try_send(error_of(r));
      });
    }
    async::spawn(ex, [waiting, chat, tx = tx]() mutable -> asio::awaitable<void> {
      // Ten bytes make a single chunk, and that chunk is the one the peer leaves unanswered.
      auto r = co_await waiting->upload_chunked(chat, "file", std::nullopt, file_of(10, 3));
      (void)tx.try_send(error_of(r));
    });
    // Wait until all four wait, then make the peer close the connection on the next request.
    for (int i = 0; i < 200 && !(waiting->pending_count() == 3 && waiting->pending_range_count() == 1); ++i) {
      // At most 200 rounds of 10 ms, about 2 s in all. This is kept below the session's 3 s wait,
      // so the waiting calls should not time out before the close is triggered.
      co_await async::sleep_for(10ms);
    }
    EXPECT_EQ(waiting->pending_count(), 3u);
    EXPECT_EQ(waiting->pending_range_count(), 1u);
    // The same struct is reused with two fields changed. The range part still says Silence, so the
    // chunk goes on waiting while GetProfile now triggers the close.
    faults.request = peer::RequestFault::CloseMidRequest;
    faults.on_kind = "GetProfile";
    peer_.messenger().set_faults(faults);
    // The server carried the last one out and closed: none of them can be known not to have gone.
    auto closing = co_await waiting->get_profile();
    EXPECT_EQ(error_of(closing), NetError::closed_after_post());
    for (int i = 0; i < 4; ++i) {
      // The four results may come in any order, which does not matter because the same error is
      // expected from each.
      auto r = co_await rx.receive();
      EXPECT_TRUE(r.has_value());
      if (r) {
        EXPECT_EQ(*r, std::optional<NetError>(NetError::closed_after_post()));
      }
    }
    EXPECT_EQ(waiting->pending_count(), 0u);
    EXPECT_EQ(waiting->pending_range_count(), 0u);

    EXPECT_TRUE(waiting_pushes.has_value());
    if (waiting_pushes) {
      auto first = co_await async::with_timeout(waiting_pushes->receive(), 10s);
      EXPECT_TRUE(first && *first && std::holds_alternative<ServerPush::MessageAppended>(**first));
      bool ended = false;
      // Other pushes may be queued behind the first, so up to ten are drained in search of the
      // end. A timeout also leaves the loop, but the check inside has reported it by then.
      for (int i = 0; i < 10 && !ended; ++i) {
        auto next = co_await async::with_timeout(waiting_pushes->receive(), 10s);
        EXPECT_TRUE(next.has_value());
        ended = !next || !*next;
      }
      EXPECT_TRUE(ended);
    }

    // Later requests: Closed at once, every time.
    peer_.messenger().set_faults(peer::MessengerFaults{});
    // The first session has its own connection, so its answer shows that the close hit only the
    // other one. The faults have to be cleared beforehand, or a fault meant for the other session
    // could disturb it.
    auto unaffected = co_await anna->list_chats();
    EXPECT_TRUE(unaffected.has_value());
    for (int i = 0; i < 10; ++i) {
      auto r = co_await waiting->mark_read(chat, 1);
      // The plain closed() error, unlike closed_after_post() above: these calls begin after the
      // connection has ended, so the request is known not to have gone out.
      EXPECT_EQ(error_of(r), NetError::closed());
    }
    auto after = co_await waiting->list_chats();
    EXPECT_EQ(error_of(after), NetError::closed());
    EXPECT_EQ(waiting->pending_count(), 0u);
  });
}

// Each way the peer can end a connection: the session's reader ends, and from then on every
// request, chunked upload and chunk fails at once with Closed (the wait here is long enough that
// a request left to time out would show as Timeout), while a session on another connection goes on.
TEST_F(PeerSessionTest, EveryRequestAfterTheConnectionEndedFailsAtOnceWithClosed) {
  run([&]() -> asio::awaitable<void> {
    // Logged in before any fault is set and kept through all the rounds as the session that must
    // not be affected.
    auto other = co_await login_as("boris");
    if (!other) co_return;
    const std::int64_t chat = co_await chat_titled(*other, "Анна Смирнова");
    for (const auto& c : peer::kConnectionEnds) {
      // Failures name the case: this body moves between the runtime's threads, where a
      // SCOPED_TRACE cannot follow it.
      peer_.messenger().set_faults(peer::MessengerFaults{});
      // Set before anna's connection is made and taken back right after her login. The login
      // itself must still succeed, since the end is due after it.
      peer_->set_faults(peer::Faults{peer::HelloFault::None, c.after_login, 1});
      const NetSettings long_wait{3s};  // named first: coroutine rule C1
      auto anna = co_await login_as("anna", long_wait);
      peer_->set_faults(peer::Faults{});
      if (!anna) co_return;
      auto pushes = co_await anna->take_pushes();
      EXPECT_TRUE(pushes.has_value()) << c.name;
      if (!pushes) co_return;
      // Some ends need a request to set them off, and that request was already posted when the
      // connection went, hence closed_after_post(). In the other cases nothing is sent and the end
      // comes by itself.
      if (c.on_request != peer::RequestFault::None) {
        peer::MessengerFaults faults;
        faults.request = c.on_request;
        faults.on_kind = "GetProfile";
        peer_.messenger().set_faults(faults);
        auto waiting = co_await anna->get_profile();
        EXPECT_EQ(error_of(waiting), NetError::closed_after_post()) << c.name;
      }
      // The push channel ends once the session's reader has ended.
      bool ended = false;
      // Pushes queued before the end are read and dropped on the way. Without this wait the first
      // request below could be posted before the end was noticed, and its error could then be
      // closed_after_post() instead of closed().
      for (int i = 0; i < 100 && !ended; ++i) {
        auto next = co_await async::with_timeout(pushes->receive(), 10s);
        ended = !next || !*next;
      }
      EXPECT_TRUE(ended) << c.name;
      peer_.messenger().set_faults(peer::MessengerFaults{});

      auto chats = co_await anna->list_chats();
      EXPECT_EQ(error_of(chats), NetError::closed()) << c.name;
      auto sent = co_await anna->send_message(chat, "после разрыва", std::nullopt);
      EXPECT_EQ(error_of(sent), NetError::closed()) << c.name;
      auto key = co_await anna->upload_chunked(chat, "file", std::nullopt, file_of(10, 4));
      EXPECT_EQ(error_of(key), NetError::closed()) << c.name;
      // Sent directly because upload_chunked makes a request before its first chunk and would
      // already fail there. Only `key_text` is filled in, as the call is expected to fail with
      // Closed whatever the other fields hold.
      protocol::RangeRequest chunk;
      chunk.key_text = "1";
      const auto data = file_of(3, 5);
      auto chunk_sent = co_await anna->upload_range_chunk(chunk, data);
      EXPECT_EQ(error_of(chunk_sent), NetError::closed()) << c.name;
      EXPECT_EQ(anna->pending_count(), 0u) << c.name;
      EXPECT_EQ(anna->pending_range_count(), 0u) << c.name;

      // Sent in every round, after the faults have been cleared, on the connection that stayed
      // open.
      auto still = co_await other->list_chats();
      EXPECT_TRUE(still.has_value()) << c.name;
    }
  });
}

// The server's chunk size is judged before any chunk goes out: 0, and one whose chunk cannot fit
// a frame (16 MiB of payload), are refused with the protocol error; the peer sees no range request.
TEST_F(PeerSessionTest, UnusableChunkSizesAreRefusedBeforeAnyChunk) {
  struct Case {
    std::uint32_t chunk_bytes;
    std::string text;  // the start of the protocol error's text (the rest names the room left)
  };
  // A chunk of 16777216 bytes would fill the whole payload by itself, yet a range request also
  // carries its fields: 55 bytes plus the key text before the data, by the layout that parse_chunk
  // reads. The last case is the largest value the 32-bit field can hold.
  const Case cases[] = {
      {0, "range-загрузка: сервер предложил размер чанка 0"},
      {16u << 20, "range-загрузка: чанк в 16777216 байт не помещается в один кадр (не больше "},
      {0xFFFFFFFFu, "range-загрузка: чанк в 4294967295 байт не помещается в один кадр (не больше "},
  };
  run([&]() -> asio::awaitable<void> {
    auto anna = co_await login_as("anna");
    if (!anna) co_return;
    const std::int64_t chat = co_await chat_titled(*anna, "Борис Петров");
    // Keys that the peer already holds are noted, so the count below covers just the uploads made
    // here.
    std::set<std::int64_t> before;
    for (const auto& u : peer_.messenger().uploads()) before.insert(u.upload_key);
    for (const auto& c : cases) {
      peer_.messenger().set_chunk_bytes(c.chunk_bytes);
      // The file has 3 bytes and would fit any of the two large chunk sizes. The refusal therefore
      // depends on the size the server offers, not on the data to be sent.
      auto key = co_await anna->upload_chunked(chat, "file", std::string("f.bin"), file_of(3, 6));
      EXPECT_TRUE(error_of(key) && error_of(key)->is<NetError::Protocol>()) << c.chunk_bytes;
      if (auto e = error_of(key)) {
        // rfind with position 0 matches only at the start of the text, so this is a prefix test.
        // The tail with the room left is not pinned to a number.
        EXPECT_EQ(e->display().rfind("нарушение протокола: " + c.text, 0), 0u) << e->display();
      }
    }
    std::size_t announced = 0;
    for (const auto& u : peer_.messenger().uploads()) {
      if (before.contains(u.upload_key)) continue;
      ++announced;
      EXPECT_EQ(u.range_requests, 0u) << "a chunk of upload " << u.upload_key << " was sent";
    }
    // All three uploads are known to the peer, because the chunk size arrives in its answer to the
    // announcement. The refusal comes after that, with no range request made.
    EXPECT_EQ(announced, std::size(cases));
    peer_.messenger().set_chunk_bytes(1000);
    // The same file with a usable chunk size: the refusals have not spoiled the session.
    auto fine = co_await anna->upload_chunked(chat, "file", std::nullopt, file_of(3, 6));
    EXPECT_TRUE(fine.has_value());
  });
}

// Media kept by upload_media and by chunked uploads, sent as a media message and as an album that
// replies to it: both answers are real, and the messages come back from open_chat (the other
// member's too) with their attachments in order, their references fetching the uploaded bytes.
TEST_F(PeerSessionTest, MediaAndAlbumMessagesAppearWithTheirAttachments) {
  run([this]() -> asio::awaitable<void> {
    auto anna = co_await login_as("anna");
    auto boris = co_await login_as("boris");
    if (!anna || !boris) co_return;
    auto boris_pushes = co_await boris->take_pushes();
    EXPECT_TRUE(boris_pushes.has_value());
    if (!boris_pushes) co_return;
    const std::int64_t direct = co_await chat_titled(*anna, "Борис Петров");
    const std::int64_t notes = co_await chat_titled(*anna, "Избранное");

    // A picture 12 wide and 7 high. The largest products are 11 * 20 = 220 and 6 * 30 = 180, so
    // the casts to a byte lose nothing.
    const auto png = peer::make_png(12, 7, [](std::uint32_t x, std::uint32_t y, std::uint8_t rgb[3]) {
      rgb[0] = static_cast<std::uint8_t>(x * 20);
      rgb[1] = static_cast<std::uint8_t>(y * 30);
      rgb[2] = 99;
    });
    const std::vector<std::uint8_t> png_bytes(png.begin(), png.end());
    auto uploaded = co_await anna->upload_media(direct, "image", std::string("кадр.png"), png_bytes);
    EXPECT_TRUE(uploaded.has_value()) << (uploaded ? "" : uploaded.error().display());
    if (!uploaded) co_return;
    EXPECT_EQ(uploaded->attachment.media_kind, "image");
    EXPECT_EQ(uploaded->attachment.size_bytes, static_cast<std::int64_t>(png_bytes.size()));
    EXPECT_EQ(uploaded->attachment.filename, std::optional<std::string>("кадр.png"));
    // Width and height must be those given to make_png.
    EXPECT_EQ(uploaded->attachment.width, std::optional<std::int64_t>(12));
    EXPECT_EQ(uploaded->attachment.height, std::optional<std::int64_t>(7));
    auto kept = peer_.messenger().upload(uploaded->upload_id);
    EXPECT_TRUE(kept && kept->complete && std::ranges::equal(kept->bytes, png_bytes));

    // The blurhash is supplied with the message, not with the upload, and has to reappear on the
    // attachment when the chat is opened.
    auto media = co_await anna->send_media_message(direct, uploaded->upload_id, "подпись к кадру", std::nullopt,
                                                   std::string("LEHV6nWB2yk8"));
    EXPECT_TRUE(media.has_value()) << (media ? "" : media.error().display());
    if (!media) co_return;
    EXPECT_EQ(media->container_tenant_id, direct);
    auto media_push = co_await next_push<ServerPush::MessageAppended>(
        *boris_pushes, [&](const auto& p) { return p.message_id == media->message_id; });
    EXPECT_TRUE(media_push && media_push->attachments.size() == 1 && media_push->text == "подпись к кадру");

    // Two files through the chunked upload, several chunks each, then an album replying to the picture.
    peer_.messenger().set_chunk_bytes(700);
    // With chunks of 700 bytes the first file takes 700, 700 and 600 bytes, the second 700 and 1.
    const auto first = file_of(2000, 7), second = file_of(701, 8);
    auto key1 = co_await anna->upload_chunked(direct, "file", std::string("один.bin"), first);
    auto key2 = co_await anna->upload_chunked(direct, "audio", std::nullopt, second);
    EXPECT_TRUE(key1 && key2);
    if (!key1 || !key2) co_return;
    // The two items differ in kind, size, file name and blurhash, so swapped attachments would be
    // noticed below.
    std::vector<protocol::AlbumItem> items(2);
    items[0].upload_id = *key1;
    items[0].blurhash = "L00000fQfQfQ";
    items[1].upload_id = *key2;
    auto album = co_await anna->send_album_message(direct, items, "альбом", media->message_id);
    EXPECT_TRUE(album.has_value()) << (album ? "" : album.error().display());
    if (!album) co_return;
    EXPECT_GT(album->seq, media->seq);

    // What each member reads back.
    for (auto* reader : {anna.get(), boris.get()}) {
      // Plain pointers are enough in this loop, as `anna` and `boris` own the sessions until the
      // body ends. Ten messages cover both new ones, which are the latest in the chat.
      auto opened = co_await reader->open_chat(direct, 10);
      EXPECT_TRUE(opened.has_value());
      if (!opened) continue;
      auto find = [&](std::int64_t id) {
        return std::find_if(opened->begin(), opened->end(), [&](const auto& m) { return m.message_id == id; });
      };
      auto m = find(media->message_id);
      EXPECT_TRUE(m != opened->end());
      if (m != opened->end()) {
        EXPECT_EQ(m->text, "подпись к кадру");
        EXPECT_EQ(m->seq, media->seq);
        EXPECT_EQ(m->attachments.size(), 1u);
        // The size check does not stop the body, so the index is guarded separately.
        if (!m->attachments.empty()) {
          const auto& a = m->attachments[0];
          EXPECT_EQ(a.full_ref, uploaded->attachment.full_ref);
          EXPECT_EQ(a.blurhash, std::optional<std::string>("LEHV6nWB2yk8"));
          EXPECT_EQ(a.width, std::optional<std::int64_t>(12));
          // The reference comes from the message as this reader received it, so the check covers
          // what a member can really download, the recipient included.
          auto bytes = co_await reader->fetch_media(direct, a.full_ref);
          EXPECT_TRUE(bytes && *bytes == png_bytes) << (bytes ? "" : bytes.error().display());
        }
      }
      auto al = find(album->message_id);
      EXPECT_TRUE(al != opened->end());
      if (al != opened->end()) {
        EXPECT_EQ(al->text, "альбом");
        EXPECT_EQ(al->reply_to, std::optional<std::int64_t>(media->message_id));
        EXPECT_EQ(al->attachments.size(), 2u);
        if (al->attachments.size() == 2) {
          EXPECT_EQ(al->attachments[0].media_kind, "file");
          EXPECT_EQ(al->attachments[0].filename, std::optional<std::string>("один.bin"));
          EXPECT_EQ(al->attachments[0].blurhash, std::optional<std::string>("L00000fQfQfQ"));
          EXPECT_EQ(al->attachments[0].size_bytes, 2000);
          EXPECT_EQ(al->attachments[1].media_kind, "audio");
          EXPECT_EQ(al->attachments[1].size_bytes, 701);
          auto a = co_await reader->fetch_media(direct, al->attachments[0].full_ref);
          auto b = co_await reader->fetch_media(direct, al->attachments[1].full_ref);
          EXPECT_TRUE(a && *a == first);
          EXPECT_TRUE(b && *b == second);
        }
      }
    }

    // Uploads that do not belong to the chat are refused by the server, and nothing is appended.
    const auto before = peer_.messenger().chat(direct);
    auto unknown = co_await anna->send_media_message(direct, 987654321, "", std::nullopt, std::nullopt);
    EXPECT_TRUE(error_of(unknown) && error_of(unknown)->is<NetError::Server>());
    const std::vector<std::uint8_t> three{1, 2, 3};
    auto elsewhere = co_await anna->upload_media(notes, "file", std::nullopt, three);
    EXPECT_TRUE(elsewhere.has_value());
    if (elsewhere) {
      // The first item belongs to this chat, the second was uploaded to another. One foreign item
      // must make the server refuse the whole album, not send it with the rest.
      std::vector<protocol::AlbumItem> mixed(2);
      mixed[0].upload_id = *key1;
      mixed[1].upload_id = elsewhere->upload_id;
      auto refused = co_await anna->send_album_message(direct, mixed, "", std::nullopt);
      EXPECT_TRUE(error_of(refused) && error_of(refused)->is<NetError::Server>());
      if (auto e = error_of(refused); e && e->get<NetError::Server>()) {
        EXPECT_EQ(e->get<NetError::Server>()->code, "not_found");
      }
    }
    const auto after = peer_.messenger().chat(direct);
    EXPECT_TRUE(before && after && before->messages.size() == after->messages.size());
    EXPECT_EQ(anna->pending_count(), 0u);
    EXPECT_EQ(anna->pending_range_count(), 0u);
  });
}

// A 3 MiB object comes back byte for byte in one MediaData answer (about 11 MB of JSON, inside
// the 16 MiB frame limit); one whose answer would not fit is refused by the server, and the
// session goes on.
TEST_F(PeerSessionTest, FetchMediaOfThreeMebibytesReturnsIdenticalBytes) {
  run([this]() -> asio::awaitable<void> {
    auto anna = co_await login_as("anna");
    if (!anna) co_return;
    const std::int64_t chat = co_await chat_titled(*anna, "Походный клуб");
    const auto file = file_of(3u << 20, 33);
    auto key = co_await anna->upload_chunked(chat, "video", std::string("clip.mp4"), file);
    EXPECT_TRUE(key.has_value()) << (key ? "" : key.error().display());
    if (!key) co_return;
    const std::string ref = "media/" + std::to_string(chat) + "/" + std::to_string(*key) + "/full";
    auto back = co_await anna->fetch_media(chat, ref);
    EXPECT_TRUE(back.has_value()) << (back ? "" : back.error().display());
    if (back) {
      EXPECT_EQ(back->size(), file.size());
      EXPECT_TRUE(*back == file);
    }

    // At the ratio of the first object, 3 MiB to about 11 MB of JSON, 6 MiB would give about 22
    // MB, over the limit of 16 MiB. The upload still succeeds because it travels in chunks; just
    // the download needs one large answer.
    const auto too_big = file_of(6u << 20, 34);
    auto big_key = co_await anna->upload_chunked(chat, "video", std::nullopt, too_big);
    EXPECT_TRUE(big_key.has_value());
    if (big_key) {
      auto refused =
          co_await anna->fetch_media(chat, "media/" + std::to_string(chat) + "/" + std::to_string(*big_key) + "/full");
      EXPECT_TRUE(error_of(refused) && error_of(refused)->is<NetError::Server>());
      if (auto e = error_of(refused); e && e->get<NetError::Server>()) {
        EXPECT_EQ(e->get<NetError::Server>()->code, "too_large");
      }
    }
    // Fetching the first object again shows that the refusal left the session and the stored data
    // usable.
    auto again = co_await anna->fetch_media(chat, ref);
    EXPECT_TRUE(again && *again == file);
    EXPECT_EQ(anna->pending_count(), 0u);
  });
}

// Eight tasks share one session and each makes 200 requests of mixed kinds (answers, pushes,
// chunked uploads, downloads, a notice that waits for nothing) on the fixture's four runtime
// threads: every request ends, every one is answered as it should be, and both tables are empty
// at the end.
constexpr int kTasks = 8;
// Has to stay a multiple of the 8 request kinds. Each task then makes every kind 25 times whatever
// its offset, and the tasks together send 8 * 200 / 8 = 200 messages, a number checked at the end.
constexpr int kPerTask = 200;

TEST_F(PeerSessionTest, ManyConcurrentRequestsFromSeveralTasksAreEachAnswered) {
  run(
      [this]() -> asio::awaitable<void> {
        auto anna = co_await login_as("anna");
        if (!anna) co_return;
        const std::int64_t chat = co_await chat_titled(*anna, "Борис Петров");
        peer_.messenger().set_chunk_bytes(256);
        // At 256 bytes per chunk this object takes 6 chunks, the last of 220 bytes. The tasks
        // compare their downloads with it through a reference, so it must outlive them; this body
        // waits for their tallies before it ends.
        const auto stored = file_of(1500, 5);
        auto stored_key = co_await anna->upload_chunked(chat, "file", std::nullopt, stored);
        EXPECT_TRUE(stored_key.has_value());
        if (!stored_key) co_return;
        const std::string ref = "media/" + std::to_string(chat) + "/" + std::to_string(*stored_key) + "/full";

        // Each task fills its own tally and sends it once when it has finished, so the counters
        // need no lock.
        struct Tally {
          int answered = 0;  // ended with the expected value
          int failed = 0;    // ended with an error or an unexpected value (reported)
          std::vector<std::int64_t> message_ids;
        };
        auto ex = co_await asio::this_coro::executor;
        auto [tx, rx] = async::make_unbounded_channel<Tally>();
        for (int t = 0; t < kTasks; ++t) {
          async::spawn(ex, [anna, chat, ref, &stored, t, tx = tx]() mutable -> asio::awaitable<void> {
            Tally tally;
            auto count = [&](bool ok, const char* what, const std::optional<NetError>& e) {
              if (ok) {
                ++tally.answered;
              } else {
                ++tally.failed;
                // An error prints its text; a success with unexpected content has no error to show
                // and prints "wrong value".
                ADD_FAILURE() << "task " << t << ", " << what << ": " << (e ? e->display() : "wrong value");
              }
            };
            for (int i = 0; i < kPerTask; ++i) {
              // The offset by `t` makes the tasks differ at the same step: at i = 0, task 0 lists
              // chats while task 3 asks for the profile.
              switch ((i + t) % 8) {
                case 0: {
                  auto r = co_await anna->list_chats();
                  count(r && !r->empty(), "list_chats", error_of(r));
                  break;
                }
                case 1: {
                  auto r = co_await anna->open_chat(chat, 5);
                  count(r.has_value(), "open_chat", error_of(r));
                  break;
                }
                case 2: {
                  // Task and step make the text unique, which lets a message be traced to the
                  // request that sent it.
                  const std::string text = "параллельно " + std::to_string(t) + "/" + std::to_string(i);
                  auto r = co_await anna->send_message(chat, text, std::nullopt);
                  count(r && r->container_tenant_id == chat, "send_message", error_of(r));
                  if (r) tally.message_ids.push_back(r->message_id);
                  break;
                }
                case 3: {
                  auto r = co_await anna->get_profile();
                  count(r && r->nickname == "anna", "get_profile", error_of(r));
                  break;
                }
                case 4: {
                  // Sizes run from 300 to at most 499 bytes, so each upload takes two chunks of up
                  // to 256. The seed differs for every pair of task and step, as `i` stays below
                  // 1000.
                  const auto file = file_of(static_cast<std::size_t>(300 + i), static_cast<unsigned>(t * 1000 + i));
                  auto r = co_await anna->upload_chunked(chat, "file", std::nullopt, file);
                  count(r.has_value(), "upload_chunked", error_of(r));
                  break;
                }
                case 5: {
                  auto r = co_await anna->fetch_media(chat, ref);
                  count(r && *r == stored, "fetch_media", error_of(r));
                  break;
                }
                case 6: {
                  // Here i + t leaves 6 when divided by 8, so `i` is even exactly when `t` is:
                  // even tasks send true throughout, odd ones false.
                  auto r = co_await anna->typing(chat, i % 2 == 0);
                  count(r.has_value(), "typing", error_of(r));
                  break;
                }
                default: {
                  auto r = co_await anna->find_users("bor");
                  count(r && !r->empty(), "find_users", error_of(r));
                  break;
                }
              }
            }
            (void)tx.try_send(std::move(tally));
          });
        }
        int answered = 0, failed = 0, reported = 0;
        std::vector<std::int64_t> ids;
        for (int t = 0; t < kTasks; ++t) {
          // The tallies arrive in the order in which the tasks finish. A missing one ends the
          // loop, and the check of `reported` then shows how many came.
          auto got = co_await async::with_timeout(rx.receive(), 100s);
          EXPECT_TRUE(got && *got) << "a task did not report";
          if (!got || !*got) break;
          ++reported;
          answered += (*got)->answered;
          failed += (*got)->failed;
          ids.insert(ids.end(), (*got)->message_ids.begin(), (*got)->message_ids.end());
        }
        EXPECT_EQ(reported, kTasks);
        // Uses `reported` and not kTasks, so a task that did not report is not counted a second
        // time as lost requests.
        EXPECT_EQ(answered + failed, reported * kPerTask) << "a request was lost";
        EXPECT_EQ(failed, 0);
        // Every accepted message is stored once, under its own id.
        std::sort(ids.begin(), ids.end());
        // Equal ids are neighbours after the sort, so one pass finds a duplicate. The binary
        // search below depends on the same order.
        EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(kTasks * kPerTask / 8));
        auto kept = peer_.messenger().chat(chat);
        EXPECT_TRUE(kept.has_value());
        if (kept) {
          std::size_t found = 0;
          for (const auto& m : kept->messages) {
            // The chat can also hold messages from before the tasks, so the matches are counted
            // instead of comparing the sizes of the two lists.
            if (std::binary_search(ids.begin(), ids.end(), m.message_id)) ++found;
          }
          EXPECT_EQ(found, ids.size());
        }
        EXPECT_EQ(anna->pending_count(), 0u);
        EXPECT_EQ(anna->pending_range_count(), 0u);
      },
      180s);
}

}  // namespace
}  // namespace korvenna::client_core
