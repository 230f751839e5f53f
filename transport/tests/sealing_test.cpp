// Traffic keys, sealing and opening, and the replay buffer, checked against the peer's
// independent implementations (libgcrypt's KDF, the GOST provider's Kuznyechik-CTR).
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "korvenna/peer/gost.hpp"
#include "korvenna/peer/handshake.hpp"
#include "korvenna/transport/connection.hpp"
#include "support.hpp"

namespace korvenna::transport {
namespace {

using testing::be64;
using testing::vec;

using Bytes = std::vector<std::uint8_t>;

// Different salts give different secrets: salt 1 starts 1, 8, 15, and values wrap at 256.
std::array<std::uint8_t, 32> secret_of(std::uint8_t salt) {
  std::array<std::uint8_t, 32> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i * 7 + salt);
  return s;
}

// The step 31 is odd, so the bytes repeat only after 256 positions and neighbouring cipher blocks
// get different input.
Bytes pattern(std::size_t n, std::uint8_t salt) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + salt);
  return out;
}

// Both roles must derive the same c2s and s2c pair; the role is merely recorded and later decides
// which of the two seals and which opens.
TEST(TrafficKeys, MatchTheIndependentKdfForEitherRole) {
  for (std::uint8_t salt : {0, 1, 200}) {
    const auto secret = secret_of(salt);
    const auto reference = peer::derive_traffic_keys(secret);
    for (std::uint8_t role : {kRoleClient, kRoleServer}) {
      const TrafficKeys keys = derive_traffic_keys(secret, role);
      EXPECT_EQ(keys.role, role);
      EXPECT_EQ(vec(keys.c2s.span()), reference.c2s);
      EXPECT_EQ(vec(keys.s2c.span()), reference.s2c);
      EXPECT_NE(keys.c2s, keys.s2c);
    }
  }
}

TEST(SealFrame, ClearTypesAreCopiedAndEveryOtherTypeIsSealedUnderTheOwnDirection) {
  const auto secret = secret_of(9);
  const auto reference = peer::derive_traffic_keys(secret);
  struct Case {
    std::uint8_t type;
    bool sealed;
  };
  // The five clear types sit beside types from other ranges, including 0x55 and 0x7F, so that
  // sealing is seen to be the default and clear text the exception.
  const Case cases[] = {{0x01, false}, {0x02, false}, {0x03, false}, {0x30, false}, {0x31, false},
                        {0x10, true},  {0x11, true},  {0x12, true},  {0x20, true},  {0x21, true},
                        {0x40, true},  {0x41, true},  {0x7F, true},  {0x55, true}};
  // The third value has eight different bytes, so a nonce written in the wrong byte order would
  // show. The first and last are the ends of the range.
  const std::uint64_t seqs[] = {0, 1, 0x0102030405060708ull, std::numeric_limits<std::uint64_t>::max()};
  for (std::uint8_t role : {kRoleClient, kRoleServer}) {
    const TrafficKeys keys = derive_traffic_keys(secret, role);
    // The client seals with c2s and the server with s2c.
    const Bytes& own = role == kRoleClient ? reference.c2s : reference.s2c;
    for (const auto& k : cases) {
      for (std::uint64_t seq : seqs) {
        SCOPED_TRACE(::testing::Message() << "role " << int(role) << " type " << int(k.type) << " seq " << seq);
        // 37 bytes are two full 16-byte blocks and a part of 5, so the partial last block is
        // covered in each case.
        const Bytes plain = pattern(37, k.type);
        auto f = seal_frame(keys, k.type, seq, plain);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->frame_type, k.type);
        EXPECT_EQ(f->seq, seq);
        EXPECT_EQ(f->flags, k.sealed ? 0x01 : 0x00);
        if (k.sealed) {
          // The nonce is the sequence number as eight big-endian bytes, so the receiver can
          // rebuild it from the frame's own seq.
          auto expected = peer::gost::kuznyechik_ctr(own, be64(seq), plain);
          ASSERT_TRUE(expected) << expected.error();
          EXPECT_EQ(f->payload, *expected);
        } else {
          EXPECT_EQ(f->payload, plain);
        }
      }
    }
  }
}

TEST(SealFrame, LengthIsKeptForEmptyAndMultiBlockPayloads) {
  const TrafficKeys keys = derive_traffic_keys(secret_of(3), kRoleClient);
  // The sizes lie on both sides of the 16-byte block, since counter mode must add no padding.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4096u, 100001u}) {
    const Bytes plain = pattern(n, 1);
    auto f = seal_frame(keys, 0x10, 5, plain);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload.size(), n);
    // Short payloads are left out: an empty one is always equal to its plain text, and a single
    // byte stays the same by chance about once in 256 keystreams.
    if (n >= 16) {
      EXPECT_NE(f->payload, plain);
    }
  }
}

