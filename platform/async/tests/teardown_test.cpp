// Tearing down a runtime that is no longer run. Destroying the io_context destroys the queued
// handlers and with them the coroutine frames of tasks that never ran again. A frame that drops
// the last Sender of a channel (or an unused OneShotSender, or a LockGuard) wakes a parked waiter;
// waking posts to the waiter's strand, which has already shut down and therefore destroys the
// waiter's handler on the spot, and that destroys the waiter's frame, whose Receiver (or reply
// slot) goes back into the same primitive. Each case runs on a thread of its own with a bound, so
// a regression shows as a failure instead of a hanging test binary.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "korvenna/async/channel.hpp"
#include "korvenna/async/mutex.hpp"
#include "korvenna/async/oneshot.hpp"
#include "korvenna/async/task.hpp"
#include "support.hpp"

namespace korvenna::async {
namespace {

using test_support::settle;
using namespace std::chrono_literals;

// Runs `body` on a thread of its own; false when it has not finished within `bound`. The thread
// is then left behind (detached), stuck where it hangs, so the rest of the binary still runs.
bool finishes_within(std::function<void()> body, std::chrono::seconds bound = 10s) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([body = std::move(body), done] {
    body();
    done->set_value();
  }).detach();
  return finished.wait_for(bound) == std::future_status::ready;
}

// What the waiting task owns and waits on, and what the never-run task owns and drops.
struct Case {
  std::string name;
  // Spawns the waiter on `ex` (it must park once the runtime settles), then returns a callable
  // that spawns the task whose destruction wakes the waiter.
  std::function<std::function<void(const asio::any_io_executor&)>(const asio::any_io_executor&)> arrange;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"last sender of a channel, receiver in the waiting frame", [](const asio::any_io_executor& ex) {
                   auto [tx, rx] = make_channel<int>(4);
                   spawn(ex, [rx = std::move(rx)]() mutable -> asio::awaitable<void> { (void)co_await rx.receive(); });
                   auto shared_tx = std::make_shared<Sender<int>>(std::move(tx));
                   return std::function<void(const asio::any_io_executor&)>(
                       [shared_tx](const asio::any_io_executor& e) {
                         spawn(e, [tx = std::move(*shared_tx)]() -> asio::awaitable<void> { co_return; });
                       });
                 }});
  out.push_back({"receiver closing while a sender waits for room", [](const asio::any_io_executor& ex) {
                   auto [tx, rx] = make_channel<int>(1);
                   spawn(ex, [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
                     (void)co_await tx.send(1);
                     (void)co_await tx.send(2);  // parks: the channel is full
                   });
                   auto shared_rx = std::make_shared<Receiver<int>>(std::move(rx));
                   return std::function<void(const asio::any_io_executor&)>(
                       [shared_rx](const asio::any_io_executor& e) {
                         spawn(e, [rx = std::move(*shared_rx)]() -> asio::awaitable<void> { co_return; });
                       });
                 }});
  out.push_back({"unused reply slot, its receiver in the waiting frame", [](const asio::any_io_executor& ex) {
                   auto [tx, rx] = make_oneshot<std::string>();
                   spawn(ex, [rx = std::move(rx)]() mutable -> asio::awaitable<void> { (void)co_await rx.receive(); });
                   auto shared_tx = std::make_shared<OneShotSender<std::string>>(std::move(tx));
                   return std::function<void(const asio::any_io_executor&)>(
                       [shared_tx](const asio::any_io_executor& e) {
                         spawn(e, [tx = std::move(*shared_tx)]() -> asio::awaitable<void> { co_return; });
                       });
                 }});
  out.push_back({"lock guard passed on to a waiter", [](const asio::any_io_executor& ex) {
                   auto m = std::make_shared<AsyncMutex>();
                   auto guard = std::make_shared<LockGuard>(m->try_lock());
                   spawn(ex, [m]() -> asio::awaitable<void> { auto g = co_await m->lock(); });
                   return std::function<void(const asio::any_io_executor&)>([guard](const asio::any_io_executor& e) {
                     spawn(e, [g = std::move(*guard)]() -> asio::awaitable<void> { co_return; });
                   });
                 }});
  return out;
}

TEST(Teardown, DestroyingAStoppedRuntimeWithParkedWaitersFinishes) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const bool finished = finishes_within([c] {
      auto io = std::make_unique<asio::io_context>();
      auto spawn_dropper = c.arrange(io->get_executor());
      settle(*io);  // the waiter parks
      // Queued on its strand, never run: the runtime is not run again.
      spawn_dropper(io->get_executor());
      io.reset();
    });
    EXPECT_TRUE(finished) << "the runtime's teardown hung";
  }
}

}  // namespace
}  // namespace korvenna::async
