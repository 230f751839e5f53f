// What the connection benchmarks share: a runtime that runs one task at a time and hands back its
// value, order statistics of the measured samples, and the next answer on a raw connection.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "korvenna/async/task.hpp"
#include "korvenna/transport/connection.hpp"

namespace korvenna::bench {

namespace asio = boost::asio;

class Runtime {
 public:
  explicit Runtime(int threads) : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs f() (returning awaitable<T>) as a task and waits for its value.
  template <class F>
  auto run(F f) {
    using T = typename decltype(f())::value_type;
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    async::spawn(io_.get_executor(), [f = std::move(f), done]() mutable -> asio::awaitable<void> {
      auto v = co_await f();
      done->set_value(std::move(v));
    });
    return result.get();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The value below which `q` of the samples lie (nearest rank).
inline double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(v.size()) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, v.size());
  return v[rank - 1];
}

// The next Response; the Pongs of the connection's own keepalive pings are passed over.
[[nodiscard]] inline asio::awaitable<std::optional<transport::IncomingFrame>> next_answer(transport::Connection& c) {
  for (;;) {
    auto in = co_await c.incoming.receive();
    if (!in || in->frame_type == static_cast<std::uint8_t>(transport::FrameType::Response)) co_return in;
  }
}

}  // namespace korvenna::bench
