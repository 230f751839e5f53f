// The session's own figures for a document, the reference of the page's: upload_chunked of a file
// and fetch_media of the largest one a single answer carries, through client-core against the
// test peer on loopback, on a network runtime of two threads as the program's.
//
//   media_session_bench [--server HOST:PORT KEY] [upload bytes] [download bytes] [rounds]
//
// With --server it logs in as anna to a running peer (KEY: its public key, 128 hex digits), the
// one the page is measured against; else to an embedded peer of its own.
// Defaults: 16 MiB, 8 MiB less 4 KiB, 5 rounds after a warm-up. The file of the download is
// uploaded once beforehand; its bytes are made of the digits 0 to 9, as the page's benchmark
// makes them, since the server writes a download as JSON numbers and the digits' count decides
// the answer's size. A download of the upload's size is tried once too and its outcome printed:
// the server refuses what does not fit one answer. Every figure is checked against the bytes the
// peer kept or the bytes sent before it is counted. Against a peer with a chat of a huge message
// (its `--demo-huge`), the session's own open_chat of that chat as well.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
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
using namespace korvenna::bench;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

Bytes digits_file(std::size_t n) {
  Bytes f(n);
  for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<std::uint8_t>((i * 7 + (i >> 12)) % 10);
  return f;
}

std::optional<Bytes> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, out[i], 16);
    if (ec != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
  }
  return out;
}