TEST(OpenFrame, OnlyFlagsBitZeroDecidesAndTheOtherDirectionsKeyOpens) {
  const auto secret = secret_of(77);
  const auto reference = peer::derive_traffic_keys(secret);
  struct Case {
    std::uint8_t flags;
    bool opened;
  };
  // 0xFE sets each bit but the lowest and must be left alone, while 0xFF and 0x03 must open like
  // 0x01. The upper bits have no say.
  const Case cases[] = {{0x00, false}, {0x01, true}, {0xFE, false}, {0xFF, true}, {0x03, true}};
  for (std::uint8_t role : {kRoleClient, kRoleServer}) {
    const TrafficKeys keys = derive_traffic_keys(secret, role);
    const Bytes& other = role == kRoleClient ? reference.s2c : reference.c2s;
    for (const auto& k : cases) {
      SCOPED_TRACE(::testing::Message() << "role " << int(role) << " flags " << int(k.flags));
      const Bytes plain = pattern(50, k.flags);
      const std::uint64_t seq = 41;
      auto on_wire = peer::gost::kuznyechik_ctr(other, be64(seq), plain);
      ASSERT_TRUE(on_wire);
      // A frame that must open carries cipher text; the others carry the plain bytes, which must
      // come back unchanged. Either way the expected result is `plain`.
      const Frame f(0x11, k.flags, seq, k.opened ? *on_wire : plain);
      auto opened = open_frame(keys, f);
      ASSERT_TRUE(opened);
      EXPECT_EQ(*opened, plain);
    }
  }
}

TEST(OpenFrame, UndoesSealOnlyAcrossRoles) {
  const auto secret = secret_of(5);
  const TrafficKeys client = derive_traffic_keys(secret, kRoleClient);
  const TrafficKeys server = derive_traffic_keys(secret, kRoleServer);
  const Bytes plain = pattern(100, 2);
  auto from_server = seal_frame(server, 0x12, 9, plain);
  ASSERT_TRUE(from_server);
  EXPECT_EQ(open_frame(client, *from_server).value(), plain);
  // The same side cannot open its own frames: they are under the other key.
  auto from_client = seal_frame(client, 0x10, 9, plain);
  ASSERT_TRUE(from_client);
  // Opening under the wrong key still returns a value, because counter mode just produces other
  // bytes. The check therefore compares contents instead of waiting for an error.
  EXPECT_NE(open_frame(client, *from_client).value(), plain);
  EXPECT_EQ(open_frame(server, *from_client).value(), plain);
  // A different seq is a different nonce.
  Frame moved = *from_server;
  // The payload stays as sealed under seq 9. With 10 the keystream differs, so a frame cannot be
  // renumbered without sealing it again.
  moved.seq = 10;
  EXPECT_NE(open_frame(client, moved).value(), plain);
}

Frame frame_of(std::uint64_t seq, std::size_t payload) {
  return Frame(0x10, 1, seq, Bytes(payload, 0xAB));
}

// With no room for frames the buffer still has to count them, since next_seq supplies the nonce of
// the next sealed frame.
TEST(ReplayBuffer, CapacityZeroStaysEmptyWhileSeqAdvances) {
  ReplayBuffer b = replay_buffer_new(0);
  EXPECT_EQ(b.next_seq, 0u);
  for (std::uint64_t i = 0; i < 5; ++i) replay_buffer_push(b, frame_of(i, 10));
  EXPECT_TRUE(b.frames.empty());
  EXPECT_EQ(b.bytes, 0u);
  EXPECT_EQ(b.next_seq, 5u);
}

TEST(ReplayBuffer, FrameBeyondTheCountLimitPushesOutTheOldest) {
  ReplayBuffer b = replay_buffer_new(1024);
  for (std::uint64_t i = 0; i < 1024; ++i) replay_buffer_push(b, frame_of(i, 3));
  ASSERT_EQ(b.frames.size(), 1024u);
  EXPECT_EQ(b.frames.front().seq, 0u);
  replay_buffer_push(b, frame_of(1024, 3));
  ASSERT_EQ(b.frames.size(), 1024u);
  EXPECT_EQ(b.frames.front().seq, 1u);
  EXPECT_EQ(b.frames.back().seq, 1024u);
  // All frames have 3 bytes, so the total after the push is the same as before it: 3 added for the
  // new frame, 3 taken off for the oldest.
  EXPECT_EQ(b.bytes, 1024u * 3);
  EXPECT_EQ(b.next_seq, 1025u);
}

