/*
 * Turns frames into wire bytes and back: a four-byte big-endian length, then type, flags, an
 * eight-byte sequence number and the payload. A reader gives the four length bytes to parse_length
 * first, which bounds the payload before room for it is needed, and then passes what follows to
 * decode_body. Sequence order, flags and seals are not checked here.
 */
#include "korvenna/peer/frame.hpp"

namespace korvenna::peer {

bool is_known_frame_type(std::uint8_t type) {
  switch (type) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x20:
    case 0x21:
    case 0x30:
    case 0x31:
    case 0x40:
    case 0x41:
    case 0x7F:
      return true;
    default:
      return false;
  }
}

// The handshake and resume frames travel plain. An unknown type also gives false, so false alone
// does not prove that a type is valid.
bool travels_sealed(std::uint8_t type) {
  switch (type) {
    case frame_type::ClientHello:
    case frame_type::ServerHello:
    case frame_type::ClientFinished:
    case frame_type::Resume:
    case frame_type::ResumeAck:
      return false;
    default:
      return is_known_frame_type(type);
  }
}

Bytes encode_frame(const Frame& frame) {
  Bytes out;
  out.reserve(kHeaderSize + frame.payload.size());
  // The length counts everything after its own four bytes: a 5-byte payload gives 15, and 19 bytes
  // on the wire.
  put_be32(out, static_cast<std::uint32_t>(10 + frame.payload.size()));
  out.push_back(frame.type);
  out.push_back(frame.flags);
  put_be64(out, frame.seq);
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  return out;
}

std::expected<std::uint32_t, FrameError> parse_length(ByteView length_field, std::uint64_t max_payload) {
  std::uint32_t length = get_be32(length_field);
  if (length < 10) {
    return std::unexpected(
        FrameError{FrameErrorKind::ShortLength, "frame length " + std::to_string(length) + " below 10"});
  }
  // The check above keeps this subtraction from wrapping; a payload of exactly max_payload still
  // passes.
  if (std::uint64_t{length} - 10 > max_payload) {
    return std::unexpected(FrameError{
        FrameErrorKind::TooLarge,
        "frame payload of " + std::to_string(length - 10) + " bytes above the limit " + std::to_string(max_payload)});
  }
  return length;
}

std::expected<Frame, FrameError> decode_body(ByteView body) {
  if (body.size() < 10) return std::unexpected(FrameError{FrameErrorKind::ShortLength, "frame body below 10 bytes"});
  return decode_body(body.first(10), Bytes(body.begin() + 10, body.end()));
}

// Takes the ten fixed bytes without the length field. The payload is moved into the frame, so a
// large one need not be copied again.
std::expected<Frame, FrameError> decode_body(ByteView fixed_header, Bytes payload) {
  if (fixed_header.size() != 10) {
    return std::unexpected(FrameError{FrameErrorKind::ShortLength, "frame body below 10 bytes"});
  }
  if (!is_known_frame_type(fixed_header[0])) {
    return std::unexpected(
        FrameError{FrameErrorKind::UnknownType, "unknown frame type 0x" + to_hex(fixed_header.first(1))});
  }
  Frame f;
  f.type = fixed_header[0];
  f.flags = fixed_header[1];
  f.seq = get_be64(fixed_header.subspan(2));
  f.payload = std::move(payload);
  return f;
}

}  // namespace korvenna::peer
