// Frames: the unit of everything exchanged inside the TLS connection, and their reading and
// writing on a byte stream.
//
// Wire form (big-endian): a 4-byte length L = 10 + payload length, then the type byte, the flags
// byte (bit 0: payload sealed; the other bits are carried unchanged), an 8-byte sequence number
// and the payload. The smallest frame is 14 bytes; the largest payload accepted is the caller's
// `max` (16 MiB on a connection), so the longest frame on the wire is max + 14 bytes.
//
//   auto frame = co_await read_frame(read_half, kMaxFramePayload);
//   if (!frame) return frame.error();                 // Closed: the peer ended the stream
//   const Frame pong(FrameType::Pong, 1, seq, bytes);  // built first: coroutine rule C1
//   auto written = co_await write_frame(write_half, pong, kMaxFramePayload);
//
// read_frame and write_frame work on any Asio stream: a stream is anything with
// async_read_some (for reading) or async_write_some (for writing) and get_executor(): a TCP
// socket, a TLS stream or its halves, an in-memory stream in tests. They keep no state between
// calls.
//
// read_frame, in this order:
//  1. reads exactly 4 bytes; the stream ending before all four (also after 1 to 3) or an
//     end-of-stream-kind error (EOF, TLS stream truncated) gives Closed; any other error gives Io;
//  2. L < 10 gives Corrupt "длина кадра меньше заголовка";
//  3. L − 10 > max gives FrameTooLarge{L − 10, max}; nothing further is read. So the decision is
//     made from the length field alone, and no buffer larger than max + 10 bytes is allocated;
//  4. allocates the payload (L - 10 bytes) once and reads the fixed header, then the payload
//     straight into the frame's vector; the stream ending first gives Corrupt "обрезанный кадр
//     (EOF внутри тела)", any other error Io;
//  5. decode_frame of the body: an unknown type byte gives Corrupt "неизвестный тип кадра" (after
//     the whole body was read, so the stream stays at the next frame's start).
// After any error the stream's position is unknown to the caller: do not read from it again.
//
// write_frame: a payload longer than max gives FrameTooLarge{payload length, max} and writes
// nothing; otherwise the whole frame is written, continuing after partial writes (a write that
// takes no bytes gives Io "failed to write whole buffer"); success only once every byte was handed
// to the stream. The header goes out with the start of the payload (up to 16 KiB in all, one TLS
// record), so a small frame is one write; the rest of a larger payload is written from the frame
// itself, not copied. Asio streams have no separate flush: a TLS stream's write completes only after
// its records were written to the socket.
//
// Concurrency: at most one read_frame and one write_frame in progress per stream at a time, each on
// its own direction (see tls.hpp for a TLS stream's halves).
#pragma once

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "korvenna/bytes/cursor.hpp"
#include "korvenna/transport/error.hpp"

namespace korvenna::transport {

namespace asio = boost::asio;

// The payload limit of a connection in either direction.
inline constexpr std::uint64_t kMaxFramePayload = 16 * 1024 * 1024;
// Bytes of the length field and of the fixed header that follows it.
inline constexpr std::size_t kLengthFieldSize = 4;
inline constexpr std::size_t kFixedHeaderSize = 10;
inline constexpr std::size_t kFrameOverhead = kLengthFieldSize + kFixedHeaderSize;

enum class FrameType : std::uint8_t {
  ClientHello = 0x01,
  ServerHello = 0x02,
  ClientFinished = 0x03,
  Request = 0x10,
  Response = 0x11,
  Push = 0x12,
  Ping = 0x20,
  Pong = 0x21,
  Resume = 0x30,
  ResumeAck = 0x31,
  RangeRequest = 0x40,
  RangeReply = 0x41,
  Close = 0x7F,
};

// The type for a byte, when it is one of the thirteen codes.
[[nodiscard]] std::optional<FrameType> frame_type_from_byte(std::uint8_t b);

// Flags bit 0: the payload is sealed.
inline constexpr std::uint8_t kFlagSealed = 0x01;

struct Frame {
  std::uint8_t frame_type = 0;
  std::uint8_t flags = 0;
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> payload;

