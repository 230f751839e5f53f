/*
 * Checks what a channel promises its users: queue order, the end of the stream, waiting for room,
 * cancellation and delivery across threads. Most tests drive one io_context from the test thread
 * and call settle between steps, so each check looks at coroutines that have gone as far as they
 * can. The last two tests run on four threads and check only totals and order that hold under any
 * scheduling. Tests that loop over kKinds put the same body through both channel kinds.
 */
#include "korvenna/async/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "korvenna/async/task.hpp"
#include "korvenna/async/timer.hpp"
#include "support.hpp"

namespace korvenna::async {
namespace {

using test_support::run_on_threads;
using test_support::settle;
using namespace std::chrono_literals;

struct Kind {
  const char* name;
  bool bounded;
};
const Kind kKinds[] = {{"bounded", true}, {"unbounded", false}};

// `cap` matters only for the bounded kind; the unbounded channel ignores it.
template <class T>
std::pair<Sender<T>, Receiver<T>> make(const Kind& k, std::size_t cap = 4) {
  return k.bounded ? make_channel<T>(cap) : make_unbounded_channel<T>();
}

// Returns at the first empty receive, so it finishes only once the channel has ended. It borrows
// rx, which must outlive the coroutine.
asio::awaitable<std::vector<int>> drain(Receiver<int>& rx) {
  std::vector<int> got;
  while (auto v = co_await rx.receive()) got.push_back(*v);
  co_return got;
}

TEST(Channel, ReceiverSeesEndOnlyAfterTakingEveryQueuedItem) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.name);
    asio::io_context io;
    // The default capacity of 4 holds all three items, so the sender finishes without a receiver
    // and the channel closes with its queue full of unread items.
    auto [tx, rx] = make<int>(k);
    std::vector<int> got;
    asio::co_spawn(
        io,
        [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
          for (int i = 0; i < 3; ++i) EXPECT_TRUE(co_await tx.send(i));
          // tx dies with this coroutine while three items are still queued
        },
        asio::detached);
    settle(io);
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { got = co_await drain(rx); }, asio::detached);
    // An io_context that ran out of work stays stopped, and run would return at once without this.
    io.restart();
    io.run();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  }
}

TEST(Channel, EndWaitsForEverySenderCopy) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.name);
    asio::io_context io;
    auto [tx, rx] = make<int>(k);
    auto tx2 = tx;
    // Held in an optional so that reset() can destroy the last of the three senders at a chosen
    // moment. The receiver is already waiting by then, so the test also covers waking it by the
    // end alone.
    auto tx3 = std::make_optional(tx2);
    bool ended = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto v = co_await rx.receive();
          ended = !v.has_value();
        },
        asio::detached);
    settle(io);
    { auto gone = std::move(tx); }
    { auto gone = std::move(tx2); }
    settle(io);
    EXPECT_FALSE(ended) << "one sender copy is still alive";
    tx3.reset();
    settle(io);
    EXPECT_TRUE(ended);
  }
}

