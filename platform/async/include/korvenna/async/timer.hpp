// Time in tasks: sleeps, an interval timer that keeps its planned schedule, and a time-out helper.
//
//   IntervalTimer ticks(ex, std::chrono::seconds(20));
//   co_await ticks.tick();                 // the first tick completes at once
//   while (co_await ticks.tick()) { ... }  // then start + 20 s, start + 40 s, ...
//
//   auto r = co_await with_timeout(tls_connect(...), std::chrono::seconds(30));
//   if (!r) { /* TimedOut: the operation was cancelled and has finished */ }
//
//   StopSignal stop;                       // kept by the owner of the waits, copies share it
//   auto r = co_await with_timeout(send(...), std::chrono::seconds(60), stop);
//   if (!r) { /* Unfinished::TimedOut, or Unfinished::Stopped after stop.stop() */ }
//
// IntervalTimer: tick k is planned at start + k * period, where start is the construction time.
// A tick that is already due when tick() is called (the task was delayed) completes as soon as
// possible, and later ticks stay on the planned schedule: the timer never drifts by the time a
// task spent between ticks. tick() returns the planned time of the tick, or nullopt when the
// wait was cancelled (the tick is then not used up).
//
// with_timeout(op, limit): runs `op` and a timer side by side on the current executor. When the
// timer fires first, `op` is cancelled (the operation it waits in completes with
// operation_aborted or its primitive's "cancelled" value) and with_timeout answers only after
// `op` has finished, so nothing of it runs on afterwards. A result that arrived wins over its
// time-out: the primitives here complete a wait that was already served (an item handed to a
// receive, a send let into the queue, a reply put into its slot, a permit handed to a lock)
// with that result even when the cancellation comes later, and with_timeout returns such a
// result instead of TimedOut. It tells one apart by its type (see detail::took_effect): true,
// an optional or expected that holds a value, a guard that owns its lock. Every other result of
// a cancelled `op` (the primitives' "cancelled" values, a void result) is TimedOut, as is an
// exception from `op`, which with_timeout does not pass on: `op` must report its own errors as
// values.
//
// with_timeout(op, limit, stop): the same wait, also cut short by the stop signal: stop() from
// any thread ends every wait that watches the signal as the limit would (`op` cancelled, and
// finished before the answer), and a wait that starts after the stop answers Stopped at once
// without starting `op`. A result that arrived wins over the stop as it does over the limit. A
// wait cut by the limit answers TimedOut unless the signal was stopped by the time it answers.
//
// Threading contract: an IntervalTimer belongs to one task (not shared). with_timeout must be
// awaited from a coroutine on a strand (tasks from spawn() are), because the two branches run on
// the current executor and cancel each other from there; a stop reaches each wait on that
// executor too. StopSignal may be used from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace korvenna::async {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Waits `d`; false when the wait was cancelled.
[[nodiscard]] inline asio::awaitable<bool> sleep_for(Clock::duration d) {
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

// Why a wait of the stop form ended without its result.
enum class Unfinished : std::uint8_t { TimedOut, Stopped };

namespace detail {
class StopState;
}

// The stop of the waits that watch it (with_timeout's third argument). Copies share one signal.
class StopSignal {
 public:
  StopSignal();

  // Ends every wait that watches the signal, and answers every later one at once. Any thread;
  // once is enough, a second call changes nothing.
  void stop();
  [[nodiscard]] bool stopped() const;
  // The waits now watching the signal (for tests and diagnostics).
  [[nodiscard]] std::size_t watching() const;

 private:
  // For with_timeout's body only (found by argument-dependent lookup).
  friend const std::shared_ptr<detail::StopState>& stop_state(const StopSignal& signal) { return signal.state_; }

  std::shared_ptr<detail::StopState> state_;
};

namespace detail {

template <class T>
inline constexpr bool is_optional_v = false;
template <class U>
inline constexpr bool is_optional_v<std::optional<U>> = true;
template <class T>
inline constexpr bool is_expected_v = false;
template <class U, class E>
inline constexpr bool is_expected_v<std::expected<U, E>> = true;

// Whether the result of an operation shows that it was served, so that a cancellation arriving
// after it changed nothing: a value received, a send queued, a lock owned, a success.
template <class T>
[[nodiscard]] bool took_effect(const T& result) {
  if constexpr (std::is_same_v<T, bool>) {
    return result;
  } else if constexpr (is_optional_v<T> || is_expected_v<T>) {
    return result.has_value();
  } else if constexpr (requires {
                         { result.owns_lock() } -> std::convertible_to<bool>;
                       }) {
    return result.owns_lock();
  } else {
    return false;
  }
}

// The parallel group keeps each result until both branches are done, so a result type without a
// default constructor travels inside an optional.
template <class T>
[[nodiscard]] asio::awaitable<std::optional<T>> keep_result(asio::awaitable<T> op) {
  auto result = co_await std::move(op);
  co_return std::optional<T>(std::move(result));
}

// What a StopSignal shares: whether it was given, and the timers of the waits that watch it,
// each with the executor its wait runs on, where the stop cancels it.
class StopState {
 public:
  // False when the signal was given already: the wait then does not start.
  [[nodiscard]] bool watch(const asio::any_io_executor& ex, const std::shared_ptr<asio::steady_timer>& timer);
  void unwatch(const std::shared_ptr<asio::steady_timer>& timer);
  void stop();
  [[nodiscard]] bool stopped() const;
  [[nodiscard]] std::size_t watching() const;

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<std::pair<asio::any_io_executor, std::weak_ptr<asio::steady_timer>>> waiting_;
};

// Both forms of with_timeout: `op` beside a timer that the limit, or a stop of `stop` (when
// given), ends. Whichever branch ends first cancels the other, and the group answers once both
// have finished.
template <class T>
[[nodiscard]] asio::awaitable<std::expected<T, Unfinished>> bounded(asio::awaitable<T> op, Clock::duration limit,
                                                                    std::shared_ptr<StopState> stop) {
  namespace experimental = asio::experimental;
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, limit);
  if (stop && !stop->watch(ex, timer)) co_return std::unexpected(Unfinished::Stopped);
  // The end of `op`, with its result or an exception, cancels the timer; the timer's end, by the
  // limit or by a stop that cancelled it, cancels `op`.
  const auto cut = [&stop, &timer] {
    if (stop) stop->unwatch(timer);
    return std::unexpected(stop && stop->stopped() ? Unfinished::Stopped : Unfinished::TimedOut);
  };
  if constexpr (std::is_void_v<T>) {
    auto group = experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::deferred),
                                                   timer->async_wait(asio::deferred));
    auto both = group.async_wait(experimental::wait_for_one(), asio::deferred);
    auto [order, failure, timer_error] = co_await std::move(both);
    (void)timer_error;
    if (order[0] != 0 || failure) co_return cut();
    if (stop) stop->unwatch(timer);
    co_return std::expected<T, Unfinished>();
  } else {
    auto group = experimental::make_parallel_group(asio::co_spawn(ex, keep_result(std::move(op)), asio::deferred),
                                                   timer->async_wait(asio::deferred));
    auto both = group.async_wait(experimental::wait_for_one(), asio::deferred);
    auto [order, failure, result, timer_error] = co_await std::move(both);
    (void)timer_error;
    if (failure || !result || (order[0] != 0 && !took_effect(*result))) co_return cut();
    if (stop) stop->unwatch(timer);
    co_return std::expected<T, Unfinished>(std::move(*result));
  }
}

}  // namespace detail

template <class T>
[[nodiscard]] asio::awaitable<std::expected<T, TimedOut>> with_timeout(asio::awaitable<T> op, Clock::duration limit) {
  std::shared_ptr<detail::StopState> no_stop;  // C1: named first
  auto done = co_await detail::bounded(std::move(op), limit, std::move(no_stop));
  if (!done) co_return std::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<T, TimedOut>();
  } else {
    co_return std::expected<T, TimedOut>(std::move(*done));
  }
}

template <class T>
[[nodiscard]] asio::awaitable<std::expected<T, Unfinished>> with_timeout(asio::awaitable<T> op, Clock::duration limit,
                                                                         StopSignal stop) {
  std::shared_ptr<detail::StopState> state = stop_state(stop);  // C1: named first
  co_return co_await detail::bounded(std::move(op), limit, std::move(state));
}

}  // namespace korvenna::async
