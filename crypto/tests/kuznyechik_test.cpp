#include "korvenna/crypto/kuznyechik.hpp"

#include <gtest/gtest.h>

#include "gost_tables.hpp"
#include "korvenna/crypto/suite.hpp"
#include "on_each_path.hpp"
#include "test_util.hpp"

namespace korvenna::crypto {
namespace {

using test::hex;
using test::to_hex;

// RFC 7801's example key, plaintext and ciphertext, used as printed.
const char* kKey = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";

KuznyechikSchedule schedule_for(std::string_view key_hex) {
  auto s = kuznyechik_expand_key(hex(key_hex));
  EXPECT_TRUE(s.has_value());
  return *s;
}

TEST(Kuznyechik, ExpandsRfc7801RoundKeys) {
  const KuznyechikSchedule s = schedule_for(kKey);
  const char* expected[10] = {
      "8899aabbccddeeff0011223344556677", "fedcba98765432100123456789abcdef", "db31485315694343228d6aef8cc78c44",
      "3d4553d8e9cfec6815ebadc40a9ffd04", "57646468c44a5e28d3e59246f429f1ac", "bd079435165c6432b532e82834da581b",
      "51e640757e8745de705727265a0098b1", "5a7925017b9fdd3ed72a91a22286f984", "bb44e25378c73123a5f32f73cdb6e517",
      "72e9dd7416bcf45b755dbaa88e4a4043",
  };
  for (int i = 0; i < 10; ++i) EXPECT_EQ(to_hex(s.round_keys[i]), expected[i]) << "K" << i + 1;
}

TEST(Kuznyechik, EncryptsRfc7801Block) {
  const auto out = kuznyechik_encrypt_block(schedule_for(kKey), hex("1122334455667700ffeeddccbbaa9988"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(to_hex(*out), "7f679d90bebc24305a468d42b9d4edcd");
}

TEST(Kuznyechik, IterationConstantsMatchRfc7801) {
  EXPECT_EQ(to_hex(detail::kuznyechik_iteration_constant(1)), "6ea276726c487ab85d27bd10dd849401");
  EXPECT_EQ(to_hex(detail::kuznyechik_iteration_constant(2)), "dc87ece4d890f4b3ba4eb92079cbeb02");
  EXPECT_EQ(to_hex(detail::kuznyechik_iteration_constant(8)), "f6593616e6055689adfba18027aa2a08");
}

// The linear step exactly as the standard describes it: R multiplies in GF(2^8) modulo
// x^8 + x^7 + x^6 + x + 1, sums into a new byte 0 and shifts the rest up; L is R sixteen times.
std::uint8_t model_gf_mul(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((b >> bit) & 1U) product ^= static_cast<unsigned>(a) << bit;
  }
  for (int bit = 14; bit >= 8; --bit) {
    if ((product >> bit) & 1U) product ^= 0x1C3U << (bit - 8);
  }
  return static_cast<std::uint8_t>(product);
}

using KBlock = std::array<std::uint8_t, 16>;

KBlock model_r(const KBlock& b) {
  std::uint8_t c = 0;
  for (int k = 0; k < 16; ++k) c ^= model_gf_mul(detail::kLinearCoefficients[k], b[k]);
  KBlock out;
  out[0] = c;
  for (int k = 1; k < 16; ++k) out[k] = b[k - 1];
  return out;
}

KBlock model_l(KBlock b) {
  for (int i = 0; i < 16; ++i) b = model_r(b);
  return b;
}

KBlock model_s(const KBlock& b) {
  KBlock out;
  for (int k = 0; k < 16; ++k) out[k] = detail::kPi[b[k]];
  return out;
}

KBlock block_of(std::string_view h) {
  KBlock b{};
  const auto v = hex(h);
  std::copy(v.begin(), v.end(), b.begin());
  return b;
}

TEST(Kuznyechik, StepByStepModelReproducesRfc7801Examples) {
  // Guards the oracle itself before it judges the tables.
  EXPECT_EQ(to_hex(model_r(block_of("00000000000000000000000000000100"))), "94000000000000000000000000000001");
  EXPECT_EQ(to_hex(model_l(block_of("64a59400000000000000000000000000"))), "d456584dd0e3e84cc3166e4b7fa2890d");
  EXPECT_EQ(to_hex(model_s(block_of("ffeeddccbbaa99881122334455667700"))), "b66cd8887d38e8d77765aeea0c9a7efc");
}

TEST(Kuznyechik, TableLsEqualsTheStepByStepForm) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 5000; ++round) {
    KBlock in;
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    KBlock got = in;
    detail::kuznyechik_ls(got.data());
    ASSERT_EQ(to_hex(got), to_hex(model_l(model_s(in)))) << "input " << to_hex(in);
  }
  for (int i = 1; i <= 32; ++i) {
    KBlock v{};
    v[15] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(to_hex(detail::kuznyechik_iteration_constant(i)), to_hex(model_l(v))) << "C" << i;
  }
}

TEST(Kuznyechik, WrongKeyAndBlockLengthsAreRefused) {
  struct Case {
    std::size_t length;
    bool key;  // key or block
  };
  for (const Case c :
       {Case{31, true}, Case{33, true}, Case{0, true}, Case{15, false}, Case{17, false}, Case{0, false}}) {
    const std::vector<std::uint8_t> bytes(c.length, 0x42);
    if (c.key) {
      const auto s = kuznyechik_expand_key(bytes);
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error(), CryptoError::invalid_key_length(32, c.length));
    } else {
      const auto b = kuznyechik_encrypt_block(schedule_for(kKey), bytes);
      ASSERT_FALSE(b.has_value());
      EXPECT_EQ(b.error(), CryptoError::invalid_block_length(16, c.length));
    }
  }
}

