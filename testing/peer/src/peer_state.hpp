// What the peer's parts share behind its public face: the state of a running peer (its settings
// and key, the listening socket, the network thread, the established sessions and every live
// connection), the report store that tests read from their own threads, and the peer's stderr
// line. peer.cpp starts and stops the peer and accepts connections; session.cpp serves each one.
//
// Everything here but the report store, the fault switches and the stop flags is touched on the
// network thread only.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvenna/peer/peer.hpp"

namespace korvenna::peer {

namespace detail {

// One diagnostic line ("peer: ..."), written with a single write(2); control characters are
// escaped.
void peer_log_line(const std::string& text);

// Reports live in a vector indexed by id - 1 (ids are handed out in order), so a waiting test's
// predicate reads them in place instead of copying every recorded payload on each change.
class ReportStore {
 public:
  void update(std::uint64_t id, const std::function<void(SessionReport&)>& change) {
    {
      std::lock_guard lock(mutex_);
      if (reports_.size() < id) reports_.resize(id);
      SessionReport& r = reports_[id - 1];
      r.id = id;
      change(r);
    }
    changed_.notify_all();
  }

  std::vector<SessionReport> all() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  [[nodiscard]] std::optional<SessionReport> one(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    if (id == 0 || id > reports_.size()) return std::nullopt;
    return reports_[id - 1];
  }

  [[nodiscard]] bool wait_until(const std::function<bool(const std::vector<SessionReport>&)>& done,
                                std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return done(reports_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SessionReport> reports_;
};

class RegistryImpl : public SessionRegistry {
 public:
  void add(std::uint64_t id, const std::shared_ptr<Session>& s) { sessions_[id] = s; }
  void remove(std::uint64_t id) { sessions_.erase(id); }

  std::shared_ptr<Session> find(std::uint64_t id) const override {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.lock();
  }

  std::vector<std::shared_ptr<Session>> all() const override {
    std::vector<std::shared_ptr<Session>> out;
    for (const auto& [id, weak] : sessions_) {
      if (auto s = weak.lock()) out.push_back(std::move(s));
    }
    return out;
  }

 private:
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions_;
};

}  // namespace detail

struct Peer::State {
  PeerConfig config;
  StaticKey key;
  detail::ReportStore store;
  detail::RegistryImpl registry;                         // network thread only
  std::map<std::uint64_t, std::weak_ptr<Session>> live;  // every connection, network thread only
  std::mutex faults_mutex;
  Faults faults;
  std::uint64_t next_id = 1;
  std::uint16_t port = 0;

  std::unique_ptr<boost::asio::io_context> io;
  std::unique_ptr<boost::asio::ssl::context> tls;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::thread thread;
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool thread_done = false;
  bool stopped = false;
};

}  // namespace korvenna::peer
