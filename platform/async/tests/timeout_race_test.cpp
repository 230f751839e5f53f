// A result that arrives at the deadline, against the time-out helper: many rounds on a runtime of
// four threads, in each of which the other side acts a little before, at or a little after the
// limit. Every value is accounted for afterwards: with_timeout returned it, or it reported
// TimedOut and the value is still there for the next take. A value that is neither was lost; one
// that is both was reported two ways.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include "korvenna/async/channel.hpp"
#include "korvenna/async/oneshot.hpp"
#include "korvenna/async/task.hpp"
#include "korvenna/async/timer.hpp"
#include "support.hpp"

namespace korvenna::async {
namespace {

using test_support::run_on_threads;
using namespace std::chrono_literals;

constexpr int kLanes = 8;
constexpr int kRoundsPerLane = 300;
constexpr auto kLimit = 150us;

enum class Outcome {
  Returned,  // with_timeout gave the value
  Kept,      // TimedOut, and the value was there for the next take
  Nothing,   // TimedOut, and nothing had been handed over
  Lost,      // the value was handed over, and with_timeout reported TimedOut
  Both,      // reported TimedOut and handed over as well (or returned and still there)
};

struct Tally {
  std::atomic<int> counts[5] = {};
  void add(Outcome o) { ++counts[static_cast<int>(o)]; }
  int operator[](Outcome o) const { return counts[static_cast<int>(o)].load(); }
};

// One round; `delay` is when the other side acts, counted from about the start of the wait.
using Round = std::function<asio::awaitable<Outcome>(Clock::duration)>;

// The other side of a round: `act` runs after `delay` on a strand of its own, beside the waiting
// task's, on any thread of the runtime.
TaskHandle act_after(const asio::any_io_executor& runtime, Clock::duration delay, std::move_only_function<void()> act) {
  return spawn(runtime, [delay, act = std::move(act)]() mutable -> asio::awaitable<void> {
    co_await sleep_for(delay);
    act();
  });
}

void race(asio::io_context& io, const Round& round) {
  Tally tally;
  for (int lane = 0; lane < kLanes; ++lane) {
    spawn(io.get_executor(), [&round, &tally, lane]() -> asio::awaitable<void> {
      std::minstd_rand random(static_cast<unsigned>(lane) * 7919u + 1u);
      std::uniform_int_distribution<int> offset_us(0, 2 * static_cast<int>(kLimit.count()));
      for (int i = 0; i < kRoundsPerLane; ++i) {
        const Clock::duration delay = std::chrono::microseconds(offset_us(random));
        const Outcome o = co_await round(delay);
        tally.add(o);
      }
    });
  }
  run_on_threads(io, 4);
  std::printf("returned %d, kept for the next take %d, nothing handed over %d, lost %d, reported both ways %d\n",
              tally[Outcome::Returned], tally[Outcome::Kept], tally[Outcome::Nothing], tally[Outcome::Lost],
              tally[Outcome::Both]);
  EXPECT_EQ(tally[Outcome::Returned] + tally[Outcome::Kept] + tally[Outcome::Nothing] + tally[Outcome::Lost] +
                tally[Outcome::Both],
            kLanes * kRoundsPerLane);
  EXPECT_EQ(tally[Outcome::Lost], 0) << "a value that had arrived was dropped with the time-out";
  EXPECT_EQ(tally[Outcome::Both], 0) << "a value was reported timed out and delivered as well";
}

Outcome taken_or_kept(bool returned, bool still_there, bool handed_over) {
  if (returned) return still_there ? Outcome::Both : Outcome::Returned;
  if (still_there) return Outcome::Kept;
  return handed_over ? Outcome::Lost : Outcome::Nothing;
}

TEST(WithTimeoutRace, ChannelReceiveNeverLosesAnItemThatArrivedAtTheDeadline) {
  for (const bool bounded : {true, false}) {
    SCOPED_TRACE(bounded ? "bounded" : "unbounded");
    asio::io_context io;
    race(io, [&io, bounded](Clock::duration delay) -> asio::awaitable<Outcome> {
      auto [tx, rx] = bounded ? make_channel<int>(4) : make_unbounded_channel<int>();
      auto offered = std::make_shared<std::atomic<bool>>(false);
      TaskHandle other = act_after(io.get_executor(), delay,
                                   [tx = std::move(tx), offered]() mutable { offered->store(tx.try_send(1)); });
      auto r = co_await with_timeout(rx.receive(), kLimit);
      co_await other.join();
      const bool returned = r && *r == 1;
      const bool still_there = rx.try_receive().has_value();
      co_return taken_or_kept(returned, still_there, offered->load());
    });
  }
}

TEST(WithTimeoutRace, BoundedSendThatQueuedItsItemIsNeverReportedAsTimedOut) {
  asio::io_context io;
  race(io, [&io](Clock::duration delay) -> asio::awaitable<Outcome> {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_TRUE(tx.try_send(0));  // full: the timed send waits for room
    auto receiver = std::make_shared<Receiver<int>>(std::move(rx));
    // Room: the waiting send moves in, unless it gave up.
    TaskHandle other = act_after(io.get_executor(), delay, [receiver] { (void)receiver->try_receive(); });
    auto r = co_await with_timeout(tx.send(1), kLimit);
    co_await other.join();
    const bool reported_sent = r && *r;
    bool delivered = false;
    while (auto v = receiver->try_receive()) delivered = delivered || *v == 1;
    if (reported_sent) co_return delivered ? Outcome::Returned : Outcome::Lost;
    co_return delivered ? Outcome::Both : Outcome::Nothing;
  });
}

TEST(WithTimeoutRace, OneShotReplyThatArrivedAtTheDeadlineIsNeverDropped) {
  asio::io_context io;
  race(io, [&io](Clock::duration delay) -> asio::awaitable<Outcome> {
    auto [slot_tx, slot_rx] = make_oneshot<int>();
    auto offered = std::make_shared<std::atomic<bool>>(false);
    TaskHandle other = act_after(io.get_executor(), delay, [slot_tx = std::move(slot_tx), offered]() mutable {
      offered->store(slot_tx.send(1));
    });
    auto r = co_await with_timeout(slot_rx.receive(), kLimit);
    co_await other.join();
    const bool returned = r && *r == 1;
    bool still_there = false;
    if (!returned) {
      // The sender is spent by now, so this answers at once: the value, or that none will come.
      auto again = co_await slot_rx.receive();
      still_there = again == 1;
    }
    co_return taken_or_kept(returned, still_there, offered->load());
  });
}

// The stop form against the same races, with the stop in the place of the limit: the other side
// acts a little before, at or a little after the moment another strand stops the signal, and the
// limit is far off. A value handed over is never lost to the stop.
TEST(WithTimeoutRace, AStopNeverLosesAnItemOrASendThatWasServedBesideIt) {
  asio::io_context io;
  race(io, [&io](Clock::duration delay) -> asio::awaitable<Outcome> {
    auto [tx, rx] = make_channel<int>(4);
    auto offered = std::make_shared<std::atomic<bool>>(false);
    StopSignal stop;
    TaskHandle other = act_after(io.get_executor(), delay,
                                 [tx = std::move(tx), offered]() mutable { offered->store(tx.try_send(1)); });
    TaskHandle stopper = act_after(io.get_executor(), kLimit, [stop]() mutable { stop.stop(); });
    auto r = co_await with_timeout(rx.receive(), 10s, stop);
    co_await other.join();
    co_await stopper.join();
    EXPECT_TRUE(r || r.error() == Unfinished::Stopped);
    const bool returned = r && *r == 1;
    const bool still_there = rx.try_receive().has_value();
    co_return taken_or_kept(returned, still_there, offered->load());
  });
  asio::io_context second;
  race(second, [&second](Clock::duration delay) -> asio::awaitable<Outcome> {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_TRUE(tx.try_send(0));  // full: the send waits for room
    auto receiver = std::make_shared<Receiver<int>>(std::move(rx));
    StopSignal stop;
    TaskHandle other = act_after(second.get_executor(), delay, [receiver] { (void)receiver->try_receive(); });
    TaskHandle stopper = act_after(second.get_executor(), kLimit, [stop]() mutable { stop.stop(); });
    auto r = co_await with_timeout(tx.send(1), 10s, stop);
    co_await other.join();
    co_await stopper.join();
    const bool reported_sent = r && *r;
    bool delivered = false;
    while (auto v = receiver->try_receive()) delivered = delivered || *v == 1;
    if (reported_sent) co_return delivered ? Outcome::Returned : Outcome::Lost;
    co_return delivered ? Outcome::Both : Outcome::Nothing;
  });
}

}  // namespace
}  // namespace korvenna::async
