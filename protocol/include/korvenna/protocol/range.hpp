// Range messages: the binary chunks of a chunked upload and the server's replies to them.
//
// All multi-byte integers are little-endian (unlike the big-endian frame header around them).
// A request's header grows with its operation: op 1 (HeaderOnly) is 23 + n bytes and carries no
// data, op 2 (Chunk) adds the chunk checksum (55 + n), op 3 (LastChunk) adds the file length and
// the file checksum (95 + n); n is the length of the key text, cut at 65535. The data follow the
// header for ops 2 and 3.
//
//   RangeRequest r{RangeOp::Chunk, 1, "42", 0, 3, digest};
//   encode_range_request(r, data).size() == 55 + 2 + 3
//
// A reply is a 29-byte header and exactly `data_len` bytes of data; the decoder reads it through a
// bounded cursor (korvenna/bytes/cursor.hpp: every read checks what remains, a failed read does
// not advance): fewer than 9 bytes -> Short; status byte above 5 -> BadStatus; fewer than 29 ->
// Short; length other than 29 + data_len -> LengthMismatch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/bytes/cursor.hpp"

namespace korvenna::protocol {

enum class RangeOp : std::uint8_t { HeaderOnly = 1, Chunk = 2, LastChunk = 3 };

using RangeChecksum = std::array<std::uint8_t, 32>;

struct RangeRequest {
  RangeOp op = RangeOp::Chunk;
  std::uint64_t transfer_id = 0;
  std::string key_text;  // the upload key in decimal
  std::uint64_t offset = 0;
  std::uint32_t length = 0;  // written as given, not compared with the data
  std::optional<RangeChecksum> chunk_checksum;
  std::optional<std::uint64_t> file_len;
  std::optional<RangeChecksum> file_checksum;
};

enum class RangeStatus : std::uint8_t {
  Ok = 0,
  NotFound = 1,
  Forbidden = 2,
  RangeErr = 3,
  ChecksumErr = 4,
  Internal = 5,
};

// The status's diagnostic form: its variant name ("RangeErr").
std::string_view range_status_name(RangeStatus status);

struct RangeReply {
  std::uint64_t transfer_id = 0;
  RangeStatus status = RangeStatus::Ok;
  std::uint64_t extra_1 = 0;
  std::uint64_t extra_2 = 0;
  std::uint32_t data_len = 0;
  std::vector<std::uint8_t> data;
  friend bool operator==(const RangeReply&, const RangeReply&) = default;
};

enum class RangeDecodeError : std::uint8_t { Short, BadStatus, LengthMismatch };

// The request's bytes: header, then `data` for ops 2 and 3. Allocates once; never fails.
std::vector<std::uint8_t> encode_range_request(const RangeRequest& request, std::span<const std::uint8_t> data);

[[nodiscard]] std::expected<RangeReply, RangeDecodeError> decode_range_reply(std::span<const std::uint8_t> payload);

// A bounded read position over a payload: the cursor of korvenna/bytes/cursor.hpp, which
// take_bytes reads with the range messages' own error.
using ByteCursor = bytes::ByteCursor;

// The next n bytes, advancing past them; Short (and no advance) when fewer remain.
[[nodiscard]] std::expected<std::span<const std::uint8_t>, RangeDecodeError> take_bytes(ByteCursor& cursor,
                                                                                        std::size_t n);

}  // namespace korvenna::protocol
