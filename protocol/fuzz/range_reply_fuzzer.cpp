// decode_range_reply on arbitrary bytes. The input is a whole RangeReply payload, as the frame
// reader hands it over (the decoder is not incremental; the frame reader's own fuzzer feeds the
// stream in chunks). Each outcome is checked against what the bytes say it must be, read here with
// plain offsets apart from the decoder's cursor, so that a mistake in one does not hide in the
// other. The client has no encoder of replies, so an accepted reply is written again here, field
// by field, and must give back the bytes read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "korvenna/protocol/range.hpp"

namespace {

using namespace korvenna::protocol;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    __builtin_trap();
  }
}

std::uint64_t le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v * 256 + p[i];
  return v;
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v /= 256) out.push_back(static_cast<std::uint8_t>(v % 256));
}

// The error the checks' order gives for these bytes; nullopt when the reply must be accepted.
std::optional<RangeDecodeError> expected_outcome(const std::uint8_t* p, std::size_t n) {
  if (n < 9) return RangeDecodeError::Short;
  if (p[8] > 5) return RangeDecodeError::BadStatus;
  if (n < 29) return RangeDecodeError::Short;
  if (n - 29 != le(p + 25, 4)) return RangeDecodeError::LengthMismatch;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = decode_range_reply(std::span<const std::uint8_t>(data, size));
  const auto expected = expected_outcome(data, size);
  if (expected) {
    check(!reply && reply.error() == *expected, "a reply is refused otherwise than its bytes say, or accepted");
    return 0;
  }
  check(reply.has_value(), "a well-formed reply is refused");
  check(reply->transfer_id == le(data, 8), "transfer_id is not bytes 0..7 little-endian");
  check(static_cast<std::uint8_t>(reply->status) == data[8], "the status is not byte 8");
  check(reply->extra_1 == le(data + 9, 8) && reply->extra_2 == le(data + 17, 8), "the extras are not bytes 9..24");
  check(reply->data_len == reply->data.size(), "data_len is not the data's length");

  std::vector<std::uint8_t> again;
  put_le(again, reply->transfer_id, 8);
  again.push_back(static_cast<std::uint8_t>(reply->status));
  put_le(again, reply->extra_1, 8);
  put_le(again, reply->extra_2, 8);
  put_le(again, reply->data_len, 4);
  again.insert(again.end(), reply->data.begin(), reply->data.end());
  check(again.size() == size && std::memcmp(again.data(), data, size) == 0,
        "the reply written again from its fields differs from the bytes read");
  return 0;
}
