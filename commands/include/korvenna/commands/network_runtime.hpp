// The program's network runtime: one io_context run by threads of its own, on which the session's
// tasks and every session command run, so that a slow server never blocks the window.
//
//   NetworkRuntime runtime(2);
//   auto state = std::make_shared<ServerState>(settings, runtime.executor());
//   ...                                    // the window's loop runs
//   runtime.shut_down(*state, 2s);         // the sessions ended, their waiters answered, stopped
//
// shut_down is the program's end: end_sessions (server_state.hpp) runs on the runtime, so every
// command and media request still waiting on a session is answered and every session is let go,
// and only then are the threads stopped. What is still queued when they stop is destroyed with
// the io_context, which answers its invocations through their fallbacks; nothing of a session is
// left to reach the io_context after that. The destructor stops the threads without ending any
// session: for the start-up failures, before a login could have opened one.
//
// Threading contract: construct, shut down and destroy on one thread (the program's main thread);
// executor() may be used from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "korvenna/commands/server_state.hpp"

namespace korvenna::commands {

class NetworkRuntime {
 public:
  explicit NetworkRuntime(int threads);
  ~NetworkRuntime();
  NetworkRuntime(const NetworkRuntime&) = delete;
  NetworkRuntime& operator=(const NetworkRuntime&) = delete;

  [[nodiscard]] boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Ends the sessions of `state` (waiting at most `bound` for them), then stops the threads.
  void shut_down(ServerState& state, std::chrono::steady_clock::duration bound);

 private:
  void stop();

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace korvenna::commands
