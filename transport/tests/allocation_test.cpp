// The reader's allocation bound: no single allocation larger than max + 10 bytes for one frame,
// and nothing body-sized at all for a frame refused from its length field. Watched through a
// replaced global operator new, so this file is a test binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "korvenna/transport/frame.hpp"
#include "memory_stream.hpp"
#include "support.hpp"

namespace {
std::atomic<std::size_t> g_largest{0};
std::atomic<bool> g_watching{false};

void* allocate(std::size_t n) {
  if (g_watching.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace korvenna::transport {
namespace {

using testing::Bytes;

std::size_t largest_allocation_reading(const Bytes& input, std::uint64_t max, bool& ok) {
  asio::io_context io;
  testing::MemoryStream s(io.get_executor(), input);
  g_largest = 0;
  g_watching = true;
  auto r = testing::run(io, read_frame(s, max));
  g_watching = false;
  ok = r.has_value();
  return g_largest.load();
}

TEST(ReadFrameAllocation, NeverMoreThanTheLimitPlusTenBytes) {
  constexpr std::uint64_t max = 1 << 20;
  struct Case {
    const char* name;
    std::uint32_t length;
    std::size_t body_present;  // bytes of body actually in the stream
    bool accepted;
    std::size_t bound;
  };
  const Case cases[] = {
      {"payload of exactly max", max + 10, max + 10, true, max + 10},
      {"payload of max + 1, refused from the length field", max + 11, max + 11, false, 64 * 1024},
      {"largest length field", 0xFFFFFFFFu, 16, false, 64 * 1024},
      {"declared within the limit, stream ends early", max + 10, 100, false, max + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input = testing::wire(c.length, 0x11, 1, 0, {});
    input.resize(4 + c.body_present, 0x11);
    bool ok = false;
    const std::size_t largest = largest_allocation_reading(input, max, ok);
    EXPECT_EQ(ok, c.accepted);
    EXPECT_LE(largest, c.bound);
  }
}

}  // namespace
}  // namespace korvenna::transport
