// Time in tasks: sleeps, an interval timer that keeps its planned schedule, and a time-out helper.
//
//   IntervalTimer ticks(ex, std::chrono::seconds(20));
//   co_await ticks.tick();                 // the first tick completes at once
//   while (co_await ticks.tick()) { ... }  // then start + 20 s, start + 40 s, ...
//
//   auto r = co_await with_timeout(tls_connect(...), std::chrono::seconds(30));
//   if (!r) { /* TimedOut: the operation was cancelled and has finished */ }
//
// IntervalTimer: tick k is planned at start + k * period, where start is the construction time.
// A tick that is already due when tick() is called (the task was delayed) completes as soon as
// possible, and later ticks stay on the planned schedule: the timer never drifts by the time a
// task spent between ticks. tick() returns the planned time of the tick, or nullopt when the
// wait was cancelled (the tick is then not used up).
//
// with_timeout(op, limit): runs `op` and a timer side by side on the current executor. When the
// timer fires first, `op` is cancelled (the operation it waits in completes with
// operation_aborted or its primitive's "cancelled" value) and with_timeout returns TimedOut only
// after `op` has finished, so nothing of it runs on afterwards. `op` must report its own errors
// as values: an exception from `op` is only rethrown once the timer has also finished.
//
// Threading contract: an IntervalTimer belongs to one task (not shared). with_timeout must be
// awaited from a coroutine on a strand (tasks from spawn() are), because the two branches run on
// the current executor and cancel each other from there.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvenna::async {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Waits `d`; false when the wait was cancelled.
inline asio::awaitable<bool> sleep_for(Clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

class IntervalTimer {
 public:
  IntervalTimer(const asio::any_io_executor& ex, Clock::duration period)
      : timer_(ex), period_(period), next_(Clock::now()) {}

  [[nodiscard]] asio::awaitable<std::optional<Clock::time_point>> tick() {
    const auto planned = next_;
    timer_.expires_at(planned);
    auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    next_ = planned + period_;
    co_return planned;
  }

  [[nodiscard]] Clock::duration period() const { return period_; }

 private:
  asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_;
};

struct TimedOut {
  friend constexpr bool operator==(TimedOut, TimedOut) = default;
};

template <class T>
asio::awaitable<std::expected<T, TimedOut>> with_timeout(asio::awaitable<T> op, Clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return std::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<T, TimedOut>();
  } else {
    co_return std::expected<T, TimedOut>(std::move(std::get<0>(outcome)));
  }
}

}  // namespace korvenna::async
