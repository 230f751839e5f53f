/*
 * Drives a client session against an in-process connection and checks how requests, answers,
 * pushes, time-outs and shutdown affect one another. Most cases build a FakeSession, where posted
 * frames come out of one channel, read by a serve callback or by hand, and frames put into the
 * other channel reach their waiters by request number or transfer id. The test bodies are
 * coroutines handed to run, and a case that uses serve installs it first. The two pending counts
 * are the recurring check: however a wait ends, its table entry must be gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "fake_connection.hpp"

namespace korvenna::client_core {
namespace {

using namespace korvenna::client_core::testing;
using protocol::ResponseBody;
using transport::FrameType;
using transport::TransportError;

// Texts are compared whole, so a change of wording or punctuation fails here. The two Closed
// variants differ in the part in brackets: one says the request was not sent, the other that its
// answer will not come, which tells a caller whether repeating it could carry it out twice.
TEST(NetErrorTest, DisplayTexts) {
  struct Case {
    NetError error;
    std::string text;
  };
  // The last two helpers add no error kind of their own. Their texts start with the protocol
  // prefix, so codec_error("bad") reads as a protocol violation, then the codec, then "bad".
  const std::vector<Case> cases = {
      {NetError::transport(TransportError::closed()), "отказ транспорта: соединение закрыто удалённой стороной"},
      {NetError::server("forbidden", "нет доступа к чату"), "сервер отклонил запрос [forbidden]: нет доступа к чату"},
      {NetError::protocol("x"), "нарушение протокола: x"},
      {NetError::closed(), "соединение закрыто (запрос не отправлен)"},
      {NetError::closed_after_post(), "соединение закрыто (ответ не придёт)"},
      {NetError::timeout(), "истёк таймаут ожидания ответа сервера"},
      {codec_error("bad"), "нарушение протокола: кодек нагрузки: bad"},
      {unexpected_response("MessageAccepted", ResponseBody(ResponseBody::Chats{})),
       "нарушение протокола: ожидался ответ MessageAccepted, пришёл Chats"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

// Covers the three ways a checked answer can turn out: the wanted kind yields its body, Error
// keeps the server's code and message, and another kind becomes a Protocol error naming both the
// wanted and the received kind.
TEST(NetErrorTest, ExpectProfile) {
  ResponseBody::Profile p;
  p.account_id = 3;
  p.nickname = "anna";
  p.bio = "hi";
  auto ok = expect_profile(ResponseBody(p));
  // ASSERT works here because the test body is a plain void function. The coroutine bodies further
  // down use EXPECT with an explicit guard or co_return, since the bare return inside ASSERT does
  // not compile in a coroutine.
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, p);

  auto server = expect_profile(ResponseBody(ResponseBody::Error{"c", "m"}));
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(error_of(server), NetError::server("c", "m"));

  auto other = expect_profile(ResponseBody(ResponseBody::GroupLeft{4}));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(error_of(other), NetError::protocol("ожидался ответ Profile, пришёл GroupLeft"));
}

// Numbers from 1, typing takes one too, and answers are matched by number whatever their order.
TEST(SessionTest, NumbersRequestsAndRoutesAnswersByNumber) {
  FakeSession s;
  std::vector<std::uint64_t> seen;
  // typing returns without waiting for an answer, so frames 2 and 3 may land in one batch, and the
  // reversal below then answers 3 before 2.
  s.serve([&seen](std::vector<OutgoingFrame> batch) {
    std::vector<IncomingFrame> out;
    for (auto& f : batch) {
      EXPECT_EQ(f.frame_type, static_cast<std::uint8_t>(FrameType::Request));
      seen.push_back(req_id_of(f));
    }
    // Answer the batch backwards; typing (even numbers here) gets an answer no one waits for.
    std::reverse(batch.begin(), batch.end());
    for (auto& f : batch) {
      const auto id = req_id_of(f);
      // The value encodes the request number, so the caller's result shows which answer it was
      // given: start_chat is request 1 and gets 100, join_group is request 3 and gets 300. Had
      // typing not used up number 2, join_group would see 200.
      out.push_back(response(id, "{\"ChatStarted\":{\"container_tenant_id\":" + std::to_string(id * 100) + "}}"));
    }
    return out;
  });
  s.run([&]() -> asio::awaitable<void> {
    auto first = co_await s.client->start_chat(7);
    EXPECT_EQ(first, NetResult<std::int64_t>(100));
    auto typed = co_await s.client->typing(5, true);
    EXPECT_TRUE(typed.has_value());
    auto third = co_await s.client->join_group(9);
    EXPECT_EQ(third, NetResult<std::int64_t>(300));
    EXPECT_EQ(s.client->pending_count(), 0u);
  });
  // Numbers are recorded before the batch is reversed, so this checks the order of posting and not
  // the order of answering.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 3}));
}

// Each answer kind check: the expected kind, Error, and another kind.
TEST(SessionTest, AnswerKindsAreChecked) {
  FakeSession s;
  // The order of this list is tied to the order of the calls below: the first three entries all
  // answer send_message, to show a wrong kind, a refusal and a success from the same method.
  std::vector<std::string> answers = {
      "{\"Chats\":{\"chats\":[]}}",
      "{\"Error\":{\"code\":\"bad_request\",\"message\":\"нет такого чата\"}}",
      "{\"MessageAccepted\":{\"container_tenant_id\":4,\"message_id\":8,\"seq\":2}}",
      "{\"ReadMarked\":{\"container_tenant_id\":4,\"up_to_seq\":2}}",
      "{\"MessageDeleted\":{\"container_tenant_id\":4,\"message_id\":8}}",
  };
  s.serve([&answers](std::vector<OutgoingFrame> batch) {
    std::vector<IncomingFrame> out;
    for (auto& f : batch) {
      const auto id = req_id_of(f);
      // Request numbers start at 1, so request n gets entry n - 1. A sixth request would make at()
      // throw instead of getting a made-up answer.
      out.push_back(response(id, answers.at(id - 1)));
    }
    return out;
  });
  s.run([&]() -> asio::awaitable<void> {
    auto wrong = co_await s.client->send_message(4, "привет", std::nullopt);
    EXPECT_EQ(error_of(wrong), NetError::protocol("ожидался ответ MessageAccepted, пришёл Chats"));
    auto refused = co_await s.client->send_message(4, "привет", std::nullopt);
    EXPECT_EQ(error_of(refused), NetError::server("bad_request", "нет такого чата"));
    auto sent = co_await s.client->send_message(4, "привет", 1);
    EXPECT_TRUE(sent.has_value());
    // EXPECT does not stop the coroutine, so the result is tested again before it is dereferenced.
    if (sent) {
      EXPECT_EQ(sent->message_id, 8);
      EXPECT_EQ(sent->seq, 2);
    }
    auto marked = co_await s.client->mark_read(4, 2);
    EXPECT_TRUE(marked.has_value());
    auto deleted = co_await s.client->delete_message(4, 8);
    // The value handed back is the message id, 8, and not the container id, 4, that came in the
    // same answer.
    EXPECT_EQ(deleted, NetResult<std::int64_t>(8));
  });
}

// Unreadable answers, unknown numbers, pongs and unreadable pushes are dropped; the session goes
// on and pushes keep their order.
TEST(SessionTest, DropsWhatItCannotRouteAndKeepsGoing) {
  FakeSession s;
  s.run([&]() -> asio::awaitable<void> {
    // The push receiver can be taken once. The second call yields nothing, so pushes cannot be
    // split between two consumers.
    auto pushes = co_await s.client->take_pushes();
    EXPECT_TRUE(pushes.has_value());
    auto again = co_await s.client->take_pushes();
    EXPECT_FALSE(again.has_value());

    auto channel = async::make_unbounded_channel<NetResult<std::int64_t>>();
    auto results = std::make_shared<async::Receiver<NetResult<std::int64_t>>>(std::move(channel.second));
    auto client = s.client;
    auto ex = co_await asio::this_coro::executor;
    // The request runs in a coroutine of its own, which leaves this one free to read the posted
    // frame and feed in answers by hand.
    async::spawn(ex, [client, tx = std::move(channel.first)]() mutable -> asio::awaitable<void> {
      auto r = co_await client->start_chat(1);
      (void)tx.try_send(std::move(r));
    });
    auto request = co_await s.outgoing->receive();
    EXPECT_TRUE(request.has_value());
    // The fallback 0 lets the test run on after a failed expectation without dereferencing an
    // empty optional.
    const auto id = request ? req_id_of(*request) : 0;
    auto& in = *s.incoming;
    // Order matters in this list. The first two frames carry the waiting request's own number but
    // cannot be read, so they must leave its entry in place for the good answer near the end. The
    // three readable pushes are spread among the noise, and the last one comes after the answer,
    // to show that reading goes on. The second uses the array form, where [1,2] gives message id
    // 2.
    std::vector<IncomingFrame> noise = {
        response(id, "{\"ChatStarted\":{\"container_tenant_id\":"),                    // cut short
        response(id, "{\"NoSuchKind\":{}}"),                                           // unknown kind
        IncomingFrame(0x11, 0, bytes_of("\xff\xfe")),                                  // not text
        response(id + 50, "{\"ChatStarted\":{\"container_tenant_id\":99}}"),           // nobody waits
        IncomingFrame(static_cast<std::uint8_t>(FrameType::Pong), 0, bytes_of("ka")),  // forwarded pong
        push("{\"MessageRemoved\":{\"container_tenant_id\":1,\"message_id\":1}}"),
        push("{\"MessageRemoved\":"),                // cut short
        range_reply(77, protocol::RangeStatus::Ok),  // nobody waits
        IncomingFrame(0x41, 0, bytes_of("short")),   // unreadable
        push("{\"MessageRemoved\":[1,2]}"),
        response(id, "{\"ChatStarted\":{\"container_tenant_id\":5}}"),
        push("{\"MessageRemoved\":{\"container_tenant_id\":1,\"message_id\":3}}"),
    };
    for (auto& f : noise) EXPECT_TRUE(co_await in.send(std::move(f)));
    auto r = co_await results->receive();
    // A 5 proves that the waiter got the good answer. The frame numbered id + 50 would have given
    // 99.
    EXPECT_EQ(r, std::optional<NetResult<std::int64_t>>(5));
    // Ids 1, 2 and 3 follow the order of sending, so a lost, doubled or reordered push shows up as
    // a mismatch.
    for (std::int64_t expected : {1, 2, 3}) {
      auto p = co_await pushes->receive();
      EXPECT_TRUE(p.has_value());
      if (!p) co_return;
      auto* removed = std::get_if<protocol::ServerPush::MessageRemoved>(&*p);
      EXPECT_NE(removed, nullptr);
      if (removed) {
        EXPECT_EQ(removed->message_id, expected);
      }
    }
    EXPECT_EQ(s.client->pending_count(), 0u);
  });
}

// With no answer, or only an unreadable one, the wait ends with Timeout and its entry is gone;
// another request answered meanwhile is unaffected.
TEST(SessionTest, TimesOutAndRemovesTheEntry) {
  // The wait is kept short because three of the four calls below run into it one after another,
  // which costs about 600 ms.
  FakeSession s(NetSettings{std::chrono::milliseconds(200)});
  s.serve([](std::vector<OutgoingFrame> batch) {
    std::vector<IncomingFrame> out;
    for (auto& f : batch) {
      const auto id = req_id_of(f);
      // A string where a number belongs makes this answer unreadable, so request 1 keeps waiting
      // and ends with Timeout. A readable answer of the wrong kind would instead end the wait at
      // once with a Protocol error.
      if (id == 1) out.push_back(response(id, "{\"ChatStarted\":{\"container_tenant_id\":\"x\"}}"));
      if (id == 3) out.push_back(response(id, "{\"GroupLeft\":{\"container_tenant_id\":6}}"));
      // 2 and the chunk get nothing at all
    }
    return out;
  });
  s.run([&]() -> asio::awaitable<void> {
    auto malformed = co_await s.client->start_chat(1);
    EXPECT_EQ(error_of(malformed), NetError::timeout());
    auto silent = co_await s.client->list_chats();
    EXPECT_EQ(error_of(silent), NetError::timeout());
    auto left = co_await s.client->leave_group(6);
    EXPECT_EQ(left, NetResult<std::int64_t>(6));
    protocol::RangeRequest chunk;
    chunk.key_text = "1";
    std::vector<std::uint8_t> data{1, 2};
    auto unanswered = co_await s.client->upload_range_chunk(chunk, data);
    // Chunks wait in a table separate from ordinary requests, which is why both counts are checked
    // below.
    EXPECT_EQ(error_of(unanswered), NetError::timeout());
    EXPECT_EQ(s.client->pending_count(), 0u);
    EXPECT_EQ(s.client->pending_range_count(), 0u);
  });
}

// A writer that takes nothing more (a server that stopped reading) must not hold up a close.
TEST(SessionTest, CloseIsBoundedWhenTheOutgoingChannelStaysFull) {
  FakeSession s(NetSettings{std::chrono::milliseconds(200)});  // nobody serves: nothing is taken
  s.run([&]() -> asio::awaitable<void> {
    int queued = 0;
    // typing needs no answer, so each call returns as soon as its frame is queued. The loop stops
    // at exactly the capacity, because one more call would have to wait for room.
    for (std::size_t i = 0; i < transport::kChannelCapacity; ++i) {
      auto typed = co_await s.client->typing(1, true);
      if (typed) ++queued;
    }
    EXPECT_EQ(queued, static_cast<int>(transport::kChannelCapacity));
    auto closed = co_await s.client->close_connection();
    // No room ever appears, so the close has to give up and report a failure instead of waiting
    // for the writer.
    EXPECT_FALSE(closed.has_value());
    if (!closed) {
      EXPECT_TRUE(closed.error().is<transport::TransportError::Closed>()) << closed.error().display();
    }
  });
}

// A request waiting for room behind a writer that takes nothing more is stopped by end() with
// Closed, like every other waiter, and never posted afterwards.
TEST(SessionTest, EndStopsARequestWaitingForRoomInAFullChannel) {
  // The time-out is far longer than the test, so the stopped request cannot end by itself before
  // end() is called.
  FakeSession s(NetSettings{std::chrono::seconds(30)});  // nobody serves: nothing is taken
  s.run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < transport::kChannelCapacity; ++i) {
      // These notices use up numbers 1 to kChannelCapacity, so the profile request gets a higher
      // number. The drain at the end of the test relies on this to recognise it.
      EXPECT_TRUE((co_await s.client->typing(1, true)).has_value());
    }
    auto results = async::make_unbounded_channel<std::optional<NetError>>();
    auto client = s.client;
    async::spawn(ex, [client, tx = results.first]() mutable -> asio::awaitable<void> {
      auto r = co_await client->get_profile();
      (void)tx.try_send(error_of(r));
    });
    // Registered, it goes on to the full channel without a pause.
    for (int i = 0; i < 400 && s.client->pending_count() == 0; ++i) {
      co_await async::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(s.client->pending_count(), 1u);
    s.client->end();
    auto r = co_await results.second.receive();
    // The plain Closed is expected, not the variant for posted requests: the frame never entered
    // the channel, so the server cannot have acted on it. The outer optional belongs to the
    // channel, the inner one to error_of.
    EXPECT_EQ(r, std::optional<std::optional<NetError>>(NetError::closed()));
    EXPECT_EQ(s.client->pending_count(), 0u);
    std::size_t queued = 0;
    // try_receive does not wait, so the loop ends when the queue is empty. Finding exactly the
    // capacity shows that the notices queued earlier survived end().
    while (auto frame = s.outgoing->try_receive()) {
      EXPECT_LE(req_id_of(*frame), transport::kChannelCapacity) << "the stopped request was posted";
      ++queued;
    }
    EXPECT_EQ(queued, transport::kChannelCapacity);
  });
}

// A frame above the payload limit fails only its own request, before anything is queued.
TEST(SessionTest, TooLargeFrameFailsOnlyItsRequest) {
  FakeSession s(NetSettings{std::chrono::seconds(30)}, 256);
  std::vector<std::uint64_t> seen;
  s.serve([&seen](std::vector<OutgoingFrame> batch) {
    std::vector<IncomingFrame> out;
    for (auto& f : batch) {
      seen.push_back(req_id_of(f));
      out.push_back(response(req_id_of(f), "{\"Chats\":{\"chats\":[]}}"));
    }
    return out;
  });
  s.run([&]() -> asio::awaitable<void> {
    std::vector<std::uint8_t> big(100, 7);  // four JSON bytes per byte: well above 256
    auto refused = co_await s.client->upload_media(1, "photo", std::nullopt, big);
    EXPECT_FALSE(refused.has_value());
    if (refused) co_return;
    EXPECT_TRUE(refused.error().is<NetError::Protocol>());
    // The declared size stands between the two parts that are matched and is left unchecked, since
    // it depends on how the request is encoded.
    const std::string prefix = "нарушение протокола: кадр слишком велик: объявлено ";
    EXPECT_EQ(refused.error().display().substr(0, prefix.size()), prefix);
    EXPECT_NE(refused.error().display().find(", максимум 256"), std::string::npos);

    protocol::RangeRequest chunk;
    chunk.key_text = "1";
    // 300 raw bytes exceed the limit of 256 on their own, whatever the chunk's header adds.
    std::vector<std::uint8_t> big_chunk(300, 7);
    auto chunk_refused = co_await s.client->upload_range_chunk(chunk, big_chunk);
    EXPECT_TRUE(!chunk_refused && chunk_refused.error().is<NetError::Protocol>());

    auto chats = co_await s.client->list_chats();
    EXPECT_TRUE(chats.has_value());
    EXPECT_EQ(s.client->pending_count(), 0u);
    EXPECT_EQ(s.client->pending_range_count(), 0u);
  });
  // The refused media upload had already taken number 1, though nothing was posted for it, so the
  // chat list goes out as 2. The refused chunk took no number from this sequence.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{2}));
}

// The connection ends while three requests and one chunk wait: all four end Closed, queued
// pushes still arrive, then the push channel ends. A later request or chunk fails at once with
// Closed without being posted, while the writer lives and after it has ended; the typing notice,
// which waits for no answer, is posted while the writer lives and fails with Transport after.
TEST(SessionTest, ConnectionEndFailsWaitersAndDrainsPushes) {
  FakeSession s(NetSettings{std::chrono::milliseconds(300)});
  s.run([&]() -> asio::awaitable<void> {
    auto pushes = co_await s.client->take_pushes();
    EXPECT_TRUE(pushes.has_value());
    if (!pushes) co_return;
    auto ex = co_await asio::this_coro::executor;
    auto results = async::make_unbounded_channel<NetError>();
    auto client = s.client;
    // Reduces results of different types to one NetError so that they can share a channel. A
    // success becomes a Protocol error with the text "answered", which cannot equal the expected
    // Closed and so fails the comparison.
    auto keep = [tx = results.first](auto r) mutable {
      (void)tx.try_send(r ? NetError::protocol("answered") : r.error());
    };
    async::spawn(ex, [client, keep]() mutable -> asio::awaitable<void> {
      auto r = co_await client->list_chats();
      keep(std::move(r));
    });
    async::spawn(ex, [client, keep]() mutable -> asio::awaitable<void> {
      auto r = co_await client->get_profile();
      keep(std::move(r));
    });
    async::spawn(ex, [client, keep]() mutable -> asio::awaitable<void> {
      auto r = co_await client->chat_info(3);
      keep(std::move(r));
    });
    async::spawn(ex, [client, keep]() mutable -> asio::awaitable<void> {
      protocol::RangeRequest chunk;
      chunk.key_text = "9";
      std::vector<std::uint8_t> data{1};
      auto r = co_await client->upload_range_chunk(chunk, data);
      keep(std::move(r));
    });
    // Taking all four frames proves that each was posted before the connection ends. Without this
    // step a slow request could still be unposted and would end with the other Closed variant.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE((co_await s.outgoing->receive()).has_value());
    EXPECT_EQ(s.client->pending_count(), 3u);
    EXPECT_EQ(s.client->pending_range_count(), 1u);

    EXPECT_TRUE(co_await s.incoming->send(
        push("{\"Typing\":{\"container_tenant_id\":3,\"by_account_id\":1,\"by_name\":\"Анна\",\"typing\":true}}")));
    EXPECT_TRUE(co_await s.incoming->send(push("{\"MessageRemoved\":[3,4]}")));
    // Dropping the sender ends the incoming channel, but the two pushes queued just before must
    // still be read first.
    s.incoming.reset();  // the connection's reader has ended

    // Posted before the end: each may have been carried out.
    for (int i = 0; i < 4; ++i) {
      auto r = co_await results.second.receive();
      EXPECT_EQ(r, std::optional<NetError>(NetError::closed_after_post()));
    }
    EXPECT_EQ(s.client->pending_count(), 0u);
    EXPECT_EQ(s.client->pending_range_count(), 0u);

    auto first = co_await pushes->receive();
    EXPECT_TRUE(first && std::holds_alternative<protocol::ServerPush::Typing>(*first));
    auto second = co_await pushes->receive();
    EXPECT_TRUE(second && std::holds_alternative<protocol::ServerPush::MessageRemoved>(*second));
    // An empty receive means that the push channel has ended, which may happen only after both
    // queued pushes were delivered.
    EXPECT_FALSE((co_await pushes->receive()).has_value());

    EXPECT_TRUE(s.client->ended());
    auto late = co_await s.client->list_chats();
    EXPECT_EQ(error_of(late), NetError::closed());
    protocol::RangeRequest chunk;
    chunk.key_text = "9";
    std::vector<std::uint8_t> data{1};
    auto late_chunk = co_await s.client->upload_range_chunk(chunk, data);
    EXPECT_EQ(error_of(late_chunk), NetError::closed());
    auto late_upload = co_await s.client->upload_chunked(3, "file", std::nullopt, data);
    EXPECT_EQ(error_of(late_upload), NetError::closed());
    // The four earlier frames were already taken, so any frame found here would come from one of
    // the three late calls. The check has to stand before the typing notice below, which does
    // queue a frame.
    EXPECT_FALSE(s.outgoing->try_receive().has_value()) << "a request of an ended session was posted";
    auto typed_before = co_await s.client->typing(3, true);
    EXPECT_TRUE(typed_before.has_value());
    s.outgoing->close();  // the writer has ended
    // Both conditions now hold, an ended session and an ended writer, and the ended session
    // decides: the request reports Closed, while typing reports the transport failure.
    auto after = co_await s.client->list_chats();
    EXPECT_EQ(error_of(after), NetError::closed());
    auto typed = co_await s.client->typing(3, false);
    EXPECT_EQ(error_of(typed), NetError::transport(TransportError::closed()));
    // If there were no error, the fallback would supply the time-out text and the comparison would
    // fail, rather than dereferencing an empty optional.
    EXPECT_EQ(error_of(typed).value_or(NetError::timeout()).display(),
              "отказ транспорта: соединение закрыто удалённой стороной");
    EXPECT_EQ(s.client->pending_count(), 0u);
    EXPECT_EQ(s.client->pending_range_count(), 0u);
  });
}

// The writer has ended while the reader still runs: a request fails at once with Transport, and
// the session has not ended (answers could still arrive for requests already waiting).
TEST(SessionTest, WriterEndedFailsARequestAtOnceWithTransport) {
  FakeSession s(NetSettings{std::chrono::seconds(30)});
  s.run([&]() -> asio::awaitable<void> {
    // Closing the receiving end plays the writer's exit while the incoming channel stays open, so
    // the failure comes from posting and not from the session's end.
    s.outgoing->close();
    auto r = co_await s.client->list_chats();
    EXPECT_EQ(error_of(r), NetError::transport(TransportError::closed()));
    EXPECT_FALSE(s.client->ended());
    EXPECT_EQ(s.client->pending_count(), 0u);
  });
}

// Ending the session from this side: the waiters end with Closed at once, later requests too, and
// nothing more is posted; the connection itself is untouched.
TEST(SessionTest, EndFailsEveryWaiterAndEveryLaterRequestWithClosed) {
  FakeSession s(NetSettings{std::chrono::seconds(30)});
  s.run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto results = async::make_unbounded_channel<std::optional<NetError>>();
    auto client = s.client;
    for (int i = 0; i < 3; ++i) {
      async::spawn(ex, [client, tx = results.first]() mutable -> asio::awaitable<void> {
        auto r = co_await client->get_profile();
        (void)tx.try_send(error_of(r));
      });
    }
    async::spawn(ex, [client, tx = results.first]() mutable -> asio::awaitable<void> {
      protocol::RangeRequest chunk;
      chunk.key_text = "4";
      std::vector<std::uint8_t> data{1, 2};
      auto r = co_await client->upload_range_chunk(chunk, data);
      (void)tx.try_send(error_of(r));
    });
    // Waiting for all four frames fixes the state before end(): everything is posted, so every
    // waiter must get the Closed variant for requests that may have been carried out.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE((co_await s.outgoing->receive()).has_value());
    EXPECT_EQ(s.client->pending_count(), 3u);
    EXPECT_EQ(s.client->pending_range_count(), 1u);
    // One call has to empty both tables, since three of the waiters are requests and the fourth is
    // a chunk.
    s.client->end();
    for (int i = 0; i < 4; ++i) {
      auto r = co_await results.second.receive();
      EXPECT_EQ(r, std::optional<std::optional<NetError>>(NetError::closed_after_post()));
    }
    EXPECT_TRUE(s.client->ended());
    auto later = co_await s.client->find_users("x");
    EXPECT_EQ(error_of(later), NetError::closed());
    EXPECT_FALSE(s.outgoing->try_receive().has_value());
    // Ending the session refuses requests but does not block the close, which still succeeds.
    auto closing = co_await s.client->close_connection();
    EXPECT_TRUE(closing.has_value());
  });
}

// An answer the reader has taken out of the table is handed over even when the wait's time-out
// expires before the hand-over: the time-out only withdraws an entry that is still waiting.
TEST(SessionTest, AnswerTakenBeforeTheTimeOutWithdrewItsEntryIsReturned) {
  // The client is assembled by hand here so that no reader runs. The test takes the entry and
  // sends the answer itself, which lets it place the time-out exactly between the two steps.
  asio::io_context io;
  auto [out_tx, out_rx] = async::make_channel<OutgoingFrame>(transport::kChannelCapacity);
  // Nothing is pushed in this case. The sending end is held until the end of the test.
  auto [push_tx, push_rx] = async::make_unbounded_channel<protocol::ServerPush>();
  auto pending = std::make_shared<PendingTable>();
  auto client = std::make_shared<NetClient>(transport::OutgoingSender(std::move(out_tx), transport::kMaxFramePayload),
                                            pending, std::make_shared<PendingRangeTable>(), std::move(push_rx),
                                            NetSettings{std::chrono::milliseconds(20)});
  std::optional<NetResult<std::int64_t>> result;
  async::spawn(io.get_executor(), [&, client]() -> asio::awaitable<void> { result = co_await client->start_chat(7); });
  async::spawn(io.get_executor(), [&, pending]() -> asio::awaitable<void> {
    // Seeing the frame first guarantees that entry 1 is in the table, because a request registers
    // before it is posted.
    auto posted = co_await out_rx.receive();
    EXPECT_TRUE(posted.has_value());
    // The reader's first half: the entry is taken; its answer is handed over only after the
    // requester's time-out has expired.
    auto slot = pending->take(1);
    EXPECT_TRUE(slot.has_value());
    // The requester's 20 ms run out long before these 200 ms do. At that moment its entry is no
    // longer in the table, so it must keep waiting for the answer. Returning Timeout there would
    // lose the value and make the send below fail.
    co_await async::sleep_for(std::chrono::milliseconds(200));
    if (slot) {
      EXPECT_TRUE(slot->send(ResponseBody(ResponseBody::ChatStarted{70}))) << "the requester gave up on its answer";
    }
  });
  // Returns when both coroutines have finished, all on this thread, so result can be read
  // afterwards without locking.
  io.run();
  EXPECT_EQ(result, std::optional<NetResult<std::int64_t>>(70));
  (void)push_tx;
}

// Many tasks on several threads: every request gets its own answer or its own failure, none is
// lost, and both tables are empty at the end.
TEST(SessionTest, ManyConcurrentRequestsAllEndAndTablesEmpty) {
  // Each task awaits its calls one by one, so every unanswered one costs the full 400 ms. Task 0,
  // for example, meets silence at x = 7, 21, 28, 35, 42, 49 and 56, about 2.8 seconds in all,
  // while the other tasks wait alongside it.
  FakeSession s(NetSettings{std::chrono::milliseconds(400)});
  constexpr int kTasks = 8;
  constexpr int kPerTask = 60;
  s.serve([](std::vector<OutgoingFrame> batch) {
    std::vector<IncomingFrame> out;
    std::reverse(batch.begin(), batch.end());
    for (auto& f : batch) {
      if (f.frame_type == static_cast<std::uint8_t>(FrameType::RangeRequest)) {
        auto c = parse_chunk(f.payload);
        const bool ok = c.offset % 2 == 0;
        // The chunk's own transfer id is sent back, since that is what matches the reply to its
        // waiter.
        out.push_back(range_reply(c.transfer_id, ok ? protocol::RangeStatus::Ok : protocol::RangeStatus::RangeErr));
        continue;
      }
      const auto id = req_id_of(f);
      // The number is read back from the request's text, so the server's choice and the client's
      // expectation rest on the same x. A payload without it counts as 0, which falls under the
      // silent case.
      const auto x = number_after(text_of(f.payload), "\"with_tenant_id\":").value_or(0);
      if (x % 7 == 0) continue;  // silence: this one times out
      if (x % 5 == 0) {
        out.push_back(response(id, "{\"Error\":{\"code\":\"e" + std::to_string(x) + "\",\"message\":\"m\"}}"));
      } else {
        out.push_back(response(id, "{\"ChatStarted\":{\"container_tenant_id\":" + std::to_string(x * 10) + "}}"));
      }
    }
    return out;
  });
  // The counters are atomic because the tasks run on several threads and update them concurrently.
  std::atomic<int> right{0};
  std::atomic<int> wrong{0};
  s.run(
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // Each task reports here once when it is done, so the tables are examined after the last
        // request has ended and not while some still wait.
        auto [done_tx, done_rx] = async::make_unbounded_channel<int>();
        auto client = s.client;
        for (int t = 0; t < kTasks; ++t) {
          async::spawn(ex, [client, t, &right, &wrong, tx = done_tx]() mutable -> asio::awaitable<void> {
            for (int i = 0; i < kPerTask; ++i) {
              // Unique across all tasks: i stays below 60, so task 0 covers 1 to 60 and task 1
              // covers 1001 to 1060. Any answer delivered to the wrong waiter therefore carries a
              // value that does not fit.
              const std::int64_t x = t * 1000 + i + 1;
              if (i % 10 == 3) {
                protocol::RangeRequest chunk;
                chunk.key_text = "5";
                chunk.offset = static_cast<std::uint64_t>(x);
                std::vector<std::uint8_t> data{1, 2, 3};
                auto r = co_await client->upload_range_chunk(chunk, data);
                const bool ok =
                    x % 2 == 0 ? r.has_value()
                               : !r && r.error() == NetError::protocol("range-загрузка: ответ со статусом RangeErr");
                (ok ? right : wrong)++;
                continue;
              }
              auto r = co_await client->start_chat(x);
              bool ok = false;
              // The tests for 7 and 5 must come in the same order as in the server callback. 35 is
              // divisible by both and has to count as a time-out on each side, while 2005 is
              // divisible by 5 alone and expects the server error "e2005".
              if (x % 7 == 0) {
                ok = !r && r.error() == NetError::timeout();
              } else if (x % 5 == 0) {
                ok = !r && r.error() == NetError::server("e" + std::to_string(x), "m");
              } else {
                ok = r && *r == x * 10;
              }
              (ok ? right : wrong)++;
            }
            (void)tx.try_send(t);
          });
        }
        for (int t = 0; t < kTasks; ++t) EXPECT_TRUE((co_await done_rx.receive()).has_value());
        EXPECT_EQ(s.client->pending_count(), 0u);
        EXPECT_EQ(s.client->pending_range_count(), 0u);
      },
      4);
  // 8 tasks of 60 calls make 480. Each call adds to exactly one of the two counters, so a full
  // count here means that no call was lost.
  EXPECT_EQ(right.load(), kTasks * kPerTask);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace korvenna::client_core
