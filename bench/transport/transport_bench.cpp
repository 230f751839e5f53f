// Sealed request/answer round trips and bulk throughput through a real connection (writer,
// reader, Kuznyechik-CTR both ways) to the embedded test peer on loopback, beside the ceiling:
// the same frames, unsealed, over plain TLS to a bare TLS echo server, with the same payloads.
// Both sides run alternately in rounds; the median of the rounds is printed with the ratio.
//
// The peer answers with a small echo handler of this benchmark's own: a Request comes back as a
// Response with the same payload (sealed by the peer with its own GOST provider).
//
// Beside them, in the same rounds, the client's own ceiling with no peer: the writer's step
// (seal_and_record: Kuznyechik-CTR and the replay buffer), write_frame and read_frame over an
// in-memory pipe, and the reader's opening, for the same 1 MiB payloads; and the peer's cipher
// alone, which opens and seals every echoed payload once each.
//
//   transport_bench                     all of the above
//   transport_bench --sealed-bulk-only  the sealed bulk exchange alone, for a profiler
#include <algorithm>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "korvenna/async/task.hpp"
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/peer/gost.hpp"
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

// An in-memory byte pipe in place of the TLS stream: a write appends, a read takes from the front.
// The ceiling's round writes each frame whole before reading it back, so a read never has to wait;
// an empty pipe reads as the end of the stream. The buffer is kept (and not cleared) from frame to
// frame, so it allocates and zero-fills only at the first. Its two copies stand in for the TLS
// layer's own.
class LoopbackPipe {
 public:
  using executor_type = asio::any_io_executor;

  explicit LoopbackPipe(executor_type ex) : ex_(std::move(ex)) {}
  executor_type get_executor() const { return ex_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, MutableBuffers b) {
          boost::system::error_code ec;
          std::size_t n = 0;
          if (pos_ < end_) {
            n = asio::buffer_copy(b, asio::buffer(bytes_.data() + pos_, end_ - pos_));
            pos_ += n;
            if (pos_ == end_) pos_ = end_ = 0;
          } else if (asio::buffer_size(b) != 0) {
            ec = asio::error::eof;
          }
          asio::post(ex_, asio::append(std::move(handler), ec, n));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, ConstBuffers b) {
          const std::size_t n = asio::buffer_size(b);
          if (bytes_.size() < end_ + n) bytes_.resize(end_ + n);
          asio::buffer_copy(asio::buffer(bytes_.data() + end_, n), b);
          end_ += n;
          asio::post(ex_, asio::append(std::move(handler), boost::system::error_code(), n));
        },
        token, buffers);
  }

 private:
  executor_type ex_;
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;  // the next byte to read
  std::size_t end_ = 0;  // one past the last byte written
};

// The client's side of the ceiling: its own keys, and keys of the server's role that open what the
// client seals (the reader's open_frame with the client-to-server key), so the client's sealer
// feeds its own opener.
struct Ceiling {
  TrafficKeys client;
  TrafficKeys server;
  SharedReplayBuffer replay;
  Bytes payload;
  Frame sealed;  // the last frame the seal-only measure sealed, which the open-only measure opens

  explicit Ceiling(std::size_t size) : payload(size, 0x17) {
    std::array<std::uint8_t, 32> secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    client = derive_traffic_keys(secret, kRoleClient);
    server = derive_traffic_keys(secret, kRoleServer);
    const TransportConfig defaults;
    replay.buffer = replay_buffer_new(defaults.replay_capacity, defaults.replay_byte_limit);
  }
};

// The writer's step for `count` frames, as writer_task takes it: under the replay buffer's mutex,
// each sealed frame released before the next is sealed (the writer's goes once it is written).
asio::awaitable<double> ceiling_seal(Ceiling& c, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    async::LockGuard guard = co_await c.replay.mutex.lock();
    auto sealed = seal_and_record(c.replay.buffer, c.client, static_cast<std::uint8_t>(FrameType::Request), c.payload);
    if (!sealed) co_return -1.0;
    c.sealed = std::move(*sealed);
  }
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

// The reader's step, `count` times on the frame ceiling_seal left: the sealed flag checked, then
// opened, each opened payload released before the next (the reader's goes to the session).
asio::awaitable<double> ceiling_open(Ceiling& c, int count) {
  Bytes last;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!c.sealed.sealed()) co_return -1.0;
    auto opened = open_frame(c.server, c.sealed);
    if (!opened) co_return -1.0;
    last = std::move(*opened);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (last != c.payload) co_return -1.0;
  co_return seconds;
}

// Seal and record, write_frame, read_frame, open: one frame at a time through the pipe.
asio::awaitable<double> ceiling_round(Ceiling& c, int count) {
  auto ex = co_await asio::this_coro::executor;
  LoopbackPipe pipe(ex);
  Bytes last;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    Frame sealed;
    {
      async::LockGuard guard = co_await c.replay.mutex.lock();
      auto s = seal_and_record(c.replay.buffer, c.client, static_cast<std::uint8_t>(FrameType::Request), c.payload);
      if (!s) co_return -1.0;
      sealed = std::move(*s);
    }
    auto w = co_await write_frame(pipe, sealed, kMaxFramePayload);
    if (!w) co_return -1.0;
    auto r = co_await read_frame(pipe, kMaxFramePayload);
    if (!r || !r->sealed()) co_return -1.0;
    auto opened = open_frame(c.server, *r);
    if (!opened) co_return -1.0;
    last = std::move(*opened);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (last != c.payload) co_return -1.0;
  co_return seconds;
}

