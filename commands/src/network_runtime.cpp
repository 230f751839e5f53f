/*
 * Runs an io_context on its own threads and ends it in order: sessions get a bounded time to close
 * while the threads still run, then the context is stopped and the threads joined.
 */
#include "korvenna/commands/network_runtime.hpp"

#include <future>
#include <memory>

#include "korvenna/async/task.hpp"

namespace korvenna::commands {

// The work guard keeps run() from returning while nothing is queued.
NetworkRuntime::NetworkRuntime(int threads) : work_(boost::asio::make_work_guard(io_)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

NetworkRuntime::~NetworkRuntime() {
  stop();
}

void NetworkRuntime::shut_down(ServerState& state, std::chrono::steady_clock::duration bound) {
  if (threads_.empty()) return;
  // Shared, so a coroutine that finishes after the wait has timed out still has a promise to set.
  auto ended = std::make_shared<std::promise<void>>();
  auto done = ended->get_future();
  async::spawn(io_.get_executor(), [&state, bound, ended]() -> boost::asio::awaitable<void> {
    co_await end_sessions(state, bound);
    ended->set_value();
  });
  // end_sessions keeps to its bound; the margin covers a runtime whose threads are all busy.
  (void)done.wait_for(bound + std::chrono::seconds(1));
  stop();
}

// Must not be called from one of the pool's own threads, since it joins them. A second call finds
// no threads to join.
void NetworkRuntime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace korvenna::commands