KORVENNA_ON_EACH_PATH(CtrPaths);

// GOST R 34.13-2015's counter-mode example for this cipher.
TEST_P(CtrPaths, MatchesTheStandardsExample) {
  const auto nonce = hex("1234567890abcef0");
  const auto plain =
      hex("1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a"
          "112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011");
  const auto out = ctr_xor(schedule_for(kKey), std::span<const std::uint8_t, 8>(nonce.data(), 8), plain);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(to_hex(*out),
            "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4"
            "a5eae88be6356ed3d5e877f13564a3a5cb91fab1f20cbab6d1c6d15820bdba73");
}

// The keystream for counter i is the encryption of nonce ‖ i (big-endian).
std::vector<std::uint8_t> keystream(const KuznyechikSchedule& s, const std::vector<std::uint8_t>& nonce,
                                    std::size_t blocks) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    std::vector<std::uint8_t> counter = nonce;
    for (int k = 7; k >= 0; --k) counter.push_back(static_cast<std::uint8_t>(i >> (8 * k)));
    const auto b = kuznyechik_encrypt_block(s, counter);
    out.insert(out.end(), b->begin(), b->end());
  }
  return out;
}

TEST_P(CtrPaths, UsesOneKeystreamBlockPerSixteenBytes) {
  const KuznyechikSchedule s = schedule_for(kKey);
  const std::vector<std::uint8_t> nonce = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto stream = keystream(s, nonce, 200);
  // Lengths around one block, the eight-block stride of the table path and the 64-block batch of
  // the vector path.
  for (std::size_t len : {0, 1, 15, 16, 17, 127, 128, 129, 143, 144, 300, 1023, 1024, 1025, 1040, 2047, 2048, 3199}) {
    const std::vector<std::uint8_t> zeros(len, 0);
    const auto out = ctr_xor(s, std::span<const std::uint8_t, 8>(nonce.data(), 8), zeros);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(to_hex(*out), to_hex(std::span(stream).first(len))) << "length " << len;
  }
}

TEST_P(CtrPaths, LeavesTheInputAloneAndUndoesItself) {
  std::mt19937_64 rng(6);
  const auto key = test::random_bytes(rng, 32);
  const std::array<std::uint8_t, 8> nonce = {9, 9, 9, 9, 0, 0, 0, 1};
  const auto data = test::random_bytes(rng, 1000);
  const auto copy = data;
  const GostSuite suite;
  const auto once = gost_suite_ctr(suite, key, nonce, data);
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(data, copy);
  EXPECT_NE(*once, data);
  const auto twice = gost_suite_ctr(suite, key, nonce, *once);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(*twice, data);
  // Same key and nonce, same keystream: the suite keeps nothing between calls.
  EXPECT_EQ(gost_suite_ctr(suite, key, nonce, data), once);
}

TEST(Ctr, SuitePassesKeyLengthErrorsThrough) {
  const GostSuite suite;
  const std::array<std::uint8_t, 8> nonce{};
  const std::vector<std::uint8_t> data(10, 1);
  for (std::size_t len : {31, 33}) {
    const auto r = gost_suite_ctr(suite, std::vector<std::uint8_t>(len, 7), nonce, data);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CryptoError::invalid_key_length(32, len));
  }
}

TEST_P(CtrPaths, FailsWhenTheBlockCounterWouldWrap) {
  const KuznyechikSchedule s = schedule_for(kKey);
  const std::array<std::uint8_t, 8> nonce{};
  const std::uint64_t max = ~std::uint64_t{0};
  struct Case {
    std::uint64_t first;
    std::size_t bytes;
    bool ok;
  };
  const std::vector<Case> cases = {
      {max - 1, 16, true},   // counter 2^64 − 2 used, then 2^64 − 1: no wrap
      {max - 1, 17, false},  // the second block would use 2^64 − 1 and wrap after it
      {max, 1, false},       // the very first block wraps after use
      {max, 0, true},        // nothing to encrypt, nothing counted
      {max - 8, 128, true},  // a whole stride ending at 2^64 − 2
      {max - 7, 128, false},
  };
  for (const Case& c : cases) {
    const auto r = detail::ctr_xor_from(s, nonce, c.first, std::vector<std::uint8_t>(c.bytes, 0));
    EXPECT_EQ(r.has_value(), c.ok) << "from " << c.first << ", " << c.bytes << " bytes";
    if (!r) {
      EXPECT_EQ(r.error(), CryptoError::of(CryptoError::Kind::CtrCounterOverflow));
    }
  }
}

TEST(Kuznyechik, ScheduleWipeLeavesOnlyZeros) {
  KuznyechikSchedule s = schedule_for(kKey);
  s.wipe();
  for (const auto& k : s.round_keys) EXPECT_EQ(to_hex(k), std::string(32, '0'));
}

}  // namespace
}  // namespace korvenna::crypto