// The peer's cipher for `count` payloads in place, as its session seals or opens one frame.
double peer_cipher(peer::gost::CtrCipher& cipher, Bytes& data, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::uint8_t nonce[8] = {0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(i)};
    if (!cipher.apply(peer::ByteView(nonce, sizeof nonce), data)) return -1.0;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool sealed_bulk_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--sealed-bulk-only") {
      sealed_bulk_only = true;
    } else {
      std::fprintf(stderr, "transport_bench: unknown argument '%s' (usage: transport_bench [--sealed-bulk-only])\n",
                   argv[i]);
      return 2;
    }
  }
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

  const double mb = static_cast<double>(kBulkFrames) * kBulkSize / 1e6;
  if (sealed_bulk_only) {
    std::printf("transport_bench: sealed bulk only, %d rounds\n", kRounds);
    for (int round = 0; round < kRounds; ++round) {
      const double c = rt.run([&]() { return sealed_bulk(*conn, kBulkFrames, kBulkSize); });
      if (c < 0) {
        std::fprintf(stderr, "transport_bench: the sealed bulk exchange failed\n");
        return 1;
      }
      std::printf("bulk, 1 MiB payloads echoed   sealed %9.1f MB/s\n", mb / c);
    }
  } else {
    Ceiling ceiling(kBulkSize);
    auto cipher = peer::gost::CtrCipher::create(Bytes(32, 0x3C));
    if (!cipher) {
      std::fprintf(stderr, "transport_bench: the peer's cipher: %s\n", cipher.error().c_str());
      return 1;
    }
    Bytes cipher_data(kBulkSize, 0x17);

    std::printf("transport_bench: loopback, %d alternating rounds, median\n", kRounds);
    std::vector<double> st, pt, sb, pb, cs, co, cr, pc;
    // One warm-up round each, not counted.
    for (int round = -1; round < kRounds; ++round) {
      const double a = rt.run([&]() { return sealed_round_trips(*conn, kTrips, kSmall); });
      const double b = rt.run([&]() { return plain_round_trips(plain, kTrips, kSmall); });
      const double c = rt.run([&]() { return sealed_bulk(*conn, kBulkFrames, kBulkSize); });
      const double d = rt.run([&]() { return plain_bulk(plain, kBulkFrames, kBulkSize); });
      const double e = rt.run([&]() { return ceiling_seal(ceiling, kBulkFrames); });
      const double f = rt.run([&]() { return ceiling_open(ceiling, kBulkFrames); });
      const double g = rt.run([&]() { return ceiling_round(ceiling, kBulkFrames); });
      const double h = peer_cipher(*cipher, cipher_data, kBulkFrames);
      if (a < 0 || b < 0 || c < 0 || d < 0 || e < 0 || f < 0 || g < 0 || h < 0) {
        std::fprintf(stderr, "transport_bench: a measure failed (%.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f)\n", a, b, c,
                     d, e, f, g, h);
        return 1;
      }
      if (round < 0) continue;
      st.push_back(a);
      pt.push_back(b);
      sb.push_back(c);
      pb.push_back(d);
      cs.push_back(e);
      co.push_back(f);
      cr.push_back(g);
      pc.push_back(h);
    }
    const double sealed_rps = kTrips / median(st), plain_rps = kTrips / median(pt);
    const double sealed_mbs = mb / median(sb), plain_mbs = mb / median(pb);
    const double seal_mbs = mb / median(cs), open_mbs = mb / median(co), round_mbs = mb / median(cr);
    const double cipher_mbs = mb / median(pc);
    std::printf("round trips, %zu B payload   sealed %9.0f /s     plain TLS %9.0f /s     ratio %.2f\n", kSmall,
                sealed_rps, plain_rps, sealed_rps / plain_rps);
    std::printf("bulk, 1 MiB payloads echoed   sealed %9.1f MB/s   plain TLS %9.1f MB/s   ratio %.2f\n", sealed_mbs,
                plain_mbs, sealed_mbs / plain_mbs);
    std::printf("client ceiling, 1 MiB frames, no peer   seal %9.1f MB/s   open %9.1f MB/s   round %9.1f MB/s\n",
                seal_mbs, open_mbs, round_mbs);
    std::printf("  sealed bulk / the client's round %.2f   plain TLS / the client's round %.2f\n",
                sealed_mbs / round_mbs, plain_mbs / round_mbs);
    // Each echoed payload passes the peer's cipher twice (opened, then sealed again) on its one
    // network thread.
    std::printf(
        "the peer's cipher (GOST provider), 1 MiB in place %9.1f MB/s   two passes: %.1f MB/s   "
        "sealed bulk / that %.2f\n",
        cipher_mbs, cipher_mbs / 2, sealed_mbs / (cipher_mbs / 2));
  }

  (void)rt.run([&]() -> asio::awaitable<bool> {
    (void)co_await send_close(conn->outgoing);
    co_return true;
  });
  the_peer.stop();
  return 0;
}
