/*
 * Runs a coroutine on a strand of its own and records its end in a TaskState shared by the handles
 * and the completion handler. An abort travels through the strand to the cancellation signal. The
 * end travels through the completion handler, which reports an unexpected exception and then calls
 * finish to wake the joiners. The strand guards the abort side, the mutex guards `finished` and
 * `joiners`.
 */
#include "korvenna/async/task.hpp"

#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "korvenna/async/detail/parked.hpp"

namespace korvenna::async {

namespace detail {

struct TaskState {
  explicit TaskState(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}

  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // touched only on `strand`
  bool abort_requested = false;      // touched only on `strand`

  std::mutex mutex;
  bool finished = false;
  std::vector<ParkedPtr<bool>> joiners;

  void finish() {
    // The flag is set and the list taken under one lock, so a joiner is either in the list swapped
    // out here or sees `finished` in join and does not queue.
    std::vector<ParkedPtr<bool>> waiting;
    {
      std::lock_guard lock(mutex);
      finished = true;
      waiting.swap(joiners);
    }
    for (auto& j : waiting) j->resume(true);
  }
};

namespace {

// One line, one write(2), so lines of several threads never interleave.
void report(const std::string& what) {
  std::string line = "[async] задача завершилась исключением: " + what + "\n";
  [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
}

}  // namespace

}  // namespace detail

TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> body) {
  auto st = std::make_shared<detail::TaskState>(asio::make_strand(ex));
  asio::co_spawn(
      st->strand, std::move(body),
      asio::bind_cancellation_slot(st->signal.slot(), asio::bind_executor(st->strand, [st](std::exception_ptr e) {
                                     if (e) {
                                       try {
                                         std::rethrow_exception(e);
                                       } catch (const boost::system::system_error& err) {
                                         // Both tests are needed: operation_aborted without an
                                         // abort() is reported as a failure, and so is any other
                                         // error thrown while an abort is under way.
                                         if (!(st->abort_requested && err.code() == asio::error::operation_aborted)) {
                                           detail::report(err.what());
                                         }
                                       } catch (const std::exception& err) {
                                         detail::report(err.what());
                                       } catch (...) {
                                         detail::report("неизвестное исключение");
                                       }
                                     }
                                     // Reached after a return, an abort or a failure alike, and
                                     // after the report, so a joiner wakes with the line already
                                     // written.
                                     st->finish();
                                   })));
  return TaskHandle(std::move(st));
}

void TaskHandle::abort() const {
  if (!state_) return;
  asio::post(state_->strand, [st = state_] {
    {
      std::lock_guard lock(st->mutex);
      // An abort posted before the end may run after it; there is nothing left to cancel then.
      if (st->finished) return;
    }
    st->abort_requested = true;
    st->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::finished() const {
  // An empty handle counts as finished, and join on one returns at once.
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

asio::awaitable<void> TaskHandle::join() const {
  // The copy keeps the state alive during the wait, even if the handle is destroyed meanwhile.
  auto st = state_;
  if (!st) co_return;
  {
    std::lock_guard lock(st->mutex);
    if (st->finished) co_return;
  }
  // Named, not built inside the co_await operand: coroutine rule C1 (docs/conventions.md).
  auto initiation = [st](auto handler) {
    auto parked =
        detail::park<bool>(std::move(handler), st, [](detail::TaskState& s, const detail::ParkedPtr<bool>& p) {
          // Declared before the lock, so it is destroyed after the mutex is released.
          detail::Deferred later;
          std::lock_guard lock(s.mutex);
          auto it = std::find(s.joiners.begin(), s.joiners.end(), p);
          if (it == s.joiners.end()) return;
          s.joiners.erase(it);
          later.resume(p, false);
        });
    detail::Deferred later;
    std::lock_guard lock(st->mutex);
    // The task may have ended since the first check; finish has then emptied the list already and
    // would not wake a joiner added now.
    if (st->finished) {
      later.resume(std::move(parked), true);
    } else {
      st->joiners.push_back(std::move(parked));
    }
  };
  (void)co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(std::move(initiation),
                                                                                 asio::use_awaitable);
}

}  // namespace korvenna::async