TEST(Channel, BoundedSendWaitsForRoomAndKeepsOrder) {
  asio::io_context io;
  // Capacity 2 takes items 0 and 1, and the send of 2 waits. Taking 0 below lets 2 in, so `sent`
  // becomes 3 and the send of 3 waits in turn; the drain then finds 1, 2, 3 and 4.
  auto [tx, rx] = make_channel<int>(2);
  int sent = 0;
  asio::co_spawn(
      io,
      [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < 5; ++i) {
          EXPECT_TRUE(co_await tx.send(i));
          ++sent;
        }
      },
      asio::detached);
  settle(io);
  EXPECT_EQ(sent, 2) << "the third send must wait for room";
  EXPECT_EQ(rx.try_receive(), 0);
  settle(io);
  EXPECT_EQ(sent, 3);
  std::vector<int> got;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { got = co_await drain(rx); }, asio::detached);
  io.restart();
  io.run();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Channel, SendFailsAtOnceWhenReceiverIsGoneAndQueuedItemsAreReleased) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.name);
    asio::io_context io;
    auto [tx, rx] = make<std::shared_ptr<int>>(k, 1);
    auto queued = std::make_shared<int>(1);
    auto waiting = std::make_shared<int>(2);
    // Weak pointers show when the channel lets go of an item without keeping it alive themselves.
    std::weak_ptr<int> queued_w = queued, waiting_w = waiting;
    EXPECT_TRUE(tx.try_send(std::move(queued)));
    std::optional<bool> waiting_result;
    // Only the bounded kind can be full, so only there does the second item go into a waiting
    // send.
    if (k.bounded) {
      asio::co_spawn(
          io, [&]() -> asio::awaitable<void> { waiting_result = co_await tx.send(std::move(waiting)); },
          asio::detached);
      settle(io);
      EXPECT_FALSE(waiting_result.has_value()) << "capacity 1 is full";
    }
    { auto gone = std::move(rx); }
    settle(io);
    if (k.bounded) {
      EXPECT_EQ(waiting_result, false);
    }
    EXPECT_TRUE(queued_w.expired()) << "a queued item outlived the receiver";
    EXPECT_TRUE(tx.is_closed());
    // With the receiver gone nobody could ever make room, so a new send must answer false and not
    // wait.
    std::optional<bool> later;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { later = co_await tx.send(std::make_shared<int>(3)); }, asio::detached);
    settle(io);
    EXPECT_EQ(later, false);
    // In the unbounded round the second item was never sent and this local still owns it; in the
    // bounded round it was moved into the send, and the reset changes nothing.
    waiting.reset();
    EXPECT_TRUE(waiting_w.expired());
  }
}

TEST(Channel, CancelledReceiveLosesNothingAndChannelStaysUsable) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.name);
    asio::io_context io;
    auto [tx, rx] = make<int>(k);
    std::vector<std::string> log;
    // Started with spawn because with_timeout needs a coroutine on a strand.
    spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
      for (int round = 0; round < 3; ++round) {
        auto r = co_await with_timeout(rx.receive(), 5ms);
        log.push_back(r ? "item" : "timeout");
      }
      // Three receives have timed out by now. Had one of them stayed registered as a waiter, it
      // could swallow the 7 meant for the next receive.
      EXPECT_TRUE(co_await tx.send(7));
      auto v = co_await with_timeout(rx.receive(), 10s);
      // v is an expected around an optional, so both a time-out and an ended channel log "lost".
      log.push_back(v && *v == 7 ? "got 7" : "lost");
      EXPECT_TRUE(tx.try_send(8));
      auto w = co_await rx.receive();
      log.push_back(w && *w == 8 ? "got 8" : "lost");
    });
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"timeout", "timeout", "timeout", "got 7", "got 8"}));
  }
}

TEST(Channel, CancelledSendDropsOnlyItsOwnItemAndKeepsTheQueueOrder) {
  asio::io_context io;
  auto [tx, rx] = make_channel<std::shared_ptr<int>>(1);
  std::weak_ptr<int> abandoned;
  std::vector<std::string> log;
  // Fills the only slot, so the sends of 2 and 3 below both have to wait.
  EXPECT_TRUE(tx.try_send(std::make_shared<int>(1)));
  // The test cancels the second send itself, once the third waits behind it: every step below
  // follows from the channel's own guarantees, none from how soon a timer fires.
  asio::cancellation_signal give_up;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto item = std::make_shared<int>(2);
        abandoned = item;
        // The item is moved in, so once the send gives up nothing else should own it and
        // `abandoned` must expire.
        const bool sent = co_await tx.send(std::move(item));
        log.push_back(sent ? "sent 2" : "gave up on 2");
      },
      asio::bind_cancellation_slot(give_up.slot(), asio::detached));
  settle(io);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const bool sent = co_await tx.send(std::make_shared<int>(3));
        log.push_back(sent ? "sent 3" : "refused 3");
      },
      asio::detached);
  settle(io);
  ASSERT_TRUE(log.empty()) << "both sends wait for room";
  asio::post(io, [&] { give_up.emit(asio::cancellation_type::terminal); });
  settle(io);
  // Item 1 still fills the channel, so the third send must go on waiting after the second has
  // left.
  EXPECT_EQ(log, (std::vector<std::string>{"gave up on 2"}));
  EXPECT_TRUE(abandoned.expired()) << "the cancelled send kept its item";
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) {
          auto v = co_await rx.receive();
          log.push_back(v && *v ? "got " + std::to_string(**v) : "nothing");
        }
      },
      asio::detached);
  io.restart();
  io.run();
  // Taking 1 lets 3 into the queue, and the receiver takes it before the third sender's coroutine
  // runs on, which is why "sent 3" comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"gave up on 2", "got 1", "got 3", "sent 3"}));
}

