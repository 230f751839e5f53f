#include "korvenna/async/timer.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace korvenna::async {

StopSignal::StopSignal() : state_(std::make_shared<detail::StopState>()) {}

void StopSignal::stop() {
  state_->stop();
}

bool StopSignal::stopped() const {
  return state_->stopped();
}

std::size_t StopSignal::watching() const {
  return state_->watching();
}

namespace detail {

bool StopState::watch(const asio::any_io_executor& ex, const std::shared_ptr<asio::steady_timer>& timer) {
  const std::lock_guard lock(mutex_);
  if (stopped_) return false;
  waiting_.emplace_back(ex, timer);
  return true;
}

void StopState::unwatch(const std::shared_ptr<asio::steady_timer>& timer) {
  const std::lock_guard lock(mutex_);
  std::erase_if(waiting_, [&](const auto& entry) {
    const auto kept = entry.second.lock();
    return !kept || kept == timer;
  });
}

void StopState::stop() {
  std::vector<std::pair<asio::any_io_executor, std::weak_ptr<asio::steady_timer>>> waiting;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    waiting.swap(waiting_);
  }
  // Each timer is cancelled on the executor its wait runs on, as the parallel group needs; a wait
  // that has answered meanwhile has let its timer go, and the post finds nothing.
  for (auto& [ex, timer] : waiting) {
    asio::post(ex, [timer = std::move(timer)] {
      if (const auto alive = timer.lock()) alive->cancel();
    });
  }
}

bool StopState::stopped() const {
  const std::lock_guard lock(mutex_);
  return stopped_;
}

std::size_t StopState::watching() const {
  const std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace detail
}  // namespace korvenna::async
