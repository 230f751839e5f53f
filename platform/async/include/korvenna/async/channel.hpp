// Channel<T>: a queue between tasks, bounded or unbounded, that ends only after it is drained.
//
//   auto [tx, rx] = korvenna::async::make_channel<Frame>(64);   // bounded: send waits for room
//   auto [ptx, prx] = korvenna::async::make_unbounded_channel<Push>();
//
//   co_spawn(ex, [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
//     if (!co_await tx.send(frame)) { /* the receiver is gone; the frame was dropped */ }
//   }, ...);
//   while (auto item = co_await rx.receive()) { use(*item); }   // nullopt: the end
//
// Semantics
// - Sender handles are counted: copy a Sender to get another one. The channel's end is seen by
//   the receiver only after it has taken every queued item and every Sender is gone.
// - Once the Receiver is gone, every send fails at once (returns false) and queued items, as
//   well as items of senders waiting for room, are destroyed. A sender never waits for a
//   receiver that no longer exists.
// - Bounded: `send` waits while `capacity` items are queued; waiting senders are served first
//   come, first served, so items keep the order in which their sends began to wait.
// - Unbounded: `send` never waits; `try_send` offers the same without a coroutine.
// - A cancelled receive (task aborted, time-out helper) returns nullopt and takes nothing: the
//   channel stays usable and no queued item is lost. A cancelled send drops its item and returns
//   false. (This is the reason for not building on Asio's experimental channel, which discards
//   its queue on close and stops delivering after a cancelled receive.)
//
// Threading contract
// - Every operation is safe from any thread and any executor; the state sits behind one
//   std::mutex that is never held while user code (an item's destructor, a handler) runs, nor
//   while a waiter is resumed (see detail::Deferred).
// - A waiting operation is resumed by posting to the awaiting coroutine's executor, never inline.
// - Several tasks may receive from one Receiver at once (share it by reference or shared_ptr);
//   each item goes to exactly one of them, in the order their receives began to wait. A Receiver
//   object itself must not be moved or destroyed while a receive on it is pending.
// - Cancellation must be emitted on the awaiting coroutine's executor, which Asio's own
//   mechanisms do as long as each task runs on a strand (see task.hpp: spawn puts every task on
//   its own strand).
// - A parked operation holds outstanding work on its executor: io_context::run does not return
//   while a task waits on a channel.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "korvenna/async/detail/parked.hpp"

namespace korvenna::async {

namespace asio = boost::asio;

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
  struct BlockedSend {
    std::optional<T> item;
    ParkedPtr<bool> parked;
  };

  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::deque<T> items;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::deque<ParkedPtr<std::optional<T>>> receivers;  // only while `items` is empty
  std::deque<std::shared_ptr<BlockedSend>> blocked;   // only while `items` is full

  bool has_room() const { return capacity == 0 || items.size() < capacity; }

