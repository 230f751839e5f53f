/*
 * Helpers for the transport tests: running a coroutine to its end on the calling thread, building
 * byte strings by hand, and opening a loopback socket pair. The byte builders stack up: wire_of
 * works out the length and hands it to wire, which lays the header out big-endian in front of the
 * payload.
 */
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "korvenna/transport/frame.hpp"

namespace korvenna::transport::testing {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

// Runs `a` on `io` to its end and returns its result.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> a) {
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(a)); }, asio::detached);
  // Clears the stopped state an earlier run() left behind; without it a second call on the same
  // `io` would return at once with the coroutine not run.
  io.restart();
  io.run();
  return std::move(*out);
}

// Wire bytes written out by hand, independent of encode_frame.
inline Bytes wire(std::uint32_t length, std::uint8_t type, std::uint8_t flags, std::uint64_t seq,
                  const Bytes& payload) {
  // Most significant byte first: a length of 300 becomes 00 00 01 2C.
  Bytes out{static_cast<std::uint8_t>(length >> 24),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length),
            type,
            flags};
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(seq >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes wire_of(std::uint8_t type, std::uint8_t flags, std::uint64_t seq, const Bytes& payload) {
  // 10 is type (1), flags (1) and seq (8); the length field leaves out its own four bytes, so a
  // 3-byte payload gives 13.
  return wire(static_cast<std::uint32_t>(10 + payload.size()), type, flags, seq, payload);
}

// A byte string's copy, and a big-endian 64-bit number, for building wire input by hand.
inline Bytes vec(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes be64(std::uint64_t v) {
  Bytes out;
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes pattern(std::size_t n, std::uint8_t salt = 0) {
  Bytes out(n);
  // `i * 131` alone repeats every 256 bytes; `i >> 11` adds one more every 2048, so index 0 gives
  // 0 but index 2048 gives 1, and a block that lands at the wrong offset shows up.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + salt + (i >> 11)) & 0xFF);
  return out;
}

// Two connected TCP sockets on 127.0.0.1.
struct TcpPair {
  asio::ip::tcp::socket a;
  asio::ip::tcp::socket b;
};

inline TcpPair tcp_pair(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket a(io);
  // Completes before accept() is called, because the listening socket queues the connection; one
  // thread is enough.
  a.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket b = acceptor.accept();
  a.set_option(asio::ip::tcp::no_delay(true));
  return {std::move(a), std::move(b)};
}

}  // namespace korvenna::transport::testing
