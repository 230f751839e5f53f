// AsyncMutex: one permit for tasks, handed out first come, first served.
//
//   korvenna::async::AsyncMutex m;
//   {
//     auto guard = co_await m.lock();   // waits without blocking a thread
//     ...                               // may co_await here; other tasks run meanwhile
//   }                                   // the guard's destructor passes the permit on
//
// Semantics
// - FIFO: the permit goes to the longest-waiting lock() when released, never to a newcomer that
//   arrives in between (no barging). A lock() that finds the mutex free and nobody waiting takes
//   it at once.
// - The permit is handed over directly; the next waiter is resumed by posting to its executor,
//   never inline inside the releasing task.
// - A cancelled lock() returns a guard that owns nothing (owns_lock() false) and leaves its
//   place in the queue. A permit that was already handed to a waiter whose task then vanished is
//   not lost: it travels inside the posted completion and is released with it.
//
// Threading contract: lock() and the guards may be used from any thread and executor; the
// state sits behind a std::mutex. Guards keep the state alive, so the AsyncMutex object may be
// destroyed while a guard still exists (no waiter may be pending then).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "korvenna/async/detail/parked.hpp"

namespace korvenna::async {

namespace asio = boost::asio;

namespace detail {
struct MutexState;
}

class [[nodiscard]] LockGuard {
 public:
  LockGuard() = default;
  LockGuard(LockGuard&& other) noexcept = default;
  LockGuard& operator=(LockGuard&& other) noexcept;
  LockGuard(const LockGuard&) = delete;
  ~LockGuard();

  [[nodiscard]] bool owns_lock() const { return static_cast<bool>(state_); }
  // Releases early; the guard owns nothing afterwards.
  void unlock();

 private:
  friend class AsyncMutex;
  friend struct detail::MutexState;
  explicit LockGuard(std::shared_ptr<detail::MutexState> st) : state_(std::move(st)) {}
  std::shared_ptr<detail::MutexState> state_;
};

class AsyncMutex {
 public:
  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();

  // Waits for the permit; see the semantics above for a cancelled wait.
  asio::awaitable<LockGuard> lock();
  // The permit if it is free and nobody waits; an empty guard otherwise.
  LockGuard try_lock();

 private:
  std::shared_ptr<detail::MutexState> state_;
};

}  // namespace korvenna::async