TEST(Channel, WaitingReceiverIsResumedByPostingNotInsideSend) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(4);
  bool sender_went_on = false;
  bool resumed_after_sender = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto v = co_await rx.receive();
        // If send resumed the receiver inside its own call, sender_went_on would still be false
        // here.
        resumed_after_sender = v && sender_went_on;
      },
      asio::detached);
  settle(io);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await tx.send(1));
        sender_went_on = true;
      },
      asio::detached);
  settle(io);
  EXPECT_TRUE(resumed_after_sender);
}

TEST(Channel, ManySendersAndReceiversOnManyThreadsDeliverEachItemOnce) {
  constexpr int kSenders = 8, kReceivers = 4, kPerSender = 2000;
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.name);
    asio::io_context io;
    auto [tx, rx] = make<int>(k, 4);
    std::mutex m;
    // A multiset keeps duplicates, so an item delivered twice shows up in the size and in its
    // count.
    std::multiset<int> got;
    std::map<int, std::vector<int>> per_receiver_order;  // receiver -> items in order taken
    for (int s = 0; s < kSenders; ++s) {
      spawn(io.get_executor(), [s, tx = tx]() mutable -> asio::awaitable<void> {
        // Each value names its sender and position: 4001 is item 1 of sender 2, and 4001 / 2000
        // gives the sender back in the order check below. The 8 senders cover 0 to 15999 without
        // overlap.
        for (int i = 0; i < kPerSender; ++i) EXPECT_TRUE(co_await tx.send(s * kPerSender + i));
      });
    }
    { auto gone = std::move(tx); }
    for (int r = 0; r < kReceivers; ++r) {
      spawn(io.get_executor(), [&, r]() -> asio::awaitable<void> {
        while (auto v = co_await rx.receive()) {
          std::lock_guard lock(m);
          got.insert(*v);
          per_receiver_order[r].push_back(*v);
        }
      });
    }
    // The test's own sender was dropped above, so the channel ends with the last sending task and
    // the receive loops can finish.
    run_on_threads(io, 4);
    ASSERT_EQ(got.size(), std::size_t{kSenders * kPerSender});
    for (int v = 0; v < kSenders * kPerSender; ++v) ASSERT_EQ(got.count(v), 1u) << v;
    // Each sender's items leave the queue in the order they were sent, so every receiver sees
    // any one sender's items in increasing order.
    for (auto& [r, items] : per_receiver_order) {
      std::map<int, int> last;
      for (int v : items) {
        int s = v / kPerSender;
        // The first item seen from a sender has nothing to be compared with.
        if (last.count(s)) {
          ASSERT_LT(last[s], v) << "receiver " << r;
        }
        last[s] = v;
      }
    }
  }
}

TEST(Channel, ReceiverClosedWhileManyThreadsSendNeverHangs) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(2);
  // Atomic because the six sending tasks run on separate strands and may count at the same time.
  std::atomic<int> refused{0};
  for (int s = 0; s < 6; ++s) {
    spawn(io.get_executor(), [&, tx = tx]() mutable -> asio::awaitable<void> {
      for (int i = 0; i < 500; ++i)
        if (!co_await tx.send(i)) ++refused;
    });
  }
  { auto gone = std::move(tx); }
  spawn(io.get_executor(), [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    for (int i = 0; i < 100; ++i) (void)co_await rx.receive();
    // Sends waiting for room at this moment must be answered with false; a sender left waiting
    // would never count its remaining items.
    rx.close();
  });
  run_on_threads(io, 4);
  // Of 3000 sends at most 100 are received and 2 more can sit in the queue at the close, so at
  // least 2898 must be refused.
  EXPECT_GE(refused.load(), 6 * 500 - 100 - 2);
}

}  // namespace
}  // namespace korvenna::async
