// Runs the client's connection against the test peer embedded in this process (TLS on
// 127.0.0.1, independent crypto). The runtime is an io_context served by four threads; the test
// thread hands work to it as tasks and waits, boundedly, for their results.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "korvenna/async/task.hpp"
#include "korvenna/async/timer.hpp"
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/transport/handshake.hpp"

namespace korvenna::transport::testing {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  Runtime(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs f() (returning awaitable<T>) as a task and waits for its result; nullopt when it has not
  // finished within `bound` (the test then fails on its own assertion).
  template <class F>
  auto run(F f, std::chrono::milliseconds bound = 20s) -> std::optional<typename decltype(f())::value_type> {
    using T = typename decltype(f())::value_type;
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    async::spawn(io_.get_executor(),
                 [f = std::move(f), done]() mutable -> asio::awaitable<void> { done->set_value(co_await f()); });
    if (result.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return result.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Not started (false) after a test failure.
inline peer::testing::EmbeddedPeer start_peer(peer::PeerConfig config = {}) {
  auto started = peer::testing::EmbeddedPeer::start(std::move(config));
  EXPECT_TRUE(started) << (started ? "" : started.error());
  return started ? std::move(*started) : peer::testing::EmbeddedPeer();
}

inline peer::testing::EmbeddedPeer start_peer(peer::Faults faults) {
  peer::PeerConfig config;
  config.faults = faults;
  return start_peer(std::move(config));
}

// A client configuration pinned to the peer's key.
inline TransportConfig config_for(const peer::Peer& p) {
  TransportConfig c;
  auto key = crypto::decode_public_key(p.static_key().pub);
  EXPECT_TRUE(key.has_value());
  if (key) c.server_key = *key;
  return c;
}

using peer::testing::address_of;

using ConnectResult = std::expected<Connection, TransportError>;

[[nodiscard]] inline std::optional<ConnectResult> connect(Runtime& rt, const std::string& address,
                                                          const TransportConfig& config) {
  return rt.run([address, config]() -> asio::awaitable<ConnectResult> {
    co_return co_await transport_connect(address, peer::testing::kHost, config);
  });
}

// Waits until the report of session `id` satisfies `pred`.
template <class Pred>
[[nodiscard]] bool wait_report(const peer::Peer& p, std::uint64_t id, Pred pred,
                               std::chrono::milliseconds bound = 20s) {
  return p.wait_until([&](const std::vector<peer::SessionReport>& rs) { return rs.size() >= id && pred(rs[id - 1]); },
                      bound);
}

// Posts frames through the connection and takes what arrives, from the test thread.
struct Client {
  Runtime& rt;
  Connection& conn;

  [[nodiscard]] std::expected<void, TransportError> send(std::uint8_t type, Bytes payload) {
    auto r = rt.run([this, type, payload]() mutable -> asio::awaitable<std::expected<void, TransportError>> {
      OutgoingFrame f(type, std::move(payload));
      auto sent = co_await send_frame(conn.outgoing, std::move(f));
      co_return sent;
    });
    if (!r) {
      ADD_FAILURE() << "send_frame did not finish";
      return std::unexpected(TransportError::closed());
    }
    return *r;
  }

  // The next incoming frame; nullopt (inner) at the channel's end; nullopt (outer) when nothing
  // came within the bound.
  [[nodiscard]] std::optional<std::optional<IncomingFrame>> receive(std::chrono::milliseconds bound = 20s) {
    return rt.run(
        [this]() -> asio::awaitable<std::optional<IncomingFrame>> { co_return co_await conn.incoming.receive(); },
        bound);
  }

  // Posts Close so the writer ends; the peer is stopped afterwards by its owner.
  void close() {
    (void)rt.run([this]() -> asio::awaitable<bool> {
      (void)co_await send_close(conn.outgoing);
      co_return true;
    });
  }
};

// Queues `payload` on the peer's session `id` as a frame of `type` (sealed with s2c when the
// type travels sealed).
inline void peer_send(peer::Peer& p, std::uint64_t id, std::uint8_t type, Bytes payload) {
  p.post([id, type, payload](peer::SessionRegistry& reg) {
    if (auto s = reg.find(id)) s->send(type, payload);
  });
}

// A deterministic stand-in for the peer's random generator.
inline peer::gost::RandomSource counter_random(std::uint64_t seed) {
  auto state = std::make_shared<std::uint64_t>(seed);
  return [state](std::span<std::uint8_t> out) {
    for (auto& b : out) {
      *state ^= *state << 13;
      *state ^= *state >> 7;
      *state ^= *state << 17;
      b = static_cast<std::uint8_t>(*state >> 24);
    }
  };
}

}  // namespace korvenna::transport::testing
