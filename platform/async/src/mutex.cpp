/*
 * Hands a single permit from coroutine to coroutine in the order they queued. A LockGuard that
 * holds the shared state is the permit; when it lets go, release passes the permit to the longest
 * waiter or marks the mutex free. The inner std::mutex guards the flag and the queue, and parked
 * waiters are resumed only after it is unlocked.
 */
#include "korvenna/async/mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>

namespace korvenna::async {

namespace detail {

struct MutexState : std::enable_shared_from_this<MutexState> {
  std::mutex mutex;
  bool locked = false;
  std::deque<ParkedPtr<LockGuard>> waiters;

  // Passes the permit to the longest waiter, or frees it. The guard handed over is created
  // here, under the lock, so the permit never leaves the mutex's accounting.
  void release() {
    ParkedPtr<LockGuard> next;
    {
      std::lock_guard lock(mutex);
      if (waiters.empty()) {
        locked = false;
        return;
      }
      // `locked` stays true across the handover, so a try_lock that runs before the waiter resumes
      // cannot take the permit.
      next = std::move(waiters.front());
      waiters.pop_front();
    }
    next->resume(LockGuard(shared_from_this()));
  }
};

}  // namespace detail

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

LockGuard::~LockGuard() {
  unlock();
}

void LockGuard::unlock() {
  if (!state_) return;
  // Emptying state_ first makes a second unlock, or the destructor after it, do nothing.
  auto st = std::move(state_);
  st->release();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::MutexState>()) {}
AsyncMutex::~AsyncMutex() = default;

LockGuard AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return LockGuard();
  state_->locked = true;
  return LockGuard(state_);
}

asio::awaitable<LockGuard> AsyncMutex::lock() {
  auto st = state_;
  {
    std::lock_guard lock(st->mutex);
    if (!st->locked) {
      st->locked = true;
      co_return LockGuard(st);
    }
  }
  // Named, not built inside the co_await operand: coroutine rule C1 (docs/conventions.md).
  auto initiation = [st](auto handler) {
    using detail::MutexState;
    auto parked =
        detail::park<LockGuard>(std::move(handler), st, [](MutexState& s, const detail::ParkedPtr<LockGuard>& p) {
          bool removed;
          {
            std::lock_guard lock(s.mutex);
            removed = detail::unlink(s.waiters, p);
          }
          // If p was not in the queue, it has been given the permit and is resumed elsewhere; the
          // cancellation must not complete it a second time.
          if (removed) p->resume(LockGuard());
        });
    bool acquired = false;
    {
      std::lock_guard lock(st->mutex);
      // The holder may have released since the check above; a waiter queued on a free mutex would
      // have no release to wake it.
      if (!st->locked) {
        st->locked = true;
        acquired = true;
      } else {
        st->waiters.push_back(parked);
      }
    }
    if (acquired) parked->resume(LockGuard(st));
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(LockGuard)>(std::move(initiation),
                                                                                          asio::use_awaitable);
}

}  // namespace korvenna::async
