#include "korvenna/crypto/streebog.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "gost_avx512.hpp"
#include "gost_tables.hpp"
#include "on_each_path.hpp"
#include "test_util.hpp"

namespace korvenna::crypto {
namespace {

using detail::GostPath;
using test::hex;
using test::reversed;
using test::to_hex;

// RFC 6986's examples. The RFC prints messages and digests as numbers, most significant byte
// first; the hash reads the message in its own byte order and emits the digest in storage order,
// so both are used here with their bytes reversed.
const std::string kM1Text = "012345678901234567890123456789012345678901234567890123456789012";
const std::vector<std::uint8_t> kM2 =
    reversed(hex("fbe2e5f0eee3c820fbeafaebef20fffbf0e1e0f0f520e0ed20e8ece0ebe5f0f2f120fff0eeec20f120faf2fee5e2"
                 "202ce8f6f3ede220e8e6eee1e8f0f2d1202ce8f0f2e5e220e5d1"));

struct Vector {
  const char* name;
  std::vector<std::uint8_t> message;
  StreebogVariant variant;
  const char* rfc_digest;  // as the RFC prints it
};

std::vector<Vector> rfc_vectors() {
  return {
      {"M1/512", test::bytes_of(kM1Text), StreebogVariant::Bits512,
       "486f64c1917879417fef082b3381a4e211c324f074654c38823a7b76f830ad00"
       "fa1fbae42b1285c0352f227524bc9ab16254288dd6863dccd5b9f54a1ad0541b"},
      {"M1/256", test::bytes_of(kM1Text), StreebogVariant::Bits256,
       "00557be5e584fd52a449b16b0251d05d27f94ab76cbaa6da890b59d8ef1e159d"},
      {"M2/512", kM2, StreebogVariant::Bits512,
       "28fbc9bada033b1460642bdcddb90c3fb3e56c497ccd0f62b8a2ad4935e85f03"
       "7613966de4ee00531ae60f3b5a47f8dae06915d5f2f194996fcabf2622e6881e"},
      {"M2/256", kM2, StreebogVariant::Bits256, "508f7e553c06501d749a66fc28c6cac0b005746d97537fa85d9e40904efed29d"},
  };
}

std::string last_half(const std::array<std::uint8_t, 64>& full) {
  return to_hex(std::span(full).last(32));
}

std::vector<std::uint8_t> digest_of(StreebogVariant variant, std::span<const std::uint8_t> m) {
  Streebog h(variant);
  h.update(m);
  const auto full = h.finalize();
  if (variant == StreebogVariant::Bits512) return {full.begin(), full.end()};
  return {full.begin() + 32, full.end()};
}

KORVENNA_ON_EACH_PATH(StreebogPaths);
KORVENNA_ON_EACH_PATH(HmacPaths);
KORVENNA_ON_EACH_PATH(KdfPaths);

TEST_P(StreebogPaths, MatchesRfcVectorsReadByteReversed) {
  for (const Vector& v : rfc_vectors()) {
    EXPECT_EQ(to_hex(digest_of(v.variant, v.message)), to_hex(reversed(hex(v.rfc_digest)))) << v.name;
  }
}

TEST_P(StreebogPaths, OneShotIsTheLastHalfOfTheFullState) {
  const auto m = test::bytes_of(kM1Text);
  const Digest256 d = streebog256(m);
  EXPECT_EQ(to_hex(d), to_hex(digest_of(StreebogVariant::Bits256, m)));
  EXPECT_EQ(to_hex(d), "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500");
}

// A step-by-step model of the compression function from the standard's description, on bytes,
// with L evaluated one bit at a time over the 64 rows of A. It checks the table-driven hash on
// the lengths where padding and the counter matter.
using Block = std::array<std::uint8_t, 64>;

Block model_lps(const Block& in) {
  Block s, p, out;
  for (int i = 0; i < 64; ++i) s[i] = detail::kPi[in[i]];
  for (int i = 0; i < 64; ++i) p[i] = s[detail::kTau[i]];
  for (int w = 0; w < 8; ++w) {
    std::uint64_t word = 0;
    for (int b = 0; b < 8; ++b) word |= static_cast<std::uint64_t>(p[8 * w + b]) << (8 * b);
    std::uint64_t r = 0;
    for (int j = 0; j < 64; ++j) {
      if ((word >> (63 - j)) & 1U) r ^= detail::kA[j];
    }
    for (int b = 0; b < 8; ++b) out[8 * w + b] = static_cast<std::uint8_t>(r >> (8 * b));
  }
  return out;
}

Block x_of(const Block& a, const Block& b) {
  Block r;
  for (int i = 0; i < 64; ++i) r[i] = a[i] ^ b[i];
  return r;
}

Block model_constant(int i) {
  const std::vector<std::uint8_t> be = hex(detail::kRoundConstantHex[i - 1]);
  Block c;
  for (int k = 0; k < 64; ++k) c[63 - k] = be[k];
  return c;
}

Block model_g(const Block& n, const Block& h, const Block& m) {
  Block k = model_lps(x_of(h, n));
  Block state = m;
  for (int i = 1; i <= 12; ++i) {
    state = model_lps(x_of(state, k));
    k = model_lps(x_of(k, model_constant(i)));
  }
  return x_of(x_of(x_of(state, k), h), m);
}

Block model_add(const Block& a, const Block& b) {
  Block r;
  unsigned carry = 0;
  for (int i = 0; i < 64; ++i) {
    const unsigned s = a[i] + b[i] + carry;
    r[i] = static_cast<std::uint8_t>(s);
    carry = s >> 8;
  }
  return r;
}

Block model_number(unsigned v) {
  Block r{};
  r[0] = static_cast<std::uint8_t>(v);
  r[1] = static_cast<std::uint8_t>(v >> 8);
  return r;
}

std::vector<std::uint8_t> model_hash256(std::span<const std::uint8_t> m) {
  Block h;
  h.fill(0x01);
  Block n{}, sigma{};
  std::size_t pos = 0;
  for (; m.size() - pos >= 64; pos += 64) {
    Block b;
    std::memcpy(b.data(), m.data() + pos, 64);
    h = model_g(n, h, b);
    n = model_add(n, model_number(512));
    sigma = model_add(sigma, b);
  }
  Block last{};
  const std::size_t r = m.size() - pos;
  std::copy_n(m.begin() + static_cast<long>(pos), r, last.begin());
  last[r] = 0x01;
  h = model_g(n, h, last);
  n = model_add(n, model_number(static_cast<unsigned>(8 * r)));
  sigma = model_add(sigma, last);
  h = model_g(Block{}, h, n);
  h = model_g(Block{}, h, sigma);
  return {h.begin() + 32, h.end()};
}

TEST_P(StreebogPaths, LpsEqualsTheStepByStepForm) {
  // The table form or the vector form, whichever this run is on.
  const auto lps = GetParam() == GostPath::Vector ? detail::streebog_lps_avx512 : detail::streebog_lps;
  std::mt19937_64 rng(1);
  for (int round = 0; round < 2000; ++round) {
    Block in;
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    std::uint64_t words[8], out[8];
    std::memcpy(words, in.data(), 64);
    lps(words, out);
    Block got;
    std::memcpy(got.data(), out, 64);
    ASSERT_EQ(to_hex(got), to_hex(model_lps(in))) << "input " << to_hex(in);
  }
}

TEST(Streebog, DecodedRoundConstantsPutTheFirstDigitPairInByte63) {
  for (int i = 1; i <= 12; ++i) {
    Block got;
    std::memcpy(got.data(), detail::streebog_round_constant(i), 64);
    EXPECT_EQ(to_hex(got), to_hex(model_constant(i))) << "C" << i;
  }
  // C1 printed "b108...4507": byte 63 is 0xb1, byte 0 is 0x07.
  EXPECT_EQ(detail::streebog_round_constant(1)[7] >> 56, 0xb1U);
  EXPECT_EQ(detail::streebog_round_constant(1)[0] & 0xFF, 0x07U);
}

TEST_P(StreebogPaths, EqualsTheStepByStepModelAroundBlockBoundaries) {
  // 0: only the padded block; 63: the longest single padded block; 64: one block compressed by
  // update and an empty padded block with N = 512; 65 and 128, 129: several blocks.
  std::mt19937_64 rng(2);
  for (std::size_t len : {0, 1, 55, 63, 64, 65, 127, 128, 129, 200}) {
    const auto m = test::random_bytes(rng, len);
    EXPECT_EQ(to_hex(streebog256(m)), to_hex(model_hash256(m))) << "length " << len;
  }
}

TEST_P(StreebogPaths, EmptyAndOneBlockMessagesPadAsDescribed) {
  // The empty message is one block 0x01 ‖ 63 zeros with N = 0; a 64-byte message is its block,
  // then that same padded empty block with N = 512. Check the latter against a hash fed the
  // pieces through separate updates, which must not compress anything early or late.
  const std::vector<std::uint8_t> empty;
  EXPECT_EQ(to_hex(streebog256(empty)), to_hex(model_hash256(empty)));
  std::vector<std::uint8_t> block(64, 0xAB);
  Streebog h;
  h.update(std::span(block).first(64));
  h.update(empty);
  const auto full = h.finalize();
  EXPECT_EQ(to_hex(std::span(full).last(32)), to_hex(streebog256(block)));
  EXPECT_EQ(to_hex(streebog256(block)), to_hex(model_hash256(block)));
}

TEST_P(StreebogPaths, AnySplitOfTheMessageGivesTheSameDigest) {
  std::mt19937_64 rng(3);
  const auto message = test::random_bytes(rng, 1000);
  const std::string whole = to_hex(streebog256(message));
  for (std::size_t piece : {1, 63, 64, 65, 7, 128}) {
    Streebog h;
    for (std::size_t pos = 0; pos < message.size(); pos += piece) {
      h.update(std::span(message).subspan(pos, std::min(piece, message.size() - pos)));
    }
    const auto full = h.finalize();
    EXPECT_EQ(to_hex(std::span(full).last(32)), whole) << "pieces of " << piece;
  }
}

TEST_P(StreebogPaths, RestartAfterFinalizeAndWipeStartsAFreshHash) {
  const auto m = test::bytes_of(kM1Text);
  Streebog h;
  h.update(m);
  (void)h.finalize();
  h.start(StreebogVariant::Bits256);
  h.update(m);
  EXPECT_EQ(last_half(h.finalize()), to_hex(streebog256(m)));
  h.start(StreebogVariant::Bits256);
  h.update(std::span(m).first(10));
  h.wipe();
  h.start(StreebogVariant::Bits256);
  h.update(m);
  EXPECT_EQ(last_half(h.finalize()), to_hex(streebog256(m)));
}

// RFC 7836's example: key 00..1f, data 01 26 bd b8 78 00 af 21 43 41 45 65 63 78 01 00. The
// KDF example has the same input, written as label 26bdb878 and seed af21434145656378.
const char* kRfc7836Key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char* kRfc7836Result = "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9";

TEST_P(HmacPaths, MatchesRfc7836) {
  EXPECT_EQ(to_hex(hmac_gostr3411_2012_256(hex(kRfc7836Key), hex("0126bdb87800af214341456563780100"))), kRfc7836Result);
}

TEST_P(KdfPaths, MatchesRfc7836) {
  EXPECT_EQ(to_hex(kdf_gostr3411_2012_256(hex(kRfc7836Key), hex("26bdb878"), hex("af21434145656378"))), kRfc7836Result);
}

// HMAC written out from its definition, for a key block given directly.
Digest256 hmac_by_definition(const std::vector<std::uint8_t>& key_block64, const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> inner_input, outer_input;
  for (auto b : key_block64) inner_input.push_back(b ^ 0x36);
  inner_input.insert(inner_input.end(), message.begin(), message.end());
  const Digest256 inner = streebog256(inner_input);
  for (auto b : key_block64) outer_input.push_back(b ^ 0x5C);
  outer_input.insert(outer_input.end(), inner.begin(), inner.end());
  return streebog256(outer_input);
}

TEST_P(HmacPaths, KeyBlockDependsOnTheKeyLength) {
  std::mt19937_64 rng(4);
  const auto message = test::random_bytes(rng, 100);
  const auto key64 = test::random_bytes(rng, 64);
  const auto key65 = test::random_bytes(rng, 65);
  const auto key20 = test::random_bytes(rng, 20);

  std::vector<std::uint8_t> hashed65(64, 0);
  const Digest256 d65 = streebog256(key65);
  std::copy(d65.begin(), d65.end(), hashed65.begin());
  std::vector<std::uint8_t> padded20(64, 0);
  std::copy(key20.begin(), key20.end(), padded20.begin());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> key_block;
  };
  const std::vector<Case> cases = {
      {"64-byte key used unchanged", key64, key64},
      {"65-byte key replaced by its digest and 32 zeros", key65, hashed65},
      {"short key padded with zeros", key20, padded20},
      {"empty key gives 64 zeros", {}, std::vector<std::uint8_t>(64, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(hmac_gostr3411_2012_256(c.key, message)), to_hex(hmac_by_definition(c.key_block, message)))
        << c.name;
  }
}

TEST_P(KdfPaths, FramesLabelAndSeedBeforeHmac) {
  const auto key = hex(kRfc7836Key);
  struct Case {
    std::vector<std::uint8_t> label, seed, hmac_input;
  };
  const std::vector<Case> cases = {
      {{}, {}, {0x01, 0x00, 0x01, 0x00}},
      {{0xAA}, {}, {0x01, 0xAA, 0x00, 0x01, 0x00}},
      {{}, {0xBB, 0xCC}, {0x01, 0x00, 0xBB, 0xCC, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(kdf_gostr3411_2012_256(key, c.label, c.seed)), to_hex(hmac_gostr3411_2012_256(key, c.hmac_input)))
        << to_hex(c.hmac_input);
  }
}

}  // namespace
}  // namespace korvenna::crypto
