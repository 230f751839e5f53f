/*
 * Checks the hand-over of a single value from a one-shot sender to its receiver: delivery before
 * or during the wait, the empty result when the sender is dropped, and the release of a value that
 * is not taken. The bool from send() tells whether the value was accepted, and receive() yields an
 * optional. An end is dropped by moving it into a local whose scope closes at once, since the
 * moved-from variable itself lives on.
 */
#include "korvenna/async/oneshot.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>
#include <string>

#include "korvenna/async/task.hpp"
#include "korvenna/async/timer.hpp"
#include "support.hpp"

namespace korvenna::async {
namespace {

using test_support::settle;
using namespace std::chrono_literals;

TEST(OneShot, DeliversTheValueWhetherSentBeforeOrWhileWaiting) {
  for (bool send_first : {true, false}) {
    SCOPED_TRACE(send_first ? "sent before the wait" : "sent while waiting");
    asio::io_context io;
    auto [tx, rx] = make_oneshot<std::string>();
    std::optional<std::string> got;
    if (send_first) {
      EXPECT_TRUE(tx.send("answer"));
    }
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { got = co_await rx.receive(); }, asio::detached);
    settle(io);
    if (!send_first) {
      EXPECT_FALSE(got.has_value());
      EXPECT_TRUE(tx.send("answer"));
      settle(io);
    }
    EXPECT_EQ(got, "answer");
    EXPECT_FALSE(tx.send("again")) << "a spent sender delivers nothing";
  }
}

TEST(OneShot, DroppedSenderTellsTheWaiterNoValueWillCome) {
  for (bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "dropped while waiting" : "dropped before the wait");
    asio::io_context io;
    auto [tx, rx] = make_oneshot<int>();
    bool done = false;
    // Starts at 99 so that the final nullopt can only have come from receive().
    std::optional<int> got = 99;
    if (!waiting) {
      auto gone = std::move(tx);
    }
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          got = co_await rx.receive();
          done = true;
        },
        asio::detached);
    settle(io);
    if (waiting) {
      EXPECT_FALSE(done);
      auto gone = std::move(tx);
    }
    settle(io);
    EXPECT_TRUE(done);
    EXPECT_EQ(got, std::nullopt);
  }
}

TEST(OneShot, CompletingAfterTheWaiterIsGoneDiscardsTheValue) {
  auto [tx, rx] = make_oneshot<std::shared_ptr<int>>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto value = std::make_shared<int>(5);
  std::weak_ptr<int> watch = value;
  // The value is moved in, leaving the test with only a weak_ptr. As tx is still in scope, the
  // expiry shows that the refused send itself let go of the value.
  EXPECT_FALSE(tx.send(std::move(value)));
  EXPECT_TRUE(watch.expired()) << "the discarded value must be destroyed";
}

TEST(OneShot, ValueSentButNeverReceivedIsReleasedWithTheReceiver) {
  auto [tx, rx] = make_oneshot<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(5);
  std::weak_ptr<int> watch = value;
  EXPECT_TRUE(tx.send(std::move(value)));
  // The slot is now the sole owner, so the value must live until the receiver is dropped, even
  // though tx stays alive.
  EXPECT_FALSE(watch.expired());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(watch.expired());
}

TEST(OneShot, TimedOutWaitLeavesTheSlotUsable) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<int>();
  std::vector<std::string> log;
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto first = co_await with_timeout(rx.receive(), 5ms);
    log.push_back(first ? "value" : "timeout");
    // Sent while no wait is pending. It succeeds only if the timed-out receive() left the receiver
    // open, and the value must then be stored for the next receive().
    EXPECT_TRUE(tx.send(4));
    auto second = co_await rx.receive();
    log.push_back(second == 4 ? "4" : "lost");
  });
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"timeout", "4"}));
}

}  // namespace
}  // namespace korvenna::async
