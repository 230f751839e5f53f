// Sealed request/answer round trips and bulk throughput through a real connection (writer,
// reader, Kuznyechik-CTR both ways) to the embedded test peer on loopback, beside the ceiling:
// the same frames, unsealed, over plain TLS to a bare TLS echo server, with the same payloads.
// Both sides run alternately in rounds; the median of the rounds is printed with the ratio.
//
// The peer answers with a small echo handler of this benchmark's own: a Request comes back as a
// Response with the same payload (sealed by the peer with its own GOST provider).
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
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/transport/handshake.hpp"
#include "korvenna/transport/tls.hpp"
#include "plain_tls_server.hpp"

namespace {

using namespace korvenna;
using namespace korvenna::transport;
using namespace korvenna::bench;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

class EchoHandler : public peer::FrameHandler {
 public:
  void on_frame(peer::Session& session, const peer::RecordedFrame& frame) override {
    if (frame.type == peer::frame_type::Request) session.send(peer::frame_type::Response, frame.payload);
    if (frame.type == peer::frame_type::Ping) session.send(peer::frame_type::Pong, frame.payload);
  }
};

// Seconds for `count` sequential request/answer exchanges; negative on any failure.
asio::awaitable<double> sealed_round_trips(Connection& c, int count, std::size_t size) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    OutgoingFrame f(FrameType::Request, Bytes(size, 0x42));
    auto sent = co_await send_frame(c.outgoing, std::move(f));
    if (!sent) co_return -1.0;
    auto in = co_await next_answer(c);
    if (!in || in->payload.size() != size) co_return -1.0;
  }
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for `count` payloads posted back to back and all their answers taken.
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
  std::size_t got = 0;
  for (int i = 0; i < count; ++i) {
    auto in = co_await next_answer(c);
    if (!in) co_return -1.0;
    got += in->payload.size();
  }
  co_await posting.join();
  if (got != static_cast<std::size_t>(count) * size) co_return -1.0;
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Plain {
  TlsReadHalf reader;
  TlsWriteHalf writer;
};

asio::awaitable<double> plain_round_trips(Plain& p, int count, std::size_t size) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    Frame f(FrameType::Request, 0, static_cast<std::uint64_t>(i), Bytes(size, 0x42));
    auto w = co_await write_frame(p.writer, f, kMaxFramePayload);
    if (!w) co_return -1.0;
    auto r = co_await read_frame(p.reader, kMaxFramePayload);
    if (!r || r->payload.size() != size) co_return -1.0;
  }
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

asio::awaitable<double> plain_bulk(Plain& p, int count, std::size_t size) {
  const auto start = Clock::now();
  auto ex = co_await asio::this_coro::executor;
  auto writing = async::spawn(ex, [&p, count, size]() -> asio::awaitable<void> {
    for (int i = 0; i < count; ++i) {
      Frame f(FrameType::Request, 0, static_cast<std::uint64_t>(i), Bytes(size, 0x17));
      auto w = co_await write_frame(p.writer, f, kMaxFramePayload);
      if (!w) co_return;
    }
  });
  std::size_t got = 0;
  for (int i = 0; i < count; ++i) {
    auto r = co_await read_frame(p.reader, kMaxFramePayload);
    if (!r) co_return -1.0;
    got += r->payload.size();
  }
  co_await writing.join();
  if (got != static_cast<std::size_t>(count) * size) co_return -1.0;
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  peer::PeerConfig pc;
  pc.handler = std::make_shared<EchoHandler>();
  pc.recorded_frames_limit = 0;
  auto started = peer::testing::EmbeddedPeer::start(std::move(pc));
  if (!started) {
    std::fprintf(stderr, "transport_bench: the peer did not start: %s\n", started.error().c_str());
    return 1;
  }
  auto& the_peer = **started;
  testing::PlainTlsServer echo(testing::PlainTlsServer::Mode::Echo);
  Runtime rt(2);

  TransportConfig config;
  config.server_key = crypto::decode_public_key(the_peer.static_key().pub).value();
  const std::string peer_address = peer::testing::address_of(the_peer);
  auto conn = rt.run([&]() -> asio::awaitable<std::expected<Connection, TransportError>> {
    co_return co_await transport_connect(peer_address, peer::testing::kHost, config);
  });
  if (!conn) {
    std::fprintf(stderr, "transport_bench: connect failed: %s\n", conn.error().display().c_str());
    return 1;
  }
  const std::string echo_address = "127.0.0.1:" + std::to_string(echo.port());
  auto tls = rt.run([&]() -> asio::awaitable<std::expected<TlsStream, IoError>> {
    std::vector<std::string> alpn{"kor"};
    co_return co_await tls_connect(echo_address, "127.0.0.1", std::move(alpn), std::chrono::seconds(30));
  });
  if (!tls) {
    std::fprintf(stderr, "transport_bench: plain TLS connect failed: %s\n", tls.error().text.c_str());
    return 1;
  }
  auto [reader, writer] = split(std::move(*tls));
  Plain plain{std::move(reader), std::move(writer)};

  constexpr int kRounds = 5;
  constexpr int kTrips = 2000;
  constexpr std::size_t kSmall = 64;
  constexpr int kBulkFrames = 32;
  constexpr std::size_t kBulkSize = 1024 * 1024;

  std::printf("transport_bench: loopback, %d alternating rounds, median\n", kRounds);
  std::vector<double> st, pt, sb, pb;
  // One warm-up round each, not counted.
  for (int round = -1; round < kRounds; ++round) {
    const double a = rt.run([&]() { return sealed_round_trips(*conn, kTrips, kSmall); });
    const double b = rt.run([&]() { return plain_round_trips(plain, kTrips, kSmall); });
    const double c = rt.run([&]() { return sealed_bulk(*conn, kBulkFrames, kBulkSize); });
    const double d = rt.run([&]() { return plain_bulk(plain, kBulkFrames, kBulkSize); });
    if (a < 0 || b < 0 || c < 0 || d < 0) {
      std::fprintf(stderr, "transport_bench: an exchange failed (%.3f %.3f %.3f %.3f)\n", a, b, c, d);
      return 1;
    }
    if (round < 0) continue;
    st.push_back(a);
    pt.push_back(b);
    sb.push_back(c);
    pb.push_back(d);
  }
  const double sealed_rps = kTrips / median(st), plain_rps = kTrips / median(pt);
  const double mb = static_cast<double>(kBulkFrames) * kBulkSize / 1e6;
  const double sealed_mbs = mb / median(sb), plain_mbs = mb / median(pb);
  std::printf("round trips, %zu B payload   sealed %9.0f /s     plain TLS %9.0f /s     ratio %.2f\n", kSmall,
              sealed_rps, plain_rps, sealed_rps / plain_rps);
  std::printf("bulk, 1 MiB payloads echoed   sealed %9.1f MB/s   plain TLS %9.1f MB/s   ratio %.2f\n", sealed_mbs,
              plain_mbs, sealed_mbs / plain_mbs);

  (void)rt.run([&]() -> asio::awaitable<bool> {
    (void)co_await send_close(conn->outgoing);
    co_return true;
  });
  the_peer.stop();
  return 0;
}
