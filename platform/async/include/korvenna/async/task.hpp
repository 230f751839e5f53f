// Spawned tasks with abortable handles.
//
//   TaskHandle reader = korvenna::async::spawn(io.get_executor(), reader_loop(...));
//   ...
//   reader.abort();                  // from any thread; no effect once the task has ended
//   co_await reader.join();          // completes once the task's coroutine has finished
//
// Semantics
// - spawn starts the coroutine on a strand of its own made from the given executor, so a task
//   never runs on two threads at once and the cancellation Asio delivers to it (abort, the
//   time-out helper) reaches it on its own executor, as Asio requires.
// - abort() asks the task to stop: the operation it is suspended in is cancelled (terminal
//   cancellation), and its next co_await throws boost::system::system_error(operation_aborted),
//   which unwinds the coroutine (destructors run, handles are released). The cancellation
//   reaches every operation of this layer, Asio's sockets and timers and the TLS stream halves;
//   an operation that cannot be cancelled (name resolution) is waited out first. A task that
//   never suspends again cannot be stopped; tasks here always suspend on I/O or a channel.
// - A task ends quietly when it returns or is aborted. Any other exception that leaves the
//   coroutine is caught at the task's edge and reported as one diagnostic line on stderr; it
//   never escapes into io_context::run.
// - The handle is not needed for the task to run: dropping it detaches the task.
//
// Threading contract: TaskHandle is copyable; every member may be called from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <type_traits>

namespace korvenna::async {

namespace asio = boost::asio;

namespace detail {
struct TaskState;
}

class TaskHandle {
 public:
  TaskHandle() = default;

  // Requests the task's end; returns at once. Safe to call repeatedly or after the end.
  void abort() const;
  // True once the coroutine has finished (returned, aborted or failed).
  [[nodiscard]] bool finished() const;
  // Completes after the coroutine has finished; at once if it already has.
  [[nodiscard]] asio::awaitable<void> join() const;

 private:
  friend TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> body);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> st) : state_(std::move(st)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// Starts `body` on a new strand of `ex`.
TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> body);

// Starts `f()` (a callable returning awaitable<void>) on a new strand of `ex`. The callable is
// kept alive inside the task until it ends, so a lambda's captures are safe to use throughout;
// prefer this form to calling a capturing lambda yourself (whose closure would die at once).
template <class F>
  requires std::is_invocable_r_v<asio::awaitable<void>, std::decay_t<F>&>
TaskHandle spawn(const asio::any_io_executor& ex, F&& f) {
  return spawn(ex, [](std::decay_t<F> fn) -> asio::awaitable<void> { co_await fn(); }(std::forward<F>(f)));
}

}  // namespace korvenna::async
