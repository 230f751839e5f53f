// Internal building block of the runtime layer: a suspended co_await parked in a queue.
//
// A primitive (channel, reply slot, mutex, task join) that cannot complete an operation at once
// parks the operation's completion handler here. The handler is type-erased, keeps outstanding
// work on its executor (so io_context::run does not return under a parked task, exactly as with
// a pending socket read), and is always resumed by posting to that executor, never inline.
//
// Cancellation: when the handler has a connected cancellation slot (a co_await inside a task that
// may be aborted or timed out), a cancellation handler is installed that calls back into the
// owning primitive. The primitive decides under its own mutex whether the parked operation is
// still queued; only then is it unlinked and completed with its "cancelled" value. An operation
// that was already completed is left alone, so an item is never lost to a late cancellation.
//
// Nothing is resumed, and nothing that may re-enter a primitive is destroyed, while that
// primitive's mutex is held: a primitive collects such work in a Deferred declared before its
// lock guard, and the work runs once the lock is gone. Posting is not as harmless as it looks: a
// strand whose runtime is being torn down destroys the posted handler on the spot, and with it
// the waiting coroutine's frame, whose Receiver, Sender or reply slot then goes back into the
// very primitive that was posting.
#pragma once

#include <algorithm>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvenna::async::detail {

namespace asio = boost::asio;

template <class R>
class Parked {
 public:
  template <class Handler>
  explicit Parked(Handler handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    resume_ = [handler = std::move(handler), work = std::move(work)](R result) mutable {
      auto ex = work.get_executor();
      asio::post(ex, asio::append(std::move(handler), std::move(result)));
    };
  }

  // Posts the completion; callable once. Never with the owner's mutex held (see Deferred): the
  // handler may be destroyed inline, which can re-enter the owner.
  void resume(R result) {
    auto fn = std::move(resume_);
    fn(std::move(result));
  }

 private:
  std::move_only_function<void(R)> resume_;
};

template <class R>
using ParkedPtr = std::shared_ptr<Parked<R>>;

// Parks `handler` and, if it can be cancelled, installs `on_cancel(owner, parked)`, called on
// the cancelling executor while `owner` still exists.
template <class R, class Owner, class Handler, class OnCancel>
ParkedPtr<R> park(Handler handler, const std::shared_ptr<Owner>& owner, OnCancel on_cancel) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto parked = std::make_shared<Parked<R>>(std::move(handler));
  if (slot.is_connected()) {
    slot.assign([weak_owner = std::weak_ptr<Owner>(owner), weak_parked = std::weak_ptr<Parked<R>>(parked),
                 on_cancel = std::move(on_cancel)](asio::cancellation_type type) mutable {
      if (type == asio::cancellation_type::none) return;
      auto o = weak_owner.lock();
      auto p = weak_parked.lock();
      if (o && p) on_cancel(*o, p);
    });
  }
  return parked;
}

// Work collected under a primitive's mutex and run after it is released. Declare it before the
// lock guard, so that it is destroyed after the guard: its destructor resumes the parked
// operations in the order they were given, then destroys the kept objects.
class Deferred {
 public:
  Deferred() = default;
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  ~Deferred() {
    // Work that itself defers (a destroyed frame releasing into another primitive) uses a
    // Deferred of its own, so this list does not grow while it runs.
    for (auto& fn : later_) fn();
  }

  template <class R>
  void resume(ParkedPtr<R> parked, R result) {
    later_.emplace_back(
        [parked = std::move(parked), result = std::move(result)]() mutable { parked->resume(std::move(result)); });
  }

  // Resumes with a value-initialised result (nullopt, false), made only when it runs.
  template <class R>
  void resume(ParkedPtr<R> parked) {
    later_.emplace_back([parked = std::move(parked)] { parked->resume(R()); });
  }

  // Keeps `object` alive until the lock is gone; it is destroyed with this Deferred.
  template <class U>
  void destroy(U object) {
    later_.emplace_back([kept = std::optional<U>(std::move(object))]() mutable { kept.reset(); });
  }

 private:
  std::vector<std::move_only_function<void()>> later_;
};

// Removes `p` from `queue` if it is still there; true when it was.
template <class Ptr>
[[nodiscard]] bool unlink(std::deque<Ptr>& queue, const Ptr& p) {
  auto it = std::find(queue.begin(), queue.end(), p);
  if (it == queue.end()) return false;
  queue.erase(it);
  return true;
}

}  // namespace korvenna::async::detail
