// The client's resident memory after 128 MiB of uploads (two 64 MiB files in 1 MiB chunks through
// upload_chunked), with the replay buffer's byte bound as it was (64 MiB) beside the bound it has
// now, in one run. Each measurement is a fresh client process of its own, so that neither sees
// what the allocator kept for the other; the test peer runs in a process of its own too, so the
// uploads it stores are not counted. Printed per bound: the client's RSS after login, after the
// uploads and 1 s of idleness (the state a user leaves the client in), and the same after
// malloc_trim (what remains is what the client still holds, not what the allocator kept); the
// median of the runs, which alternate between the two bounds.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "korvenna/client_core/net_client.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/peer/handshake.hpp"
#include "korvenna/transport/handshake.hpp"
#include "session_support.hpp"

namespace {

using namespace korvenna;
using namespace korvenna::transport;
using namespace korvenna::bench;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kOldByteLimit = 64ull * 1024 * 1024;
constexpr std::size_t kFile = 64u * 1024 * 1024;
constexpr int kFiles = 2;
constexpr int kRunsPerBound = 3;

struct Sample {
  double after_login_mib = 0;
  double after_uploads_mib = 0;
  double after_trim_mib = 0;
};

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

Bytes file_of(std::size_t n, std::uint32_t seed) {
  Bytes f(n);
  std::uint32_t x = seed;
  for (auto& b : f) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return f;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The peer's process: serves until the parent closes `stop_fd`'s other end.
int run_peer(const peer::StaticKey& key, int port_fd, int stop_fd) {
  peer::MessengerConfig mc;
  peer::PeerConfig config;
  config.static_key = key;
  config.recorded_frames_limit = 0;
  auto p = peer::testing::EmbeddedPeer::with_messenger(mc, std::move(config));
  if (!p) {
    std::fprintf(stderr, "upload_memory_bench: the peer did not start: %s\n", p.error().c_str());
    return 1;
  }
  const std::uint16_t port = (*p)->port();
  if (!write_all(port_fd, &port, sizeof port)) return 1;
  char c = 0;
  (void)read_all(stop_fd, &c, 1);  // false at the parent's close: the signal to stop
  p->stop();
  return 0;
}

// One client's process: login, the uploads, the three readings.
int run_client(const peer::StaticKey& key, std::uint16_t port, std::uint64_t byte_limit, int out_fd) {
  Runtime rt(4);
  TransportConfig config;
  config.server_key = crypto::decode_public_key(key.pub).value();
  config.replay_byte_limit = byte_limit;
  const std::string address = std::string(peer::testing::kHost) + ":" + std::to_string(port);
  auto conn = rt.run([&]() { return transport_connect(address, peer::testing::kHost, config); });
  if (!conn) {
    std::fprintf(stderr, "upload_memory_bench: connect failed: %s\n", conn.error().display().c_str());
    return 1;
  }
  auto client = client_core::start_net_client(rt.executor(), std::move(*conn));
  auto chat = login_to_chat(rt, *client, "anna", "anna-pass", "Избранное");
  if (!chat) {
    std::fprintf(stderr, "upload_memory_bench: login or the notes chat failed\n");
    return 1;
  }
  Sample s;
  s.after_login_mib = rss_mib();
  for (int i = 0; i < kFiles; ++i) {
    const bool ok = rt.run([&]() -> asio::awaitable<bool> {
      auto key = co_await client->upload_chunked(*chat, "file", std::string("memory.bin"),
                                                 file_of(kFile, static_cast<std::uint32_t>(i + 1)));
      if (!key) std::fprintf(stderr, "upload_memory_bench: upload failed: %s\n", key.error().display().c_str());
      co_return key.has_value();
    });
    if (!ok) return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  s.after_uploads_mib = rss_mib();
  malloc_trim(0);
  s.after_trim_mib = rss_mib();
  (void)rt.run([&]() -> asio::awaitable<bool> {
    (void)co_await client->close_connection();  // the readings are taken; the end is not measured
    co_return true;
  });
  return write_all(out_fd, &s, sizeof s) ? 0 : 1;
}

// Forks `body` into a process of its own; its exit code, or -1.
template <class F>
pid_t fork_into(F body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  return pid;
}

bool ended_well(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A fixed key, known to both processes before either starts (no thread exists before a fork).
  Bytes d(32);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i + 1);
  auto key = peer::static_key_from_private(d);
  if (!key) {
    std::fprintf(stderr, "upload_memory_bench: %s\n", key.error().c_str());
    return 1;
  }
  int port_pipe[2], stop_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) return 1;
  const pid_t peer_pid = fork_into([&] {
    ::close(port_pipe[0]);
    ::close(stop_pipe[1]);
    return run_peer(*key, port_pipe[1], stop_pipe[0]);
  });
  ::close(port_pipe[1]);
  ::close(stop_pipe[0]);
  std::uint16_t port = 0;
  if (peer_pid < 0 || !read_all(port_pipe[0], &port, sizeof port)) {
    std::fprintf(stderr, "upload_memory_bench: the peer gave no port\n");
    return 1;
  }

  const std::uint64_t bounds[] = {kOldByteLimit, kReplayByteLimit};
  std::vector<Sample> samples[2];
  bool failed = false;
  for (int run = 0; run < kRunsPerBound && !failed; ++run) {
    for (int b = 0; b < 2 && !failed; ++b) {
      int out[2];
      if (::pipe(out) != 0) return 1;
      const pid_t client = fork_into([&] {
        ::close(out[0]);
        return run_client(*key, port, bounds[b], out[1]);
      });
      ::close(out[1]);
      Sample s;
      const bool read = read_all(out[0], &s, sizeof s);
      ::close(out[0]);
      if (!ended_well(client) || !read) {
        failed = true;
        break;
      }
      samples[b].push_back(s);
    }
  }
  ::close(stop_pipe[1]);
  const bool peer_ok = ended_well(peer_pid);
  if (failed || !peer_ok) {
    std::fprintf(stderr, "upload_memory_bench: a client or the peer failed\n");
    return 1;
  }

  std::printf(
      "upload_memory_bench: client RSS, %d x 64 MiB uploaded in 1 MiB chunks to the peer in another process, "
      "median of %d runs per bound (alternating)\n",
      kFiles, kRunsPerBound);
  std::printf("%-34s %12s %22s %18s\n", "replay byte bound", "after login", "after uploads + 1 s", "after malloc_trim");
  for (int b = 0; b < 2; ++b) {
    auto pick = [&](double Sample::*field) {
      std::vector<double> v;
      for (const auto& s : samples[b]) v.push_back(s.*field);
      return median(v);
    };
    char label[64];
    std::snprintf(label, sizeof label, "%s %llu MiB", b == 0 ? "old" : "now",
                  static_cast<unsigned long long>(bounds[b] >> 20));
    std::printf("%-34s %8.1f MiB %18.1f MiB %14.1f MiB\n", label, pick(&Sample::after_login_mib),
                pick(&Sample::after_uploads_mib), pick(&Sample::after_trim_mib));
  }
  return 0;
}
