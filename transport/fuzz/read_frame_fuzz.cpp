// read_frame on arbitrary bytes, delivered in pseudo-random chunks of 1 to 32 bytes so that every
// carry-over between partial reads is exercised. Input: byte 0 picks the payload limit, byte 1
// seeds the chunk sizes, the rest is the stream. Frames are read until the first error, and each
// outcome is checked against what the consumed bytes say it must be.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/memory_stream.hpp"
#include "korvenna/transport/frame.hpp"

namespace {

using namespace korvenna::transport;
namespace asio = boost::asio;

void check(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

asio::awaitable<void> read_all(testing::MemoryStream& s, const std::vector<std::uint8_t>& in, std::uint64_t max) {
  for (;;) {
    const std::size_t start = s.consumed();
    auto r = co_await read_frame(s, max);
    const std::size_t used = s.consumed() - start;
    if (r) {
      check(r->payload.size() <= max);
      auto again = encode_frame(*r);
      check(again.size() == used);
      check(std::memcmp(again.data(), in.data() + start, used) == 0);
      continue;
    }
    const auto& e = r.error();
    const std::size_t left = in.size() - start;
    if (e.is<TransportError::Closed>()) {
      check(left < 4 && used == left);
    } else if (const auto* big = e.get<TransportError::FrameTooLarge>()) {
      check(used == 4 && big->max == max && big->declared > max && big->declared == be32(in.data() + start) - 10u);
    } else if (const auto* bad = e.get<TransportError::Corrupt>()) {
      check(left >= 4);
      const std::uint32_t length = be32(in.data() + start);
      if (bad->what == corrupt_text::kLengthBelowHeader) {
        check(length < 10 && used == 4);
      } else if (bad->what == corrupt_text::kTruncatedBody) {
        check(left < 4u + length && used == left);
      } else {
        check(bad->what == corrupt_text::kUnknownType && used == 4u + length &&
              !frame_type_from_byte(in[start + 4]).has_value());
      }
    } else {
      check(false);  // nothing else can come from an in-memory stream
    }
    co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr std::uint64_t kLimits[] = {0, 64, 4096, kMaxFramePayload};
  const std::uint64_t max = kLimits[data[0] & 3];
  std::uint32_t x = 0x9E3779B9u ^ data[1];
  std::vector<std::size_t> chunks(61);
  for (auto& c : chunks) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = 1 + x % 32;
  }
  std::vector<std::uint8_t> in(data + 2, data + size);
  static asio::io_context io;  // one for the whole run: making one per input costs more than reading
  io.restart();
  testing::MemoryStream s(io.get_executor(), in);
  s.set_chunks(chunks);
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await read_all(s, in, max);
        done = true;
      },
      asio::detached);
  io.run();
  check(done);
  return 0;
}
