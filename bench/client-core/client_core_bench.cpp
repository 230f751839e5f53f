// The session's figures against the embedded test peer on loopback, each beside the raw sealed
// connection (writer, reader, Kuznyechik-CTR both ways, the peer's own GOST provider) measured in
// the same run over the same kind of connection:
// - upload_chunked of a 64 MiB file to the messenger offering 1 MiB chunks (each chunk checked by
//   the peer with libgcrypt's Streebog-256), beside the ceiling: the same 64 MiB as 1 MiB sealed
//   frames posted back to back to a sink that acknowledges each one; and, to show what one chunk
//   in flight costs, the same frames sent one at a time, and each echoed whole (the transport
//   benchmark's bulk measure);
// - the median and p99 of 10,000 ListChats round trips, beside 10,000 raw sealed round trips of
//   64 bytes echoed by the sink.
// Upload and ceiling run alternately in rounds after one warm-up; the median round is printed.
#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "korvenna/async/task.hpp"
#include "korvenna/client_core/net_client.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/transport/handshake.hpp"
#include "session_support.hpp"

namespace {

using namespace korvenna;
using namespace korvenna::transport;
using namespace korvenna::bench;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kEchoMark = 0xEE;

// Echoes a small Request as its Response and acknowledges a large one with 8 bytes, so that the
// way back costs next to nothing in the throughput figure.
class SinkHandler : public peer::FrameHandler {
 public:
  void on_frame(peer::Session& session, const peer::RecordedFrame& frame) override {
    if (frame.type == peer::frame_type::Request) {
      // Small frames, and large ones marked 0xEE, come back whole: the latter is the transport
      // benchmark's bulk measure (1 MiB payloads echoed), repeated here in the same run.
      if (frame.payload.size() <= 4096 || frame.payload.front() == kEchoMark) {
        session.send(peer::frame_type::Response, frame.payload);
      } else {
        session.send(peer::frame_type::Response, Bytes(8, 0x01));
      }
    }
    if (frame.type == peer::frame_type::Ping) session.send(peer::frame_type::Pong, frame.payload);
  }
};

// Seconds for `count` frames of `size` bytes posted back to back and all their acknowledgements
// taken; negative on any failure.
asio::awaitable<double> sealed_bulk(Connection& c, int count, std::size_t size) {
  const auto start = Clock::now();
  auto ex = co_await asio::this_coro::executor;
  auto posting = async::spawn(ex, [&c, count, size]() -> asio::awaitable<void> {
    for (int i = 0; i < count; ++i) {
      OutgoingFrame f(FrameType::Request, Bytes(size, 0x17));
      auto sent = co_await send_frame(c.outgoing, std::move(f));
      if (!sent) co_return;
    }
  });
  for (int i = 0; i < count; ++i) {
    auto in = co_await next_answer(c);
    if (!in) co_return -1.0;
  }
  co_await posting.join();
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for the same frames, each one's acknowledgement awaited before the next is posted.
asio::awaitable<double> sealed_one_in_flight(Connection& c, int count, std::size_t size) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    OutgoingFrame f(FrameType::Request, Bytes(size, 0x17));
    auto sent = co_await send_frame(c.outgoing, std::move(f));
    if (!sent) co_return -1.0;
    auto in = co_await next_answer(c);
    if (!in) co_return -1.0;
  }
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for `count` frames each echoed whole before the next is posted (the transport
// benchmark's bulk figure); negative on any failure.
asio::awaitable<double> sealed_echoed(Connection& c, int count, std::size_t size) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    OutgoingFrame f(FrameType::Request, Bytes(size, kEchoMark));
    auto sent = co_await send_frame(c.outgoing, std::move(f));
    if (!sent) co_return -1.0;
    auto in = co_await next_answer(c);
    if (!in || in->payload.size() != size) co_return -1.0;
  }
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

// Microseconds of each of `count` sequential echoes of `size` bytes; empty on any failure.
asio::awaitable<std::vector<double>> sealed_round_trips(Connection& c, int count, std::size_t size) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    OutgoingFrame f(FrameType::Request, Bytes(size, 0x42));
    auto sent = co_await send_frame(c.outgoing, std::move(f));
    if (!sent) co_return std::vector<double>();
    auto in = co_await next_answer(c);
    if (!in || in->payload.size() != size) co_return std::vector<double>();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  co_return us;
}

asio::awaitable<std::vector<double>> list_chats_round_trips(client_core::NetClient& client, int count,
                                                            std::size_t& chats) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    auto r = co_await client.list_chats();
    if (!r) {
      std::fprintf(stderr, "client_core_bench: ListChats failed: %s\n", r.error().display().c_str());
      co_return std::vector<double>();
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    chats = r->size();
  }
  co_return us;
}

Bytes file_of(std::size_t n) {
  Bytes f(n);
  std::uint32_t x = 12345;
  for (auto& b : f) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return f;
}

