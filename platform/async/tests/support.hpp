#pragma once

#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

#include "korvenna/async/task.hpp"

namespace korvenna::async::test_support {

namespace asio = boost::asio;

// Runs `io` on `threads` threads until it has no work left.
inline void run_on_threads(asio::io_context& io, int threads) {
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  for (auto& t : pool) t.join();
}

// Runs handlers until none is ready, without waiting for timers or parked operations.
inline void settle(asio::io_context& io) {
  io.restart();
  while (io.poll() > 0) {
  }
}

}  // namespace korvenna::async::test_support
