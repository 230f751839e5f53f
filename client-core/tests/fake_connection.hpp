// A connection made of two in-memory channels: the test plays the server on their far ends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korvenna/async/channel.hpp"
#include "korvenna/async/task.hpp"
#include "korvenna/client_core/net_client.hpp"
#include "korvenna/transport/connection.hpp"

namespace korvenna::client_core::testing {

namespace asio = boost::asio;
using transport::IncomingFrame;
using transport::OutgoingFrame;

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}
inline std::string text_of(const std::vector<std::uint8_t>& b) {
  return {b.begin(), b.end()};
}

// The unsigned number that follows `key` in `json`, or nullopt.
[[nodiscard]] inline std::optional<std::uint64_t> number_after(std::string_view json, std::string_view key) {
  auto at = json.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  std::uint64_t v = 0;
  bool any = false;
  while (at < json.size() && json[at] >= '0' && json[at] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(json[at] - '0');
    ++at;
    any = true;
  }
  if (!any) return std::nullopt;
  return v;
}

inline std::uint64_t req_id_of(const OutgoingFrame& f) {
  return number_after(text_of(f.payload), "{\"req_id\":").value_or(0);
}

inline IncomingFrame response(std::uint64_t req_id, std::string_view body_json) {
  std::string s = "{\"req_id\":" + std::to_string(req_id) + ",\"body\":" + std::string(body_json) + "}";
  return IncomingFrame(static_cast<std::uint8_t>(transport::FrameType::Response), 0, bytes_of(s));
}

inline IncomingFrame push(std::string_view json) {
  return IncomingFrame(static_cast<std::uint8_t>(transport::FrameType::Push), 0, bytes_of(json));
}

inline IncomingFrame range_reply(std::uint64_t transfer_id, protocol::RangeStatus status) {
  std::vector<std::uint8_t> p(29, 0);
  for (int i = 0; i < 8; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(transfer_id >> (8 * i));
  p[8] = static_cast<std::uint8_t>(status);
  return IncomingFrame(static_cast<std::uint8_t>(transport::FrameType::RangeReply), 0, std::move(p));
}

// The fields of a range request as the client encoded them.
struct SeenChunk {
  std::uint8_t op = 0;
  std::uint64_t transfer_id = 0;
  std::string key_text;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  protocol::RangeChecksum chunk_checksum{};
  std::uint64_t file_len = 0;
  protocol::RangeChecksum file_checksum{};
  std::vector<std::uint8_t> data;
};

inline std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

inline SeenChunk parse_chunk(const std::vector<std::uint8_t>& b) {
  SeenChunk c;
  const std::uint8_t* p = b.data();
  c.op = p[0];
  c.transfer_id = le(p + 1, 8);
  const auto n = static_cast<std::size_t>(le(p + 9, 2));
  c.key_text.assign(reinterpret_cast<const char*>(p + 11), n);
  p += 11 + n;
  c.offset = le(p, 8);
  c.length = static_cast<std::uint32_t>(le(p + 8, 4));
  p += 12;
  std::copy_n(p, 32, c.chunk_checksum.begin());
  p += 32;
  if (c.op == 3) {
    c.file_len = le(p, 8);
    std::copy_n(p + 8, 32, c.file_checksum.begin());
    p += 40;
  }
  c.data.assign(p, b.data() + b.size());
  return c;
}

// One session over the fake connection, with the runtime that runs it.
class FakeSession {
 public:
  explicit FakeSession(NetSettings settings = {std::chrono::milliseconds(300)},
                       std::uint64_t max_payload = transport::kMaxFramePayload) {
    auto [out_tx, out_rx] = async::make_channel<OutgoingFrame>(transport::kChannelCapacity);
    auto [in_tx, in_rx] = async::make_channel<IncomingFrame>(transport::kChannelCapacity);
    transport::StartedConnection started{transport::OutgoingSender(std::move(out_tx), max_payload), std::move(in_rx),
                                         std::make_shared<transport::SharedReplayBuffer>(), nullptr};
    transport::Connection connection(std::move(started), {}, transport::SessionSecret());
    client = start_net_client(io.get_executor(), std::move(connection), settings);
    outgoing.emplace(std::move(out_rx));
    incoming.emplace(std::move(in_tx));
  }

  // Starts the server side: every frame the client posts goes to `handler`, whose frames are
  // sent back in order. Several frames already queued are handed over together, so a handler
  // may answer them out of order.
  void serve(std::function<std::vector<IncomingFrame>(std::vector<OutgoingFrame>)> handler) {
    auto rx = std::make_shared<async::Receiver<OutgoingFrame>>(std::move(*outgoing));
    outgoing.reset();
    async::Sender<IncomingFrame> tx = *incoming;
    async::spawn(io.get_executor(), [rx, tx, handler]() mutable -> asio::awaitable<void> {
      while (auto first = co_await rx->receive()) {
        std::vector<OutgoingFrame> batch;
        batch.push_back(std::move(*first));
        while (auto more = rx->try_receive()) batch.push_back(std::move(*more));
        for (auto& f : handler(std::move(batch))) {
          if (!co_await tx.send(std::move(f))) co_return;
        }
      }
    });
  }

  // Runs `body` as a task on `threads` threads and returns once it and everything else on the
  // runtime have finished (the connection's ends are released when `body` is done).
  void run(std::function<asio::awaitable<void>()> body, int threads = 1) {
    std::promise<void> done;
    auto finished = done.get_future();
    async::spawn(io.get_executor(), [&done, body]() -> asio::awaitable<void> {
      struct Signal {
        std::promise<void>& p;
        ~Signal() { p.set_value(); }
      } signal{done};
      co_await body();
    });
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back([this] { io.run(); });
    // A generous bound so that a fault shows as a failure, not as a hung test binary.
    const bool in_time = finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "the test body did not finish";
    incoming.reset();
    outgoing.reset();
    client.reset();
    if (!in_time) io.stop();
    for (auto& t : pool) t.join();
  }

  asio::io_context io;
  std::shared_ptr<NetClient> client;
  std::optional<async::Receiver<OutgoingFrame>> outgoing;  // the server's view of what was posted
  std::optional<async::Sender<IncomingFrame>> incoming;    // what the server sends
};

}  // namespace korvenna::client_core::testing

namespace korvenna::client_core::testing {
// The error of a result, nullopt for a success: comparable without touching an absent error.
template <class T>
[[nodiscard]] std::optional<NetError> error_of(const NetResult<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}
}  // namespace korvenna::client_core::testing
