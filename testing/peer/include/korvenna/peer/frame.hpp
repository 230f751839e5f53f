// The peer's own frame codec: 4-byte big-endian length L (= 10 + payload), type, flags,
// 8-byte big-endian sequence number, payload. Kept apart from the client's transport code so that
// the two sides check each other.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "korvenna/peer/bytes.hpp"

namespace korvenna::peer {

namespace frame_type {
inline constexpr std::uint8_t ClientHello = 0x01;
inline constexpr std::uint8_t ServerHello = 0x02;
inline constexpr std::uint8_t ClientFinished = 0x03;
inline constexpr std::uint8_t Request = 0x10;
inline constexpr std::uint8_t Response = 0x11;
inline constexpr std::uint8_t Push = 0x12;
inline constexpr std::uint8_t Ping = 0x20;
inline constexpr std::uint8_t Pong = 0x21;
inline constexpr std::uint8_t Resume = 0x30;
inline constexpr std::uint8_t ResumeAck = 0x31;
inline constexpr std::uint8_t RangeRequest = 0x40;
inline constexpr std::uint8_t RangeReply = 0x41;
inline constexpr std::uint8_t Close = 0x7F;
}  // namespace frame_type

inline constexpr std::uint8_t kSealedFlag = 0x01;
inline constexpr std::uint64_t kDefaultMaxPayload = 16u * 1024 * 1024;
inline constexpr std::size_t kHeaderSize = 14;  // length field + type + flags + seq

bool is_known_frame_type(std::uint8_t type);
// Every known type except the handshake and resumption types travels sealed.
bool travels_sealed(std::uint8_t type);

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint64_t seq = 0;
  Bytes payload;

  bool sealed() const { return (flags & kSealedFlag) != 0; }
};

enum class FrameErrorKind {
  Closed,       // the stream ended before or inside the length field
  ShortLength,  // L < 10
  TooLarge,     // L - 10 above the limit
  Truncated,    // the stream ended inside the body
  UnknownType,
  Io,
};

struct [[nodiscard]] FrameError {
  FrameErrorKind kind;
  std::string text;
};

Bytes encode_frame(const Frame& frame);

// The body length L from the 4-byte length field, checked against the payload limit.
[[nodiscard]] std::expected<std::uint32_t, FrameError> parse_length(ByteView length_field, std::uint64_t max_payload);

// A frame from the L bytes after the length field (L >= 10 already checked).
[[nodiscard]] std::expected<Frame, FrameError> decode_body(ByteView body);
// The same from the body read in two parts, the 10-byte fixed header and the payload; the payload
// becomes the frame's without a copy.
[[nodiscard]] std::expected<Frame, FrameError> decode_body(ByteView fixed_header, Bytes payload);

}  // namespace korvenna::peer
