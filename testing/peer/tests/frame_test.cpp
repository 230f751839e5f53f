/*
 * Pins down the frame format: the bounds of the length field, the decoding of each type byte, the
 * exact encoded bytes, and which types count as sealed.
 */
#include "korvenna/peer/frame.hpp"

#include <gtest/gtest.h>

namespace korvenna::peer {
namespace {

Bytes length_field(std::uint32_t v) {
  Bytes b;
  put_be32(b, v);
  return b;
}

TEST(PeerFrame, LengthFieldChecks) {
  constexpr std::uint64_t max = kDefaultMaxPayload;
  struct Case {
    std::uint32_t length;
    std::optional<FrameErrorKind> error;
  };
  // The length counts type, flags and the 8-byte sequence number, so 10 is an empty payload and 9
  // is too short. The maximum applies to the payload alone, which makes 10 + max the largest
  // accepted value.
  const Case cases[] = {
      {0, FrameErrorKind::ShortLength},
      {9, FrameErrorKind::ShortLength},
      {10, std::nullopt},
      {10 + max, std::nullopt},
      {10 + max + 1, FrameErrorKind::TooLarge},
      {0xFFFFFFFF, FrameErrorKind::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    auto r = parse_length(length_field(c.length), max);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.length);
    }
  }
}

TEST(PeerFrame, DecodesKnownTypesAndRefusesOthers) {
  // Tries every byte value, so a type added to the decoder fails here until it is listed in
  // `known`.
  for (int t = 0; t < 256; ++t) {
    // Type, flags, eight big-endian sequence bytes, then the payload; the sequence ends in 01 02,
    // which is 256 + 2 = 258.
    Bytes body{static_cast<std::uint8_t>(t), 0xFE, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 'x'};
    auto f = decode_body(body);
    const bool known = t == 0x01 || t == 0x02 || t == 0x03 || t == 0x10 || t == 0x11 || t == 0x12 || t == 0x20 ||
                       t == 0x21 || t == 0x30 || t == 0x31 || t == 0x40 || t == 0x41 || t == 0x7F;
    SCOPED_TRACE(t);
    ASSERT_EQ(f.has_value(), known);
    if (!known) {
      EXPECT_EQ(f.error().kind, FrameErrorKind::UnknownType);
      continue;
    }
    EXPECT_EQ(f->type, t);
    EXPECT_EQ(f->flags, 0xFE);  // kept whole; bit 0 clear
    EXPECT_FALSE(f->sealed());
    EXPECT_EQ(f->seq, 258u);
    EXPECT_EQ(f->payload, Bytes{'x'});
  }
  // Type 0x01 is known, so the refusal comes from the size: nine bytes are one short of the fixed
  // fields.
  EXPECT_FALSE(decode_body(Bytes(9, 0x01)));
}

TEST(PeerFrame, EncodesTheWireForm) {
  Frame finished;
  finished.type = frame_type::ClientFinished;
  EXPECT_EQ(to_hex(encode_frame(finished)),
            "0000000a0300"
            "0000000000000000");
  Frame sealed;
  sealed.type = frame_type::Pong;
  sealed.flags = kSealedFlag;
  sealed.seq = 0x0102030405060708;
  sealed.payload = {0xAA, 0xBB};
  Bytes wire = encode_frame(sealed);
  // The length 0x0c is 10 + 2 payload bytes; then come type 21, flags 01 and the sequence number,
  // highest byte first.
  EXPECT_EQ(to_hex(wire), "0000000c21010102030405060708aabb");
  // decode_body expects what follows the four-byte length field, hence the skip.
  auto back = decode_body(ByteView(wire).subspan(4));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->seq, sealed.seq);
  EXPECT_EQ(back->payload, sealed.payload);
  EXPECT_TRUE(back->sealed());
}

TEST(PeerFrame, WhichTypesTravelSealed) {
  // Together the two lists hold the 13 types that the decoding test treats as known.
  const std::uint8_t clear[] = {0x01, 0x02, 0x03, 0x30, 0x31};
  const std::uint8_t sealed[] = {0x10, 0x11, 0x12, 0x20, 0x21, 0x40, 0x41, 0x7F};
  for (auto t : clear) EXPECT_FALSE(travels_sealed(t)) << int(t);
  for (auto t : sealed) EXPECT_TRUE(travels_sealed(t)) << int(t);
  EXPECT_FALSE(travels_sealed(0x13));  // unknown types are not "sealed types"
}

}  // namespace
}  // namespace korvenna::peer