TEST(ReplayBuffer, ByteLimitPushesOutTheOldestToo) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> byte_limit;  // none: the buffer's default
    std::vector<std::size_t> pushes;
    std::vector<std::uint64_t> kept;  // seqs left, oldest first
  };
  // The bound is inclusive, and the oldest frames go until the total fits. With limit 100, pushes
  // of 10, 10, 10 and 95 make 125; dropping three gives 115, 105 and 95, and seq 3 remains. A
  // frame that is itself above the bound leaves the buffer empty, and a later small one is kept as
  // usual.
  const Case cases[] = {
      {"one byte under the bound", 100, {40, 59}, {0, 1}},
      {"exactly at the bound", 100, {40, 60}, {0, 1}},
      {"one byte over", 100, {40, 61}, {1}},
      {"several go at once", 100, {10, 10, 10, 95}, {3}},
      {"a frame at the bound alone", 100, {10, 100}, {1}},
      {"a frame above the bound alone", 100, {10, 101}, {}},
      {"a frame above the bound, then a small one", 100, {10, 101, 5}, {2}},
      {"empty frames cost nothing", 0, {0, 0, 0}, {0, 1, 2}},
      // The default bound: four of an upload's 1 MiB chunks, a fifth pushes out the first, and a
      // frame of the largest size the connection allows is not kept.
      {"default: four 1 MiB chunks", std::nullopt, {1 << 20, 1 << 20, 1 << 20, 1 << 20}, {0, 1, 2, 3}},
      {"default: a fifth chunk", std::nullopt, {1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20}, {1, 2, 3, 4}},
      {"default: one byte under, then over", std::nullopt, {(4 << 20) - 1, 1, 1}, {1, 2}},
      {"default: the largest frame", std::nullopt, {1 << 20, kMaxFramePayload}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ReplayBuffer b = k.byte_limit ? replay_buffer_new(1024, *k.byte_limit) : replay_buffer_new(1024);
    std::uint64_t seq = 0;
    for (std::size_t n : k.pushes) replay_buffer_push(b, frame_of(seq++, n));
    std::vector<std::uint64_t> kept;
    // The total is counted afresh from the frames left and compared with the buffer's running
    // count, which would drift if a dropped frame were not subtracted.
    std::uint64_t bytes = 0;
    for (const auto& f : b.frames) {
      kept.push_back(f.seq);
      bytes += f.payload.size();
    }
    EXPECT_EQ(kept, k.kept);
    EXPECT_EQ(b.bytes, bytes);
    EXPECT_LE(b.bytes, k.byte_limit.value_or(4u << 20));
    // Each push counts, also when its frame was dropped or not kept at all.
    EXPECT_EQ(b.next_seq, k.pushes.size());
  }
}

TEST(ReplayBuffer, NextSeqSaturatesInsteadOfWrapping) {
  ReplayBuffer b = replay_buffer_new(2);
  // Set by hand, as the limit cannot be reached by pushing. The frames' own seqs are 1 and 2, so
  // next_seq must advance from its own value and not from theirs.
  b.next_seq = std::numeric_limits<std::uint64_t>::max() - 1;
  replay_buffer_push(b, frame_of(1, 1));
  EXPECT_EQ(b.next_seq, std::numeric_limits<std::uint64_t>::max());
  // At the maximum a push leaves the counter where it is. Wrapping to 0 would hand out sequence
  // numbers, and so nonces, that were already used under the same key.
  replay_buffer_push(b, frame_of(2, 1));
  EXPECT_EQ(b.next_seq, std::numeric_limits<std::uint64_t>::max());
}

// The writer's step: each frame takes the next sequence number as its nonce, and what it writes
// is exactly what a resume would send again.
TEST(ReplayBuffer, SealAndRecordNumbersSealsAndKeepsWhatIsWritten) {
  const TrafficKeys client = derive_traffic_keys(secret_of(3), kRoleClient);
  const TrafficKeys server = derive_traffic_keys(secret_of(3), kRoleServer);
  ReplayBuffer b = replay_buffer_new(2);
  // The clear type 0x30 in the middle takes a sequence number like the sealed ones, so both sides
  // count every frame.
  const std::uint8_t types[] = {0x10, 0x30, 0x12};
  for (std::uint64_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Bytes plain = pattern(40 + i, static_cast<std::uint8_t>(i));
    auto f = seal_and_record(b, client, types[i], plain);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->seq, i);
    EXPECT_EQ(f->sealed(), types[i] != 0x30);
    EXPECT_EQ(b.next_seq, i + 1);
    ASSERT_FALSE(b.frames.empty());
    // The buffer keeps the frame as sealed, seq and flags included, so sending it again needs no
    // second sealing.
    EXPECT_EQ(b.frames.back(), *f);
    EXPECT_EQ(open_frame(server, *f).value(), plain);
  }
  EXPECT_EQ(b.frames.size(), 2u);
  // Three frames went into a buffer for two, so seq 0 was pushed out and seq 1 is now the oldest.
  EXPECT_EQ(b.frames.front().seq, 1u);
}

TEST(SecretBytes, CopiesAreIndependentAndEqualByContent) {
  const auto raw = secret_of(1);
  SessionSecret a{std::span<const std::uint8_t, 32>(raw)};
  SessionSecret b = a;
  EXPECT_EQ(a, b);
  // Changing one byte of the copy must leave `a` equal to the raw bytes; shared storage would
  // change both.
  b.mutable_span()[0] ^= 1;
  EXPECT_NE(a, b);
  EXPECT_EQ(vec(a.span()), vec(raw));
}

}  // namespace
}  // namespace korvenna::transport
