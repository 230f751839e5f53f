#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korvenna/async/channel.hpp"
#include "korvenna/async/task.hpp"
#include "korvenna/async/timer.hpp"
#include "support.hpp"

namespace korvenna::async {
namespace {

using test_support::run_on_threads;
using test_support::settle;
using namespace std::chrono_literals;

struct Flag {
  std::atomic<bool>* set;
  ~Flag() { *set = true; }
};

TEST(Task, AbortEndsATaskParkedOnAChannelAndUnwindsIt) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(1);
  std::atomic<bool> unwound{false};
  std::atomic<bool> went_past{false};
  auto task = spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    Flag f{&unwound};
    for (;;) {
      (void)co_await rx.receive();
      co_await sleep_for(1ms);  // throws once the task is aborted
      went_past = true;
    }
  });
  settle(io);
  ASSERT_FALSE(task.finished()) << "the task waits on the channel";
  // Aborted from another thread than the one running it.
  std::thread t([&] { io.run(); });
  task.abort();
  t.join();  // run() returns only because the task ended
  EXPECT_TRUE(task.finished());
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(went_past);
  task.abort();  // after the end: no effect
  EXPECT_TRUE(tx.try_send(1)) << "the receiver lives on outside the task";
}

TEST(Task, JoinWaitsForTheEndAndAbortingAFinishedTaskDoesNothing) {
  asio::io_context io;
  std::vector<std::string> log;
  auto worker = spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    co_await sleep_for(5ms);
    log.push_back("worker done");
  });
  spawn(io.get_executor(), [&, worker]() -> asio::awaitable<void> {
    co_await worker.join();
    log.push_back("joined");
    worker.abort();
    co_await worker.join();
    log.push_back("joined again");
  });
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"worker done", "joined", "joined again"}));
}

TEST(Task, AnExceptionStaysInsideTheTask) {
  asio::io_context io;
  auto task = spawn(io.get_executor(), []() -> asio::awaitable<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  });
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(io.run());
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(task.finished());
  EXPECT_NE(err.find("boom"), std::string::npos);
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(Task, ManyTasksAbortedFromAnotherThreadAllEnd) {
  asio::io_context io;
  auto [tx, rx] = make_unbounded_channel<int>();
  std::vector<TaskHandle> tasks;
  std::atomic<int> unwound{0};
  for (int i = 0; i < 50; ++i) {
    tasks.push_back(spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
      struct Count {
        std::atomic<int>* n;
        ~Count() { ++*n; }
      } c{&unwound};
      for (;;) {
        (void)co_await rx.receive();
        co_await sleep_for(100us);
      }
    }));
  }
  std::thread feeder([&, tx = tx]() mutable {
    for (int i = 0; i < 2000; ++i) (void)tx.try_send(i);
    for (auto& t : tasks) t.abort();
  });
  run_on_threads(io, 4);
  feeder.join();
  EXPECT_EQ(unwound.load(), 50);
  for (auto& t : tasks) EXPECT_TRUE(t.finished());
}

TEST(IntervalTimer, FirstTickAtOnceThenPlannedScheduleWithoutDrift) {
  asio::io_context io;
  constexpr auto period = 20ms;
  std::vector<Clock::time_point> planned, fired;
  Clock::time_point start;
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    IntervalTimer ticks(co_await asio::this_coro::executor, period);
    start = Clock::now();
    for (int k = 0; k < 6; ++k) {
      auto p = co_await ticks.tick();
      EXPECT_TRUE(p.has_value());
      planned.push_back(*p);
      fired.push_back(Clock::now());
      // The task is delayed well past the next two ticks once; the missed ticks still come
      // and the later ones stay on the original grid.
      if (k == 1) std::this_thread::sleep_for(period * 5 / 2);
    }
  });
  io.run();
  ASSERT_EQ(planned.size(), 6u);
  EXPECT_LE(planned[0], start) << "the first tick is planned for the construction time";
  for (std::size_t k = 1; k < planned.size(); ++k) {
    EXPECT_EQ(planned[k] - planned[0], period * static_cast<int>(k)) << k;
    EXPECT_GE(fired[k], planned[k]) << k;
  }
}

TEST(WithTimeout, ReturnsTheResultOrTimesOutAfterCancellingTheOperation) {
  asio::io_context io;
  std::optional<std::expected<int, TimedOut>> fast;
  std::optional<std::expected<bool, TimedOut>> slow;
  std::optional<bool> slow_saw_cancel;
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto quick_op = []() -> asio::awaitable<int> { co_return 42; };
    auto slow_op = [&]() -> asio::awaitable<bool> {
      bool completed = co_await sleep_for(10s);
      slow_saw_cancel = !completed;
      co_return completed;
    };
    fast = co_await with_timeout(quick_op(), 10s);
    slow = co_await with_timeout(slow_op(), 5ms);
  });
  io.run();  // returns quickly only if the 10 s sleep was really cancelled
  ASSERT_TRUE(fast && slow);
  EXPECT_EQ(*fast, 42);
  EXPECT_EQ(*slow, std::unexpected(TimedOut{}));
  EXPECT_EQ(slow_saw_cancel, true) << "the operation finished before with_timeout returned";
}