  Frame() = default;
  Frame(std::uint8_t type, std::uint8_t flags_, std::uint64_t seq_, std::vector<std::uint8_t> payload_)
      : frame_type(type), flags(flags_), seq(seq_), payload(std::move(payload_)) {}
  Frame(FrameType type, std::uint8_t flags_, std::uint64_t seq_, std::vector<std::uint8_t> payload_)
      : Frame(static_cast<std::uint8_t>(type), flags_, seq_, std::move(payload_)) {}

  [[nodiscard]] bool sealed() const { return (flags & kFlagSealed) != 0; }

  friend bool operator==(const Frame&, const Frame&) = default;
};

// The wire form: exactly 14 + payload length bytes. Does not check any payload limit.
[[nodiscard]] std::vector<std::uint8_t> encode_frame(const Frame& frame);

// A frame from the bytes after the length field: type, flags, sequence number, then the payload
// (a copy of the rest, possibly empty). Fewer than 10 bytes: Corrupt "тело кадра короче
// фиксированного заголовка"; an unknown type byte: Corrupt "неизвестный тип кадра".
[[nodiscard]] std::expected<Frame, TransportError> decode_frame(std::span<const std::uint8_t> body);

namespace detail {

// Up to this many bytes of a frame (header and the start of the payload) are written as one
// buffer: the largest TLS record's plaintext.
inline constexpr std::size_t kFrameHeadBytes = 16 * 1024;
// The header followed by the first kFrameHeadBytes - 14 bytes of the payload (or all of it).
[[nodiscard]] std::vector<std::uint8_t> encode_frame_head(const Frame& frame);
// decode_frame of a body read in two parts: the fixed header and the payload, which becomes the
// frame's without a copy.
[[nodiscard]] std::expected<Frame, TransportError> decode_frame_parts(
    std::span<const std::uint8_t, kFixedHeaderSize> header, std::vector<std::uint8_t> payload);

// read_frame's decisions, outside the template.
TransportError length_read_error(const boost::system::error_code& ec);
TransportError body_read_error(const boost::system::error_code& ec);
// The payload limit check on a length field; nullopt when the body may be read.
[[nodiscard]] std::optional<TransportError> check_length(std::uint32_t length, std::uint64_t max);
TransportError short_write();

}  // namespace detail

template <class Stream>
[[nodiscard]] asio::awaitable<std::expected<Frame, TransportError>> read_frame(Stream& stream, std::uint64_t max) {
  std::array<std::uint8_t, kLengthFieldSize> field{};
  auto [ec, n] = co_await asio::async_read(stream, asio::buffer(field), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(detail::length_read_error(ec));
  const std::uint32_t length = bytes::load_u32be(field);
  if (auto refused = detail::check_length(length, max)) co_return std::unexpected(std::move(*refused));
  // The payload is allocated once at the declared size, which check_length bounded by max.
  std::array<std::uint8_t, kFixedHeaderSize> header{};
  std::vector<std::uint8_t> payload(length - kFixedHeaderSize);
  const std::array<asio::mutable_buffer, 2> body{asio::buffer(header), asio::buffer(payload)};
  auto [body_ec, body_n] = co_await asio::async_read(stream, body, asio::as_tuple(asio::use_awaitable));
  if (body_ec) co_return std::unexpected(detail::body_read_error(body_ec));
  co_return detail::decode_frame_parts(header, std::move(payload));
}

template <class Stream>
[[nodiscard]] asio::awaitable<std::expected<void, TransportError>> write_frame(Stream& stream, const Frame& frame,
                                                                               std::uint64_t max) {
  if (frame.payload.size() > max) co_return std::unexpected(TransportError::frame_too_large(frame.payload.size(), max));
  const std::vector<std::uint8_t> head = detail::encode_frame_head(frame);
  const std::size_t in_head = head.size() - kFrameOverhead;
  const std::array<asio::const_buffer, 2> wire{
      asio::buffer(head), asio::buffer(frame.payload.data() + in_head, frame.payload.size() - in_head)};
  auto [ec, n] = co_await asio::async_write(stream, wire, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(TransportError::io(IoError::from(ec)));
  if (n != kFrameOverhead + frame.payload.size()) co_return std::unexpected(detail::short_write());
  co_return std::expected<void, TransportError>();
}

}  // namespace korvenna::transport
