/*
 * Checks that AsyncMutex passes its permit on in arrival order, wakes the next waiter through the
 * executor, excludes coroutines spread over threads, and keeps the permit when a wait is cancelled
 * or times out. Apart from the threaded case, each test first takes the permit with try_lock, so a
 * coroutine calling lock() has to park. The test then releases the guard, or ends the wait early,
 * and drives the io_context again to see who got the permit.
 */
#include "korvenna/async/mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <vector>

#include "korvenna/async/task.hpp"
#include "korvenna/async/timer.hpp"
#include "support.hpp"

namespace korvenna::async {
namespace {

using test_support::run_on_threads;
using test_support::settle;
using namespace std::chrono_literals;

TEST(AsyncMutex, PermitGoesToWaitersInArrivalOrderWithoutBarging) {
  asio::io_context io;
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held.owns_lock());
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto g = co_await m.lock();
          EXPECT_TRUE(g.owns_lock());
          order.push_back(i);
          // hold the permit across a suspension so the next one really has to wait
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        },
        asio::detached);
    settle(io);  // task i is parked before task i + 1 arrives
  }
  held.unlock();
  // No handler has run since unlock(), so none of the five waiters has resumed yet; try_lock must
  // fail all the same because they are queued.
  EXPECT_FALSE(m.try_lock().owns_lock()) << "a newcomer must not overtake the queue";
  settle(io);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(m.try_lock().owns_lock());
}

TEST(AsyncMutex, NextWaiterIsResumedByPostingNotInsideUnlock) {
  asio::io_context io;
  AsyncMutex m;
  auto held = m.try_lock();
  bool unlocker_went_on = false;
  bool resumed_after = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        // Copies the flag at the moment of resumption: had unlock() resumed this coroutine inline,
        // the flag would still be false here.
        resumed_after = unlocker_went_on;
      },
      asio::detached);
  settle(io);
  held.unlock();
  unlocker_went_on = true;
  settle(io);
  EXPECT_TRUE(resumed_after);
}

TEST(AsyncMutex, ExcludesAcrossThreadsAndSuspensions) {
  asio::io_context io;
  AsyncMutex m;
  std::atomic<int> inside{0}, worst{0};
  long counter = 0;
  for (int t = 0; t < 16; ++t) {
    spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto g = co_await m.lock();
        int now = ++inside;
        int seen = worst.load();
        // Raises worst to now if it is larger. A failed exchange reloads seen, so with now = 2 the
        // loop stops once another thread has stored 2 or more.
        while (now > seen && !worst.compare_exchange_weak(seen, now)) {
        }
        // The plain counter is read before the suspension and written after it. Two tasks inside
        // together could both read 7 and both write 8, leaving the total below 3200.
        long before = counter;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        counter = before + 1;
        // Must come before g releases the permit at the end of the iteration, or the next holder
        // could count 2.
        --inside;
      }
    });
  }
  run_on_threads(io, 4);
  EXPECT_EQ(worst.load(), 1);
  EXPECT_EQ(counter, 16 * 200);
}

TEST(AsyncMutex, CancelledWaitGivesUpItsPlaceAndLosesNoPermit) {
  asio::io_context io;
  AsyncMutex m;
  std::vector<std::string> log;
  auto held = std::make_shared<LockGuard>(m.try_lock());
  // The first waiter is cancelled by the test while the second waits behind it, so the order
  // follows from the mutex alone, not from timers.
  asio::cancellation_signal give_up;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        // A cancelled lock() is expected to return a guard that owns nothing rather than throw, so
        // this line runs either way.
        log.push_back(g.owns_lock() ? "first waiter" : "gave up");
      },
      asio::bind_cancellation_slot(give_up.slot(), asio::detached));
  settle(io);
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto g = co_await m.lock();
    log.push_back(g.owns_lock() ? "second waiter" : "empty");
  });
  settle(io);
  ASSERT_TRUE(log.empty()) << "both wait for the permit";
  asio::post(io, [&] { give_up.emit(asio::cancellation_type::terminal); });
  settle(io);
  EXPECT_EQ(log, (std::vector<std::string>{"gave up"}));
  held.reset();  // the cancelled waiter must not swallow this permit
  settle(io);
  EXPECT_EQ(log, (std::vector<std::string>{"gave up", "second waiter"}));
  EXPECT_TRUE(m.try_lock().owns_lock());
}

TEST(AsyncMutex, TimedOutWaitLosesNoPermit) {
  asio::io_context io;
  AsyncMutex m;
  std::vector<std::string> log;
  auto held = std::make_shared<LockGuard>(m.try_lock());
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    // Two layers: an empty r means the limit passed, while a guard without the lock would be
    // logged as "empty".
    auto r = co_await with_timeout(m.lock(), 5ms);
    log.push_back(r ? (r->owns_lock() ? "got it" : "empty") : "timeout");
  });
  // Nothing else can end the wait: the loop runs until the time-out has been reported.
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"timeout"}));
  held.reset();
  EXPECT_TRUE(m.try_lock().owns_lock()) << "the timed-out waiter took the released permit";
}

}  // namespace
}  // namespace korvenna::async
