// A runtime for tests that run real connections: an io_context served by a few threads, a way
// to run one task and wait for it boundedly, and an end that lets every task finish on its own.
//
//   class MyTest : public ::testing::Test {
//     ~MyTest() override { close_everything(); runtime_.finish(); }
//     korvenna::async::TestRuntime runtime_;
//   };
//   runtime_.run([&]() -> asio::awaitable<void> { ... co_await ...; });
//
// finish() drops the work guard and waits (up to 30 s) for the threads to run dry, so a task that
// never ends is a test failure rather than a hang; only then is the runtime stopped.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "korvenna/async/task.hpp"

namespace korvenna::async {

class TestRuntime {
 public:
  explicit TestRuntime(int threads = 4) : work_(boost::asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TestRuntime() { finish(); }
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;

  [[nodiscard]] boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs f() (returning awaitable<void>) as a task; false, with a test failure, when it has not
  // finished within `bound`.
  template <class F>
  bool run(F f, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    spawn(io_.get_executor(), [f = std::move(f), done]() mutable -> boost::asio::awaitable<void> {
      co_await f();
      done->set_value();
    });
    const bool ok = finished.wait_for(bound) == std::future_status::ready;
    EXPECT_TRUE(ok) << "the test body did not finish";
    return ok;
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    work_.reset();
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
      for (auto& t : threads_) t.join();
      joined = true;
    });
    for (int i = 0; i < 300 && !joined; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(joined.load()) << "tasks were still running at the end of the test";
    if (!joined) io_.stop();
    joiner.join();
  }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  bool finished_ = false;
};

}  // namespace korvenna::async