  // Called with the mutex held after an item was taken: the longest-waiting sender moves in; it
  // is resumed by `later`, after the mutex is released.
  void admit_blocked(Deferred& later) {
    if (blocked.empty() || !has_room()) return;
    auto b = std::move(blocked.front());
    blocked.pop_front();
    items.push_back(std::move(*b->item));
    b->item.reset();
    later.resume(std::move(b->parked), true);
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `item`; waits for room on a bounded channel. False when the receiver is gone (at once,
  // also while waiting) or the wait was cancelled; the item is then destroyed.
  [[nodiscard]] asio::awaitable<bool> send(T item) {
    auto st = state_;
    if (!st) co_return false;
    std::optional<T> rejected;  // destroyed after the lock is released
    {
      detail::Deferred later;
      std::lock_guard lock(st->mutex);
      if (!st->receiver_alive) {
        rejected.emplace(std::move(item));
      } else if (!st->receivers.empty()) {
        auto r = std::move(st->receivers.front());
        st->receivers.pop_front();
        later.resume(std::move(r), std::optional<T>(std::move(item)));
        co_return true;
      } else if (st->has_room()) {
        st->items.push_back(std::move(item));
        co_return true;
      }
    }
    if (rejected) co_return false;
    // Full: wait for room. The state is examined again under the mutex, since it may have
    // changed since the check above.
    auto blocked = std::make_shared<typename detail::ChannelState<T>::BlockedSend>();
    blocked->item.emplace(std::move(item));
    // Named, not built inside the co_await operand: coroutine rule C1 (docs/conventions.md).
    auto initiation = [st, blocked](auto handler) mutable {
      using State = detail::ChannelState<T>;
      auto parked = detail::park<bool>(std::move(handler), st, [blocked](State& s, const detail::ParkedPtr<bool>& p) {
        detail::Deferred later;
        std::lock_guard lock(s.mutex);
        auto it = std::find(s.blocked.begin(), s.blocked.end(), blocked);
        if (it == s.blocked.end() || (*it)->parked != p) return;
        s.blocked.erase(it);
        later.destroy(std::move(blocked->item));
        blocked->item.reset();
        later.resume(p, false);
      });
      detail::Deferred later;
      std::lock_guard lock(st->mutex);
      if (!st->receiver_alive) {
        later.destroy(std::move(blocked->item));
        blocked->item.reset();
        later.resume(std::move(parked), false);
      } else if (!st->receivers.empty()) {
        auto r = std::move(st->receivers.front());
        st->receivers.pop_front();
        later.resume(std::move(r), std::move(blocked->item));
        blocked->item.reset();
        later.resume(std::move(parked), true);
      } else if (st->has_room()) {
        st->items.push_back(std::move(*blocked->item));
        blocked->item.reset();
        later.resume(std::move(parked), true);
      } else {
        blocked->parked = std::move(parked);
        st->blocked.push_back(blocked);
      }
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(std::move(initiation),
                                                                                       asio::use_awaitable);
  }

  // Queues `item` without waiting: false when the receiver is gone or a bounded channel is full
  // (the item is then destroyed). On an unbounded channel only the first can happen.
  [[nodiscard]] bool try_send(T item) {
    if (!state_) return false;
    std::optional<T> rejected;
    {
      detail::Deferred later;
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive || !state_->has_room()) {
        rejected.emplace(std::move(item));
      } else if (!state_->receivers.empty()) {
        auto r = std::move(state_->receivers.front());
        state_->receivers.pop_front();
        later.resume(std::move(r), std::optional<T>(std::move(item)));
        return true;
      } else {
        state_->items.push_back(std::move(item));
        return true;
      }
    }
    return false;
  }

  // True once the receiver is gone: every later send fails.
  [[nodiscard]] bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : state_(std::move(st)) {}

  void release() {
    if (!state_) return;
    auto st = std::move(state_);
    detail::Deferred later;
    std::lock_guard lock(st->mutex);
    if (--st->senders == 0 && st->items.empty()) {
      for (auto& r : st->receivers) later.resume(std::move(r));
      st->receivers.clear();
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item, or nullopt once every sender is gone and every queued item has been taken
  // (or when this receive was cancelled: nothing is taken then).
  [[nodiscard]] asio::awaitable<std::optional<T>> receive() {
    auto st = state_;
    if (!st) co_return std::nullopt;
    {
      detail::Deferred later;
      std::lock_guard lock(st->mutex);
      if (!st->items.empty()) {
        std::optional<T> item(std::move(st->items.front()));
        st->items.pop_front();
        st->admit_blocked(later);
        co_return item;
      }
      if (st->senders == 0) co_return std::nullopt;
    }
    // Named, not built inside the co_await operand: coroutine rule C1 (docs/conventions.md).
    auto initiation = [st](auto handler) {
      using State = detail::ChannelState<T>;
      using R = std::optional<T>;
      auto parked = detail::park<R>(std::move(handler), st, [](State& s, const detail::ParkedPtr<R>& p) {
        detail::Deferred later;
        std::lock_guard lock(s.mutex);
        if (detail::unlink(s.receivers, p)) later.resume(p);
      });
      detail::Deferred later;
      std::lock_guard lock(st->mutex);
      if (!st->items.empty()) {
        R item(std::move(st->items.front()));
        st->items.pop_front();
        st->admit_blocked(later);
        later.resume(std::move(parked), std::move(item));
      } else if (st->senders == 0) {
        later.resume(std::move(parked));
      } else {
        st->receivers.push_back(std::move(parked));
      }
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        std::move(initiation), asio::use_awaitable);
  }

  // Takes an item if one is queued, without waiting.
  [[nodiscard]] std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    detail::Deferred later;
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    state_->admit_blocked(later);
    return item;
  }

  // Ends the channel from the receiving side, as destroying the Receiver does: later sends fail,
  // queued items are destroyed, pending receives on this Receiver return nullopt.
  void close() {
    if (!state_) return;
    auto st = std::move(state_);
    std::deque<T> dropped;
    std::deque<std::shared_ptr<typename detail::ChannelState<T>::BlockedSend>> blocked;
    {
      detail::Deferred later;
      std::lock_guard lock(st->mutex);
      st->receiver_alive = false;
      dropped.swap(st->items);
      blocked.swap(st->blocked);
      for (auto& b : blocked) later.resume(std::move(b->parked), false);
      for (auto& r : st->receivers) later.resume(std::move(r));
      st->receivers.clear();
    }
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : state_(std::move(st)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A bounded channel; a capacity of 0 is taken as 1 (a channel always holds at least one item).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto st = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(st), Receiver<T>(st)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
  auto st = std::make_shared<detail::ChannelState<T>>(0);
  return {Sender<T>(st), Receiver<T>(st)};
}

}  // namespace korvenna::async
