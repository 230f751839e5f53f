/*
 * Converts frames to and from their wire form and classifies what can go wrong while one is read
 * or written. A frame is a 32-bit length, then type, flags and seq, then the payload. A reader is
 * meant to judge the length with check_length before it takes the body, and to hand header and
 * payload to decode_frame_parts. The same stream error means different things before and inside a
 * body, hence the two read-error functions.
 */
#include "korvenna/transport/frame.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace korvenna::transport {

std::optional<FrameType> frame_type_from_byte(std::uint8_t b) {
  switch (static_cast<FrameType>(b)) {
    case FrameType::ClientHello:
    case FrameType::ServerHello:
    case FrameType::ClientFinished:
    case FrameType::Request:
    case FrameType::Response:
    case FrameType::Push:
    case FrameType::Ping:
    case FrameType::Pong:
    case FrameType::Resume:
    case FrameType::ResumeAck:
    case FrameType::RangeRequest:
    case FrameType::RangeReply:
    case FrameType::Close:
      return static_cast<FrameType>(b);
  }
  return std::nullopt;
}

namespace {

// The length counts the 10 bytes of type, flags and seq plus the payload, but not its own 4 bytes:
// a 5-byte payload is declared as 15 and takes 19 bytes on the wire.
void put_frame_header(bytes::ByteWriter& w, const Frame& frame) {
  // Callers keep payloads within the 32-bit length field (write_frame's limit is far below it).
  w.put_u32be(static_cast<std::uint32_t>(kFixedHeaderSize + frame.payload.size()));
  w.put_u8(frame.frame_type);
  w.put_u8(frame.flags);
  w.put_u64be(frame.seq);
}

}  // namespace

std::vector<std::uint8_t> encode_frame(const Frame& frame) {
  std::vector<std::uint8_t> out;
  out.reserve(kFrameOverhead + frame.payload.size());
  bytes::ByteWriter w(out);
  put_frame_header(w, frame);
  w.put_bytes(frame.payload);
  return out;
}

std::expected<Frame, TransportError> decode_frame(std::span<const std::uint8_t> body) {
  // Must come first: taking a fixed-size first() of a shorter span is undefined behaviour.
  if (body.size() < kFixedHeaderSize) return std::unexpected(TransportError::corrupt(corrupt_text::kBodyBelowHeader));
  return detail::decode_frame_parts(body.first<kFixedHeaderSize>(),
                                    std::vector<std::uint8_t>(body.begin() + kFixedHeaderSize, body.end()));
}

namespace detail {

namespace {

// The stream ended: a clean EOF, or a TLS peer that closed the TCP connection without
// close_notify (which OpenSSL reports as a truncated stream).
bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

std::vector<std::uint8_t> encode_frame_head(const Frame& frame) {
  // The head holds at most kFrameHeadBytes in all. Its length field still declares the entire
  // payload, so the payload bytes from in_head on have to follow it on the stream.
  const std::size_t in_head = std::min(frame.payload.size(), kFrameHeadBytes - kFrameOverhead);
  std::vector<std::uint8_t> out;
  out.reserve(kFrameOverhead + in_head);
  bytes::ByteWriter w(out);
  put_frame_header(w, frame);
  w.put_bytes(std::span<const std::uint8_t>(frame.payload).first(in_head));
  return out;
}

std::expected<Frame, TransportError> decode_frame_parts(std::span<const std::uint8_t, kFixedHeaderSize> header,
                                                        std::vector<std::uint8_t> payload) {
  bytes::ByteCursor c(header);
  std::uint8_t type = 0, flags = 0;
  std::uint64_t seq = 0;
  if (!c.get_u8(type) || !c.get_u8(flags) || !c.get_u64be(seq)) {
    return std::unexpected(TransportError::corrupt(corrupt_text::kBodyBelowHeader));
  }
  // The type is checked here but stored as the raw byte, so a Frame that was decoded has a type
  // known to frame_type_from_byte.
  if (!frame_type_from_byte(type)) return std::unexpected(TransportError::corrupt(corrupt_text::kUnknownType));
  return Frame(type, flags, seq, std::move(payload));
}

// An end of stream while the length is awaited counts as the peer closing. Only the error code is
// looked at, so an end after part of the length gives the same result.
TransportError length_read_error(const boost::system::error_code& ec) {
  if (is_end_of_stream(ec)) return TransportError::closed();
  return TransportError::io(IoError::from(ec));
}

// Once a length has been read the body is owed, so here the same end of stream means a truncated
// frame.
TransportError body_read_error(const boost::system::error_code& ec) {
  if (is_end_of_stream(ec)) return TransportError::corrupt(corrupt_text::kTruncatedBody);
  return TransportError::io(IoError::from(ec));
}

std::optional<TransportError> check_length(std::uint32_t length, std::uint64_t max) {
  // The lower bound goes first because the subtraction below is unsigned and would wrap. With max
  // 1024, a length of 9 is corrupt, 10 is an empty payload, 1034 is just accepted, and 1035 is
  // refused as 1025 declared.
  if (length < kFixedHeaderSize) return TransportError::corrupt(corrupt_text::kLengthBelowHeader);
  const std::uint64_t declared = length - kFixedHeaderSize;
  if (declared > max) return TransportError::frame_too_large(declared, max);
  return std::nullopt;
}

TransportError short_write() {
  return TransportError::io(
      IoError(boost::system::errc::make_error_code(boost::system::errc::io_error), "failed to write whole buffer"));
}

}  // namespace detail

}  // namespace korvenna::transport