bool parse_size(const char* text, std::size_t& out) {
  const std::string_view s(text);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out > 0;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print_row(const char* what, std::size_t bytes, const std::vector<double>& ms) {
  const double med = median(ms);
  std::printf("%s %zu B: median %.1f ms, p90 %.1f ms, %.1f MB/s (%zu rounds)\n", what, bytes, med, quantile(ms, 0.9),
              static_cast<double>(bytes) / 1e3 / med, ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  constexpr const char* kUsage =
      "usage: media_session_bench [--server HOST:PORT KEY] [upload bytes] [download bytes] [rounds], each from 1\n";
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::optional<std::string> server_address;
  std::optional<crypto::PublicKey> server_key;
  if (!args.empty() && args[0] == "--server") {
    auto bytes = args.size() >= 3 ? from_hex(args[2]) : std::nullopt;
    auto key =
        bytes ? crypto::decode_public_key(*bytes) : std::unexpected(crypto::CryptoError::invalid_key_length(64, 0));
    if (!key) {
      std::fprintf(stderr, "media_session_bench: --server needs HOST:PORT and the server's key in 128 hex digits\n%s",
                   kUsage);
      return 2;
    }
    server_address = std::string(args[1]);
    server_key = *key;
    args.erase(args.begin(), args.begin() + 3);
  }
  std::size_t upload_bytes = 16u << 20, download_bytes = (8u << 20) - 4096, rounds = 5;
  std::size_t* const sizes[] = {&upload_bytes, &download_bytes, &rounds};
  if (args.size() > 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!parse_size(std::string(args[i]).c_str(), *sizes[i])) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  // Its own peer only without --server; the checks of what the peer kept need it in this process.
  std::optional<peer::testing::EmbeddedPeer> embedded;
  if (!server_address) {
    peer::PeerConfig pc;
    pc.recorded_frames_limit = 0;
    auto started = peer::testing::EmbeddedPeer::with_messenger(peer::MessengerConfig{}, std::move(pc));
    if (!started) {
      std::fprintf(stderr, "media_session_bench: the peer did not start: %s\n", started.error().c_str());
      return 1;
    }
    embedded = std::move(*started);
    server_address = embedded->address();
    server_key = crypto::decode_public_key((*embedded)->static_key().pub).value();
  }
  Runtime rt(2);
  auto conn = rt.run([&]() -> asio::awaitable<std::expected<transport::Connection, transport::TransportError>> {
    transport::TransportConfig config;
    config.server_key = *server_key;
    co_return co_await transport::transport_connect(*server_address, peer::testing::kHost, config);
  });
  if (!conn) {
    std::fprintf(stderr, "media_session_bench: connect to %s failed: %s\n", server_address->c_str(),
                 conn.error().display().c_str());
    return 1;
  }
  auto client = client_core::start_net_client(rt.executor(), std::move(*conn));
  auto chat = login_to_chat(rt, *client, "anna", "anna-pass", "Борис Петров");
  if (!chat) {
    std::fprintf(stderr, "media_session_bench: the login or Anna's chat with Boris failed\n");
    return 1;
  }

  // Milliseconds of one upload of `file`, negative when it failed or (with the peer in this
  // process) the peer kept other bytes; the upload's key in `key`.
  auto upload = [&](const Bytes& file, std::int64_t& key) {
    return rt.run([&]() -> asio::awaitable<double> {
      Bytes handed_over = file;  // upload_chunked takes the file over; the copy is not its work
      const auto start = Clock::now();
      auto got = co_await client->upload_chunked(*chat, "document", std::string("bench.bin"), std::move(handed_over));
      const double ms = ms_since(start);
      if (!got) {
        std::fprintf(stderr, "media_session_bench: upload failed: %s\n", got.error().display().c_str());
        co_return -1.0;
      }
      key = *got;
      if (!embedded) co_return ms;
      auto kept = embedded->messenger().upload(*got);
      co_return kept && kept->complete && kept->bytes == file ? ms : -1.0;
    });
  };
  auto ref_of = [&](std::int64_t key) {
    return "media/" + std::to_string(*chat) + "/" + std::to_string(key) + "/full";
  };
  // Milliseconds of one download of `ref`, negative when it failed or brought other bytes.
  auto download = [&](const std::string& ref, const Bytes& expected) {
    return rt.run([&]() -> asio::awaitable<double> {
      const auto start = Clock::now();
      auto got = co_await client->fetch_media(*chat, ref);
      const double ms = ms_since(start);
      if (!got) {
        std::fprintf(stderr, "media_session_bench: download failed: %s\n", got.error().display().c_str());
        co_return -1.0;
      }
      co_return *got == expected ? ms : -1.0;
    });
  };

  const Bytes up_file = digits_file(upload_bytes), down_file = digits_file(download_bytes);
  std::int64_t up_key = 0, down_key = 0;
  if (upload(down_file, down_key) < 0) return 1;
  std::vector<double> up_ms, down_ms;
  for (int round = -1; round < static_cast<int>(rounds); ++round) {
    const double u = upload(up_file, up_key);
    const double d = download(ref_of(down_key), down_file);
    if (u < 0 || d < 0) return 1;
    if (round < 0) continue;
    up_ms.push_back(u);
    down_ms.push_back(d);
  }
  std::printf("media_session_bench: client-core against %s on loopback, 2 runtime threads\n",
              embedded ? "an embedded peer" : server_address->c_str());
  print_row("upload_chunked", upload_bytes, up_ms);
  print_row("fetch_media", download_bytes, down_ms);
  auto whole = rt.run([&]() -> asio::awaitable<std::string> {
    auto got = co_await client->fetch_media(*chat, ref_of(up_key));
    co_return got ? "carried, " + std::to_string(got->size()) + " B" : "refused: " + got.error().display();
  });
  std::printf("fetch_media of the uploaded %zu B: %s\n", upload_bytes, whole.c_str());

  // A peer started with --demo-huge has a chat whose last message is that long: the session's own
  // open_chat of it is what the page's opening of that chat cannot go below.
  auto huge = rt.run([&]() -> asio::awaitable<std::optional<std::int64_t>> {
    auto chats = co_await client->list_chats();
    if (chats) {
      for (const auto& c : *chats) {
        if (c.title == "Огромное сообщение") co_return c.container_tenant_id;
      }
    }
    co_return std::nullopt;
  });
  if (huge) {
    std::vector<double> open_ms;
    std::size_t longest = 0;
    for (int round = -1; round < static_cast<int>(rounds); ++round) {
      const double ms = rt.run([&]() -> asio::awaitable<double> {
        const auto start = Clock::now();
        auto got = co_await client->open_chat(*huge, 100);
        const double took = ms_since(start);
        if (!got) {
          std::fprintf(stderr, "media_session_bench: open_chat failed: %s\n", got.error().display().c_str());
          co_return -1.0;
        }
        for (const auto& m : *got) longest = std::max(longest, m.text.size());
        co_return took;
      });
      if (ms < 0) return 1;
      if (round >= 0) open_ms.push_back(ms);
    }
    std::printf("open_chat of the chat of a %zu-byte message: median %.1f ms, p90 %.1f ms (%zu rounds)\n", longest,
                median(open_ms), quantile(open_ms, 0.9), open_ms.size());
  }

  (void)rt.run([&]() -> asio::awaitable<bool> {
    (void)co_await client->close_connection();
    co_return true;
  });
  if (embedded) embedded->stop();
  return 0;
}
