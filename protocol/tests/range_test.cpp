/*
 * Fixes the binary layout of range requests and replies byte by byte. Replies are assembled by
 * reply_bytes and given to decode_range_reply, which returns either the fields or the reason for
 * refusing them. Requests go the other way: encode_range_request produces bytes that are compared
 * with hand-written ones, in full or at fixed offsets. Integers are little-endian in both
 * directions. The last test covers take_bytes, the bounded read on a cursor.
 */
#include "korvenna/protocol/range.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvenna::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The header takes 8 + 1 + 8 + 8 + 4 = 29 bytes, followed by the data. The status is a raw byte
// and data_len is independent of data.size(), so that replies with an invalid status or a wrong
// length can be built.
Bytes reply_bytes(std::uint64_t transfer_id, std::uint8_t status, std::uint64_t e1, std::uint64_t e2,
                  std::uint32_t data_len, const Bytes& data) {
  Bytes b;
  // Writes the n lowest bytes of v, lowest first: 0x0102 with n = 4 gives 02 01 00 00. n must not
  // exceed 8, since a shift by 64 bits or more is undefined.
  auto le = [&b](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le(transfer_id, 8);
  b.push_back(status);
  le(e1, 8);
  le(e2, 8);
  le(data_len, 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(RangeReplyDecoding, LengthsAndStatus) {
  struct Case {
    Bytes payload;
    std::optional<RangeDecodeError> error;
  };
  Bytes nine(9, 0);
  Bytes nine_bad = nine;
  // Nine bytes are just the transfer id and the status. The value 6 is one past the last valid
  // status and must be reported as BadStatus although the header is incomplete. With a valid
  // status the same length is Short.
  nine_bad[8] = 6;
  Bytes short28 = reply_bytes(1, 0, 0, 0, 0, {});
  // Leaves 28 bytes, one less than the full header.
  short28.pop_back();
  Bytes bad_status_full = reply_bytes(1, 0xFF, 0, 0, 0, {});
  // A case without an error must decode. The declared length has to match the remaining bytes
  // exactly, so both a surplus and a shortage are mismatches. With 0xFFFFFFFF, adding the 29
  // header bytes in 32 bits would wrap to 28, so the comparison must not overflow. The last case
  // shows that a status other than Ok may still come with data.
  const std::vector<Case> cases = {
      {{}, RangeDecodeError::Short},
      {Bytes(8, 0), RangeDecodeError::Short},
      {nine_bad, RangeDecodeError::BadStatus},
      {nine, RangeDecodeError::Short},
      {short28, RangeDecodeError::Short},
      {bad_status_full, RangeDecodeError::BadStatus},
      {reply_bytes(1, 0, 0, 0, 0, {}), std::nullopt},
      {reply_bytes(1, 0, 0, 0, 0, {7}), RangeDecodeError::LengthMismatch},
      {reply_bytes(1, 0, 0, 0, 2, {7}), RangeDecodeError::LengthMismatch},
      {reply_bytes(1, 0, 0, 0, 0xFFFFFFFF, {7}), RangeDecodeError::LengthMismatch},
      {reply_bytes(1, 5, 0, 0, 1, {7}), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto got = decode_range_reply(cases[i].payload);
    if (cases[i].error) {
      ASSERT_FALSE(got.has_value()) << "case " << i;
      EXPECT_EQ(got.error(), *cases[i].error) << "case " << i;
    } else {
      EXPECT_TRUE(got.has_value()) << "case " << i;
    }
  }
}

TEST(RangeReplyDecoding, FieldsAreLittleEndian) {
  // The bytes within each large number all differ, so a wrong byte order cannot go unnoticed.
  const Bytes payload = reply_bytes(0x0102030405060708ULL, 4, 0x1122334455667788ULL, 9, 3, {1, 2, 3});
  auto got = decode_range_reply(payload);
  ASSERT_TRUE(got.has_value());
  // Checks the helper itself. Otherwise a helper and a decoder with the same wrong byte order
  // would agree with each other.
  EXPECT_EQ(payload[0], 0x08);
  EXPECT_EQ(*got,
            (RangeReply{0x0102030405060708ULL, RangeStatus::ChecksumErr, 0x1122334455667788ULL, 9, 3, {1, 2, 3}}));
}

TEST(RangeStatusNames, DebugFormIsTheVariantName) {
  const std::vector<std::pair<RangeStatus, std::string_view>> cases = {
      {RangeStatus::Ok, "Ok"},
      {RangeStatus::NotFound, "NotFound"},
      {RangeStatus::Forbidden, "Forbidden"},
      {RangeStatus::RangeErr, "RangeErr"},
      {RangeStatus::ChecksumErr, "ChecksumErr"},
      {RangeStatus::Internal, "Internal"},
  };
  for (const auto& [status, name] : cases) EXPECT_EQ(range_status_name(status), name);
}

// Appends n copies of v (push_back keeps g++ 12's -O3 bounds analysis quiet, unlike insert).
void add(Bytes& b, std::size_t n, std::uint8_t v) {
  for (std::size_t i = 0; i < n; ++i) b.push_back(v);
}
void add(Bytes& b, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t v : bytes) b.push_back(v);
}

// One repeated byte fills the whole checksum, so a checksum written in the wrong place shows up by
// its value.
RangeChecksum filled(std::uint8_t v) {
  RangeChecksum c;
  c.fill(v);
  return c;
}

// A request starts with op (1 byte), transfer id (8), key length (2), the key, offset (8) and
// length (4), which is 23 bytes plus the key. Ops 2 and 3 add a chunk checksum of 32 bytes, making
// 55. Op 3 also adds the file length (8) and the file checksum (32), making 95. The data comes
// last.
TEST(RangeRequestEncoding, LayoutPerOp) {
  const Bytes data = {0xD1, 0xD2, 0xD3};
  // op 2, key "42", offset 0, length 3, three data bytes: 55 + 2 + 3 bytes.
  {
    RangeRequest r{RangeOp::Chunk, 0x1122334455667788ULL, "42", 0, 3, filled(0xCC), std::nullopt, std::nullopt};
    Bytes want = {0x02, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x02, 0x00, '4', '2'};
    add(want, 8, 0);                      // offset
    add(want, {0x03, 0x00, 0x00, 0x00});  // length
    add(want, 32, 0xCC);                  // chunk checksum
    add(want, {0xD1, 0xD2, 0xD3});        // data
    EXPECT_EQ(encode_range_request(r, data), want);
    EXPECT_EQ(want.size(), 60U);
  }
  // op 3 for an empty file: both checksums and the file length are present.
  {
    RangeRequest r{RangeOp::LastChunk, 1, "7", 0x0A0B, 0, filled(0x11), 0, filled(0x22)};
    // After the offset bytes 0B 0A come ten zeros: the six high bytes of the offset and the four
    // bytes of the zero length.
    Bytes want = {0x03, 1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, '7', 0x0B, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    add(want, 32, 0x11);
    add(want, 8, 0);
    add(want, 32, 0x22);
    EXPECT_EQ(encode_range_request(r, {}), want);
    EXPECT_EQ(want.size(), 95U + 1);
  }
  // op 3 with absent optional values writes zeros; file_len little-endian.
  {
    RangeRequest r{RangeOp::LastChunk, 1, "", 0, 3, std::nullopt, 0x0102, std::nullopt};
    const Bytes out = encode_range_request(r, data);
    ASSERT_EQ(out.size(), 95U + 3);
    // The key is empty, so the fixed offsets apply without a shift: chunk checksum at 23, file
    // length at 55, file checksum at 63 and data at 95. Absent values keep their space, so the
    // later fields do not move.
    EXPECT_EQ(Bytes(out.begin() + 23, out.begin() + 55), Bytes(32, 0));
    EXPECT_EQ(Bytes(out.begin() + 55, out.begin() + 63), (Bytes{0x02, 0x01, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(out.begin() + 63, out.begin() + 95), Bytes(32, 0));
    EXPECT_EQ(Bytes(out.begin() + 95, out.end()), data);
  }
  // op 1 never carries checksums or data, even when given.
  {
    RangeRequest r{RangeOp::HeaderOnly, 1, "12", 5, 3, filled(1), 9, filled(2)};
    const Bytes out = encode_range_request(r, data);
    ASSERT_EQ(out.size(), 23U + 2);
    // The two key bytes move the offset field from 11 to 13 and the length field from 19 to 21,
    // where the request ends at byte 25.
    EXPECT_EQ(Bytes(out.begin() + 13, out.begin() + 21), (Bytes{5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(out.begin() + 21, out.end()), (Bytes{3, 0, 0, 0}));
  }
  // `length` is written as given, whatever the data.
  {
    RangeRequest r{RangeOp::Chunk, 1, "", 0, 0xDEADBEEF, std::nullopt, std::nullopt, std::nullopt};
    const Bytes out = encode_range_request(r, data);
    // The chunk checksum is absent here, yet its 32 bytes still count towards the size.
    ASSERT_EQ(out.size(), 55U + 3);
    EXPECT_EQ(Bytes(out.begin() + 19, out.begin() + 23), (Bytes{0xEF, 0xBE, 0xAD, 0xDE}));
  }
}

TEST(RangeRequestEncoding, KeyTextIsCutAt65535Bytes) {
  struct Case {
    std::size_t key_len, written;
  };
  // The key length field has two bytes, so 65535 is the largest value it can hold. Without the
  // cut, 65536 would be stored as 0 and a reader would take the key bytes for the offset.
  for (const auto& c : std::vector<Case>{{0, 0}, {65535, 65535}, {65536, 65535}, {70000, 65535}}) {
    RangeRequest r{RangeOp::HeaderOnly, 1, std::string(c.key_len, 'k'), 0, 0, {}, {}, {}};
    const Bytes out = encode_range_request(r, {});
    ASSERT_EQ(out.size(), 23 + c.written);
    // The low byte comes first. Checking the prefix along with the total size shows that the
    // stored length is that of the cut key, not of the original one.
    EXPECT_EQ(out[9] | (out[10] << 8), static_cast<int>(c.written));
  }
}

TEST(RangeCursor, TakeBytesIsBounded) {
  const Bytes b = {1, 2, 3};
  ByteCursor c{b};
  auto two = take_bytes(c, 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(Bytes(two->begin(), two->end()), (Bytes{1, 2}));
  // One byte is left, so asking for two must fail as a whole and not return the single byte.
  auto too_many = take_bytes(c, 2);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), RangeDecodeError::Short);
  EXPECT_EQ(c.rest().size(), 1U);  // a failed read does not advance
  auto last = take_bytes(c, 1);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)[0], 3);
  // The cursor is now at its end, where a read of zero bytes still succeeds.
  EXPECT_TRUE(take_bytes(c, 0).has_value());
}

}  // namespace
}  // namespace korvenna::protocol
