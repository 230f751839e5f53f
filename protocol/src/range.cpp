#include "korvenna/protocol/range.hpp"

#include <algorithm>

namespace korvenna::protocol {

namespace {

void put_le(std::uint8_t*& p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_le(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < b.size(); ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return v;
}

// Fixed-width little-endian reads over the cursor; the caller has checked the length.
template <std::size_t N>
std::expected<std::uint64_t, RangeDecodeError> get_uint_le(ByteCursor& c) {
  auto b = take_bytes(c, N);
  if (!b) return std::unexpected(b.error());
  return get_le(*b);
}

}  // namespace

std::string_view range_status_name(RangeStatus status) {
  switch (status) {
    case RangeStatus::Ok: return "Ok";
    case RangeStatus::NotFound: return "NotFound";
    case RangeStatus::Forbidden: return "Forbidden";
    case RangeStatus::RangeErr: return "RangeErr";
    case RangeStatus::ChecksumErr: return "ChecksumErr";
    case RangeStatus::Internal: return "Internal";
  }
  return "Unknown";
}

std::vector<std::uint8_t> encode_range_request(const RangeRequest& request,
                                               std::span<const std::uint8_t> data) {
  const std::size_t n = std::min<std::size_t>(request.key_text.size(), 65535);
  const bool has_chunk = request.op == RangeOp::Chunk || request.op == RangeOp::LastChunk;
  const bool last = request.op == RangeOp::LastChunk;
  const std::size_t header = 23 + n + (has_chunk ? 32 : 0) + (last ? 40 : 0);
  std::vector<std::uint8_t> out(header + (has_chunk ? data.size() : 0));

  std::uint8_t* p = out.data();
  *p++ = static_cast<std::uint8_t>(request.op);
  put_le(p, request.transfer_id, 8);
  put_le(p, n, 2);
  p = std::copy_n(reinterpret_cast<const std::uint8_t*>(request.key_text.data()), n, p);
  put_le(p, request.offset, 8);
  put_le(p, request.length, 4);
  const RangeChecksum zero{};
  if (has_chunk) p = std::copy_n(request.chunk_checksum.value_or(zero).data(), 32, p);
  if (last) {
    put_le(p, request.file_len.value_or(0), 8);
    p = std::copy_n(request.file_checksum.value_or(zero).data(), 32, p);
  }
  if (has_chunk) std::copy(data.begin(), data.end(), p);
  return out;
}

std::expected<std::span<const std::uint8_t>, RangeDecodeError> take_bytes(ByteCursor& cursor,
                                                                          std::size_t n) {
  if (cursor.rest.size() < n) return std::unexpected(RangeDecodeError::Short);
  auto taken = cursor.rest.first(n);
  cursor.rest = cursor.rest.subspan(n);
  return taken;
}

std::expected<RangeReply, RangeDecodeError> decode_range_reply(std::span<const std::uint8_t> payload) {
  constexpr std::size_t header = 29;
  // The status is judged before the full header is required.
  if (payload.size() < 9) return std::unexpected(RangeDecodeError::Short);
  if (payload[8] > 5) return std::unexpected(RangeDecodeError::BadStatus);
  if (payload.size() < header) return std::unexpected(RangeDecodeError::Short);

  ByteCursor c{payload};
  RangeReply reply;
  auto transfer_id = get_uint_le<8>(c);
  auto status = get_uint_le<1>(c);
  auto extra_1 = get_uint_le<8>(c);
  auto extra_2 = get_uint_le<8>(c);
  auto data_len = get_uint_le<4>(c);
  if (!transfer_id || !status || !extra_1 || !extra_2 || !data_len) {
    return std::unexpected(RangeDecodeError::Short);
  }
  if (c.rest.size() != *data_len) return std::unexpected(RangeDecodeError::LengthMismatch);
  auto data = take_bytes(c, static_cast<std::size_t>(*data_len));
  if (!data) return std::unexpected(data.error());
  reply.transfer_id = *transfer_id;
  reply.status = static_cast<RangeStatus>(*status);
  reply.extra_1 = *extra_1;
  reply.extra_2 = *extra_2;
  reply.data_len = static_cast<std::uint32_t>(*data_len);
  reply.data.assign(data->begin(), data->end());
  return reply;
}

}  // namespace korvenna::protocol
