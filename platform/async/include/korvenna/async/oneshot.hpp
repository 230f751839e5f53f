// A one-shot reply slot: one value, handed from one producer to one waiting consumer.
//
//   auto [reply_tx, reply_rx] = korvenna::async::make_oneshot<Response>();
//   table.insert(req_id, std::move(reply_tx));        // the reader task completes it later
//   std::optional<Response> r = co_await reply_rx.receive();
//   if (!r) { /* the sending end was dropped: no value will come */ }
//
// Semantics
// - OneShotSender::send delivers the value once. If the receiving end is gone (the waiter gave
//   up, for instance after a time-out), the value is destroyed and send returns false; this is
//   not an error for the producer.
// - Destroying a OneShotSender that never sent tells the waiter that no value will come: its
//   receive returns nullopt.
// - A cancelled receive returns nullopt; the slot stays usable and a value sent afterwards can
//   still be received by a new receive call.
//
// Threading contract: both ends may be used from any thread; the state sits behind a std::mutex,
// which is released before a waiting receive is resumed (by posting to its executor) and before
// a discarded value is destroyed. One receive at a time per slot.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "korvenna/async/detail/parked.hpp"

namespace korvenna::async {

namespace asio = boost::asio;

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  ParkedPtr<std::optional<T>> waiter;
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  ~OneShotSender() { drop(); }

  // Delivers `value`; false (and the value destroyed) when the receiving end is gone or this
  // sender was already used. The sender is spent afterwards either way.
  [[nodiscard]] bool send(T value) {
    auto st = std::move(state_);
    if (!st) return false;
    std::optional<T> rejected;
    {
      detail::Deferred later;
      std::lock_guard lock(st->mutex);
      st->sender_alive = false;
      if (!st->receiver_alive) {
        rejected.emplace(std::move(value));
      } else if (st->waiter) {
        later.resume(std::move(st->waiter), std::optional<T>(std::move(value)));
        st->waiter.reset();
        return true;
      } else {
        st->value.emplace(std::move(value));
        return true;
      }
    }
    return false;
  }

  // True when the receiving end is gone, so a value would be discarded.
  [[nodiscard]] bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> st) : state_(std::move(st)) {}

  void drop() {
    if (!state_) return;
    auto st = std::move(state_);
    detail::Deferred later;
    std::lock_guard lock(st->mutex);
    st->sender_alive = false;
    if (st->waiter) {
      later.resume(std::move(st->waiter));
      st->waiter.reset();
    }
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (!state_) return;
    std::optional<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->value);
  }

  // The value, or nullopt when the sender was dropped without sending (or this wait was
  // cancelled).
  [[nodiscard]] asio::awaitable<std::optional<T>> receive() {
    auto st = state_;
    if (!st) co_return std::nullopt;
    {
      std::lock_guard lock(st->mutex);
      if (st->value) {
        std::optional<T> v = std::move(st->value);
        st->value.reset();
        co_return v;
      }
      if (!st->sender_alive) co_return std::nullopt;
    }
    // Named, not built inside the co_await operand: coroutine rule C1 (docs/conventions.md).
    auto initiation = [st](auto handler) {
      using R = std::optional<T>;
      auto parked =
          detail::park<R>(std::move(handler), st, [](detail::OneShotState<T>& s, const detail::ParkedPtr<R>& p) {
            detail::Deferred later;
            std::lock_guard lock(s.mutex);
            if (s.waiter != p) return;
            s.waiter.reset();
            later.resume(p);
          });
      detail::Deferred later;
      std::lock_guard lock(st->mutex);
      if (st->value) {
        R v = std::move(st->value);
        st->value.reset();
        later.resume(std::move(parked), std::move(v));
      } else if (!st->sender_alive) {
        later.resume(std::move(parked));
      } else {
        st->waiter = std::move(parked);
      }
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        std::move(initiation), asio::use_awaitable);
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> st) : state_(std::move(st)) {}

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto st = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(st), OneShotReceiver<T>(st)};
}

}  // namespace korvenna::async