// The stop form: one stop from another thread ends every wait that watches the signal, the
// operations cancelled and finished first; void and valued operations alike; nothing stays
// registered with the signal.
TEST(WithTimeoutStop, AStopFromAnotherThreadEndsEveryWaitAfterItsOperationHasFinished) {
  asio::io_context io;
  StopSignal stop;
  auto [tx, rx] = make_channel<int>(1);
  auto receiver = std::make_shared<Receiver<int>>(std::move(rx));
  std::vector<std::optional<std::expected<std::optional<int>, Unfinished>>> received(3);
  std::optional<std::expected<void, Unfinished>> slept;
  std::atomic<int> finished_ops{0};
  for (auto& slot : received) {
    spawn(io.get_executor(), [&, receiver]() -> asio::awaitable<void> {
      auto op = [&, receiver]() -> asio::awaitable<std::optional<int>> {
        auto got = co_await receiver->receive();
        ++finished_ops;
        co_return got;
      };
      slot = co_await with_timeout(op(), 10s, stop);
    });
  }
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto op = [&]() -> asio::awaitable<void> {
      (void)co_await sleep_for(10s);  // false: cancelled, which is what the test expects
      ++finished_ops;
    };
    slept = co_await with_timeout(op(), 10s, stop);
  });
  std::thread stopper([&] {
    // The stop once all four wait, so that it ends waits and does not only refuse them.
    for (int i = 0; i < 20000 && stop.watching() < 4; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(stop.watching(), 4u);
    stop.stop();
  });
  run_on_threads(io, 2);  // returns soon only if the 10-s waits were really cut short
  stopper.join();
  for (const auto& r : received) EXPECT_EQ(r, std::unexpected(Unfinished::Stopped));
  EXPECT_EQ(slept, std::unexpected(Unfinished::Stopped));
  EXPECT_EQ(finished_ops.load(), 4) << "an operation was still running when its wait answered";
  EXPECT_TRUE(stop.stopped());
  EXPECT_EQ(stop.watching(), 0u);
  EXPECT_TRUE(tx.try_send(1)) << "the channel is as it was: nothing was taken from it";
}

TEST(WithTimeoutStop, AfterTheStopAWaitAnswersAtOnceWithoutStartingItsOperation) {
  asio::io_context io;
  StopSignal stop;
  StopSignal copy = stop;  // copies share the signal
  copy.stop();
  stop.stop();  // a second stop changes nothing
  bool started = false;
  std::optional<std::expected<int, Unfinished>> r;
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto op = [&]() -> asio::awaitable<int> {
      started = true;
      co_return 1;
    };
    r = co_await with_timeout(op(), 10s, stop);
  });
  io.run();
  EXPECT_EQ(r, std::unexpected(Unfinished::Stopped));
  EXPECT_FALSE(started);
  EXPECT_EQ(stop.watching(), 0u);
}

// The limit still bounds a wait whose signal never stops, and a result that came first is the
// answer, a served one also when it completed beside the limit; neither leaves a registration.
TEST(WithTimeoutStop, TheLimitAndTheResultAsInThePlainForm) {
  asio::io_context io;
  StopSignal stop;
  std::optional<std::expected<int, Unfinished>> fast;
  std::optional<std::expected<bool, Unfinished>> slow;
  std::optional<bool> slow_saw_cancel;
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto quick_op = []() -> asio::awaitable<int> { co_return 42; };
    auto slow_op = [&]() -> asio::awaitable<bool> {
      bool completed = co_await sleep_for(10s);
      slow_saw_cancel = !completed;
      co_return completed;
    };
    fast = co_await with_timeout(quick_op(), 10s, stop);
    slow = co_await with_timeout(slow_op(), 5ms, stop);
  });
  io.run();
  EXPECT_EQ(fast, 42);
  EXPECT_EQ(slow, std::unexpected(Unfinished::TimedOut));
  EXPECT_EQ(slow_saw_cancel, true) << "the operation finished before with_timeout returned";
  EXPECT_FALSE(stop.stopped());
  EXPECT_EQ(stop.watching(), 0u);
}

// An exception is no result: it ends the wait at once as a time-out, in both forms, instead of
// holding it until the limit.
TEST(WithTimeout, AnExceptionOfTheOperationIsATimeOut) {
  asio::io_context io;
  StopSignal stop;
  std::optional<std::expected<int, TimedOut>> plain;
  std::optional<std::expected<int, Unfinished>> stoppable;
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto failing = []() -> asio::awaitable<int> {
      throw std::runtime_error("boom");
      co_return 0;
    };
    plain = co_await with_timeout(failing(), 10s);
    stoppable = co_await with_timeout(failing(), 10s, stop);
  });
  io.run();  // returns soon only if neither wait held on to its 10 s
  EXPECT_EQ(plain, std::unexpected(TimedOut{}));
  EXPECT_EQ(stoppable, std::unexpected(Unfinished::TimedOut));
}

}  // namespace
}  // namespace korvenna::async