asio::awaitable<std::expected<Connection, TransportError>> connect_to(const peer::Peer& p) {
  TransportConfig config;
  config.server_key = crypto::decode_public_key(p.static_key().pub).value();
  co_return co_await transport_connect(peer::testing::address_of(p), peer::testing::kHost, config);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  constexpr std::uint32_t kChunk = 1024 * 1024;
  constexpr std::size_t kFile = 64u * 1024 * 1024;
  constexpr int kRounds = 3;
  constexpr int kTrips = 10000;
  constexpr std::size_t kSmall = 64;

  peer::MessengerConfig mc;
  mc.chunk_bytes = kChunk;
  peer::PeerConfig with_messenger;
  with_messenger.recorded_frames_limit = 0;
  auto messenger_peer = peer::testing::EmbeddedPeer::with_messenger(mc, std::move(with_messenger));
  peer::PeerConfig with_sink;
  with_sink.handler = std::make_shared<SinkHandler>();
  with_sink.recorded_frames_limit = 0;
  auto sink_peer = peer::testing::EmbeddedPeer::start(std::move(with_sink));
  if (!messenger_peer || !sink_peer) {
    std::fprintf(stderr, "client_core_bench: a peer did not start: %s\n",
                 (messenger_peer ? sink_peer.error() : messenger_peer.error()).c_str());
    return 1;
  }
  Runtime rt(4);

  auto raw = rt.run([&]() { return connect_to(**sink_peer); });
  auto session_conn = rt.run([&]() { return connect_to(**messenger_peer); });
  peer::Messenger& messenger = messenger_peer->messenger();
  if (!raw || !session_conn) {
    std::fprintf(stderr, "client_core_bench: connect failed: %s\n",
                 (raw ? session_conn.error() : raw.error()).display().c_str());
    return 1;
  }
  auto client = client_core::start_net_client(rt.executor(), std::move(*session_conn));
  auto chat = login_to_chat(rt, *client, "anna", "anna-pass", "Избранное");
  if (!chat) {
    std::fprintf(stderr, "client_core_bench: login or the notes chat failed\n");
    return 1;
  }

  const Bytes file = file_of(kFile);
  const int frames = static_cast<int>(kFile / kChunk);
  std::printf(
      "client_core_bench: loopback, 4 runtime threads, 64 MiB in 1 MiB chunks/frames, %d alternating rounds "
      "after a warm-up, median\n",
      kRounds);
  std::vector<double> upload_s, bulk_s, one_s, echo_s;
  for (int round = -1; round < kRounds; ++round) {
    const double b = rt.run([&]() { return sealed_bulk(*raw, frames, kChunk); });
    const double o = rt.run([&]() { return sealed_one_in_flight(*raw, frames, kChunk); });
    const double e = rt.run([&]() { return sealed_echoed(*raw, frames, kChunk); });
    const double u = rt.run([&]() -> asio::awaitable<double> {
      // upload_chunked takes the file over; the copy is this benchmark's, not the upload's.
      Bytes handed_over = file;
      const auto start = Clock::now();
      auto key = co_await client->upload_chunked(*chat, "file", std::string("bench.bin"), std::move(handed_over));
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      if (!key) {
        std::fprintf(stderr, "client_core_bench: upload failed: %s\n", key.error().display().c_str());
        co_return -1.0;
      }
      auto kept = messenger.upload(*key);
      if (!kept || !kept->complete || kept->bytes != file) co_return -1.0;
      co_return s;
    });
    if (b < 0 || o < 0 || e < 0 || u < 0) {
      std::fprintf(stderr, "client_core_bench: an exchange failed (%.3f %.3f %.3f %.3f)\n", b, o, e, u);
      return 1;
    }
    if (round < 0) continue;
    bulk_s.push_back(b);
    one_s.push_back(o);
    echo_s.push_back(e);
    upload_s.push_back(u);
  }
  const double mb = static_cast<double>(kFile) / 1e6;
  const double upload = mb / median(upload_s), ceiling = mb / median(bulk_s), one = mb / median(one_s),
               echoed = mb / median(echo_s);
  std::printf("upload_chunked, 64 MiB file                     %8.1f MB/s\n", upload);
  std::printf("raw sealed, 1 MiB frames back to back (ceiling) %8.1f MB/s   upload/ceiling %.2f\n", ceiling,
              upload / ceiling);
  std::printf("raw sealed, 1 MiB frames one in flight          %8.1f MB/s   upload/that    %.2f\n", one, upload / one);
  std::printf("raw sealed, 1 MiB payloads echoed (as transport_bench) %5.1f MB/s   upload/that    %.2f\n", echoed,
              upload / echoed);

  std::size_t chats = 0;
  auto session_us = rt.run([&]() { return list_chats_round_trips(*client, kTrips, chats); });
  auto raw_us = rt.run([&]() { return sealed_round_trips(*raw, kTrips, kSmall); });
  if (session_us.empty() || raw_us.empty()) {
    std::fprintf(stderr, "client_core_bench: the round trips failed\n");
    return 1;
  }
  std::printf("ListChats round trips (%d, %zu chats)      median %7.1f us   p99 %7.1f us\n", kTrips, chats,
              quantile(session_us, 0.5), quantile(session_us, 0.99));
  std::printf("raw sealed round trips (%d, %zu B echoed)  median %7.1f us   p99 %7.1f us\n", kTrips, kSmall,
              quantile(raw_us, 0.5), quantile(raw_us, 0.99));

  (void)rt.run([&]() -> asio::awaitable<bool> {
    (void)co_await client->close_connection();
    (void)co_await send_close(raw->outgoing);
    co_return true;
  });
  messenger_peer->stop();
  sink_peer->stop();
  return 0;
}
