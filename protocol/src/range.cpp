/*
 * Encodes range requests and decodes range replies in a little-endian binary layout. The request's
 * op decides which optional parts follow the fixed fields. A reply is read front to back through
 * one cursor, and the first failed step ends decoding with its error.
 */
#include "korvenna/protocol/range.hpp"

#include <algorithm>

namespace korvenna::protocol {

std::string_view range_status_name(RangeStatus status) {
  switch (status) {
    case RangeStatus::Ok:
      return "Ok";
    case RangeStatus::NotFound:
      return "NotFound";
    case RangeStatus::Forbidden:
      return "Forbidden";
    case RangeStatus::RangeErr:
      return "RangeErr";
    case RangeStatus::ChecksumErr:
      return "ChecksumErr";
    case RangeStatus::Internal:
      return "Internal";
  }
  // Reached only by a value that matches no case, such as one cast from an unlisted number.
  return "Unknown";
}

std::vector<std::uint8_t> encode_range_request(const RangeRequest& request, std::span<const std::uint8_t> data) {
  // The length travels in 16 bits, so a longer key is cut to 65535 bytes and the length field
  // still matches the bytes written.
  const std::size_t n = std::min<std::size_t>(request.key_text.size(), 65535);
  const bool has_chunk = request.op == RangeOp::Chunk || request.op == RangeOp::LastChunk;
  const bool last = request.op == RangeOp::LastChunk;
  // The fixed 23 bytes are op 1, transfer id 8, key length 2, offset 8 and length 4. A LastChunk
  // with a 5-byte key has a header of 23 + 5 + 32 + 40 = 100 bytes.
  const std::size_t header = 23 + n + (has_chunk ? 32 : 0) + (last ? 40 : 0);
  std::vector<std::uint8_t> out;
  out.reserve(header + (has_chunk ? data.size() : 0));

  bytes::ByteWriter w(out);
  w.put_u8(static_cast<std::uint8_t>(request.op));
  w.put_u64le(request.transfer_id);
  w.put_u16le(static_cast<std::uint16_t>(n));
  w.put_bytes(std::span(reinterpret_cast<const std::uint8_t*>(request.key_text.data()), n));
  w.put_u64le(request.offset);
  w.put_u32le(request.length);
  // Stands in for an absent checksum, so the fields after it keep their places.
  const RangeChecksum zero{};
  if (has_chunk) w.put_bytes(request.chunk_checksum.value_or(zero));
  if (last) {
    w.put_u64le(request.file_len.value_or(0));
    w.put_bytes(request.file_checksum.value_or(zero));
  }
  if (has_chunk) w.put_bytes(data);
  return out;
}

std::expected<std::span<const std::uint8_t>, RangeDecodeError> take_bytes(ByteCursor& cursor, std::size_t n) {
  std::span<const std::uint8_t> taken;
  if (!cursor.get_bytes(taken, n)) return std::unexpected(RangeDecodeError::Short);
  return taken;
}

std::expected<RangeReply, RangeDecodeError> decode_range_reply(std::span<const std::uint8_t> payload) {
  ByteCursor c(payload);
  RangeReply reply;
  std::uint8_t status = 0;
  // The status is judged before the rest of the header is required.
  if (!c.get_u64le(reply.transfer_id) || !c.get_u8(status)) return std::unexpected(RangeDecodeError::Short);
  // The cast further down relies on this bound, which takes Internal as the highest status. Nine
  // bytes with a larger status give BadStatus, not Short.
  if (status > static_cast<std::uint8_t>(RangeStatus::Internal)) return std::unexpected(RangeDecodeError::BadStatus);
  if (!c.get_u64le(reply.extra_1) || !c.get_u64le(reply.extra_2) || !c.get_u32le(reply.data_len)) {
    return std::unexpected(RangeDecodeError::Short);
  }
  // The match must be exact, so trailing bytes are refused as well as missing ones: after the
  // 29-byte header, a 39-byte payload must declare 10.
  if (c.remaining() != reply.data_len) return std::unexpected(RangeDecodeError::LengthMismatch);
  auto data = take_bytes(c, reply.data_len);
  if (!data) return std::unexpected(data.error());
  reply.status = static_cast<RangeStatus>(status);
  // Copies the bytes, so the reply does not depend on the payload's lifetime.
  reply.data.assign(data->begin(), data->end());
  return reply;
}

}  // namespace korvenna::protocol
