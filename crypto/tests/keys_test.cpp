#include "korvenna/crypto/keys.hpp"

#include <gtest/gtest.h>

#include "korvenna/crypto/random.hpp"
#include "korvenna/crypto/sign.hpp"
#include "korvenna/crypto/streebog.hpp"
#include "korvenna/crypto/suite.hpp"
#include "korvenna/crypto/vko.hpp"
#include "test_util.hpp"

namespace korvenna::crypto {
namespace {

using test::hex;
using test::to_hex;

const CurveParams kCurve = curve_params();

std::vector<std::uint8_t> be32(const U256& v) {
  const auto b = v.to_be_bytes();
  return {b.begin(), b.end()};
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PublicKeyWire, DecodeRefusesBadLengthsAndPoints) {
  const auto g = concat(be32(kCurve.g.x), be32(kCurve.g.y));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    CryptoError error;
  };
  const std::vector<Case> cases = {
      {"63 bytes", std::vector<std::uint8_t>(g.begin(), g.end() - 1), CryptoError::invalid_key_length(64, 63)},
      {"65 bytes", concat(g, {0}), CryptoError::invalid_key_length(64, 65)},
      {"empty", {}, CryptoError::invalid_key_length(64, 0)},
      {"64 zero bytes", std::vector<std::uint8_t>(64, 0), CryptoError::of(CryptoError::Kind::InvalidPublicKey)},
      {"x = p", concat(be32(kCurve.p), be32(kCurve.g.y)), CryptoError::of(CryptoError::Kind::InvalidPublicKey)},
      {"y changed", concat(be32(kCurve.g.x), be32(fp_add(kCurve, kCurve.g.y, U256::from_u64(1)))),
       CryptoError::of(CryptoError::Kind::InvalidPublicKey)},
  };
  for (const Case& c : cases) {
    const auto r = decode_public_key(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(PublicKeyWire, EncodeInvertsDecodeForValidKeys) {
  std::mt19937_64 rng(9);
  for (int i = 0; i < 4; ++i) {
    const auto d = signing_scalar_from_bytes(test::random_bytes(rng, 31));
    ASSERT_TRUE(d.has_value());
    const auto wire = encode_public_key(public_key_from_scalar(*d));
    const auto back = decode_public_key(wire);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(encode_public_key(*back), wire);
  }
  // G itself: x = 1 is written left-padded, big-endian.
  const auto g = encode_public_key(PublicKey{kCurve.g});
  EXPECT_EQ(to_hex(std::span(g).first(32)), std::string(62, '0') + "01");
}

TEST(SigningScalar, AcceptsOnlyOneToQMinusOne) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<U256> d;  // nullopt: InvalidKeyLength { 32, size }
  };
  const std::vector<Case> cases = {
      {"single byte 1", {0x01}, U256::from_u64(1)},
      {"two bytes", {0x01, 0x02}, U256::from_u64(0x0102)},
      {"q − 1", be32(fq_neg(kCurve, U256::from_u64(1))), fq_neg(kCurve, U256::from_u64(1))},
      {"32 zero bytes", std::vector<std::uint8_t>(32, 0), std::nullopt},
      {"empty", {}, std::nullopt},
      {"q", be32(kCurve.q), std::nullopt},
      {"all ones", std::vector<std::uint8_t>(32, 0xFF), std::nullopt},
      {"33 bytes", concat({0}, std::vector<std::uint8_t>(32, 1)), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = signing_scalar_from_bytes(c.bytes);
    if (c.d) {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(r->d, *c.d) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), CryptoError::invalid_key_length(32, c.bytes.size())) << c.name;
    }
  }
}

TEST(GeneratePrivateKey, RedrawsOutOfRangeValuesAndStopsAtTheFirstFailure) {
  const auto valid = hex("1111111111111111111111111111111111111111111111111111111111111111");
  std::vector<std::uint8_t> stream;
  stream = concat(stream, std::vector<std::uint8_t>(32, 0));     // zero: redrawn
  stream = concat(stream, be32(kCurve.q));                       // q: redrawn
  stream = concat(stream, std::vector<std::uint8_t>(32, 0xFF));  // above q: redrawn
  stream = concat(stream, valid);
  ReplayRandomSource replay(stream);
  {
    ScopedRandomSource use(replay);
    const auto d = generate_private_key();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->d, *U256::from_be_bytes(valid));
    EXPECT_EQ(replay.remaining(), 0U);
    // The replayed bytes are used up: the next draw fails, with no second attempt.
    const auto next = generate_private_key();
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error(), CryptoError::of(CryptoError::Kind::RandomSource));
  }
  FailingRandomSource failing;
  {
    ScopedRandomSource use(failing);
    EXPECT_EQ(generate_private_key().error(), CryptoError::of(CryptoError::Kind::RandomSource));
  }
  // Back on the operating system's generator.
  EXPECT_EQ(&current_random_source(), &os_random_source());
  const auto a = generate_private_key();
  const auto b = generate_private_key();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->d, b->d);
}

TEST(RandomSources, OverridesNestAndReplayRefusesShortSupply) {
  ReplayRandomSource outer(std::vector<std::uint8_t>{1, 2, 3});
  FailingRandomSource inner;
  ScopedRandomSource use_outer(outer);
  {
    ScopedRandomSource use_inner(inner);
    std::array<std::uint8_t, 1> one{};
    EXPECT_FALSE(random_bytes(one).has_value());
  }
  std::array<std::uint8_t, 4> four{};
  EXPECT_FALSE(random_bytes(four).has_value());
  EXPECT_EQ(outer.remaining(), 3U);  // a refused request consumes nothing
  std::array<std::uint8_t, 2> two{};
  ASSERT_TRUE(random_bytes(two).has_value());
  EXPECT_EQ(two, (std::array<std::uint8_t, 2>{1, 2}));
  std::vector<std::uint8_t> big(100000);
  EXPECT_TRUE(os_random_source().fill(big).has_value());
}

TEST(PrivateKeyLifetime, ZeroizeClearsEveryLimb) {
  PrivateKey k(U256{{1, 2, 3, 4}});
  zeroize_scalar(k);
  EXPECT_TRUE(k.d.is_zero());
  EXPECT_EQ(public_key_from_scalar(PrivateKey(U256::from_u64(1))).point, kCurve.g);
}

TEST(SignatureWire, SplitsRThenSAndRefusesOtherLengths) {
  std::vector<std::uint8_t> bytes(64);
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const auto sig = signature_from_bytes(bytes);
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->r[0], 0);
  EXPECT_EQ(sig->r[31], 31);
  EXPECT_EQ(sig->s[0], 32);
  EXPECT_EQ(sig->s[31], 63);
  for (std::size_t len : {0, 63, 65}) {
    const auto r = signature_from_bytes(std::vector<std::uint8_t>(len, 1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CryptoError::invalid_signature_length(64, len));
  }
}

TEST(DigestToScalar, ReadsTheDigestBigEndian) {
  const auto message = test::bytes_of("scalar");
  const Digest256 h = streebog256(message);
  const U256 e = digest_to_scalar(message);
  // The first emitted byte is the most significant.
  EXPECT_EQ(e, fq_reduce(kCurve, *U256::from_be_bytes(h)));
  EXPECT_NE(e, fq_reduce(kCurve, *U256::from_le_bytes(h)));
}

TEST(Vko, BothPartiesAgree) {
  std::mt19937_64 rng(10);
  const GostSuite suite;
  for (const std::size_t ukm_len : {1, 8, 16, 32}) {
    const auto d1 = signing_scalar_from_bytes(test::random_bytes(rng, 32));
    const auto d2 = signing_scalar_from_bytes(test::random_bytes(rng, 32));
    ASSERT_TRUE(d1 && d2);
    auto ukm = test::random_bytes(rng, ukm_len);
    ukm[0] |= 1;  // never ≡ 0
    const auto k12 = gost_suite_vko(suite, *d1, public_key_from_scalar(*d2), ukm);
    const auto k21 = vko_gostr3410_2012_256(kCurve, *d2, public_key_from_scalar(*d1), ukm);
    ASSERT_TRUE(k12.has_value() && k21.has_value());
    EXPECT_EQ(*k12, *k21) << "UKM of " << ukm_len << " bytes";
  }
}

TEST(Vko, ReadsTheUkmLittleEndianAndHashesLittleEndianCoordinates) {
  const PrivateKey d(U256::from_u64(3));
  const PublicKey q = public_key_from_scalar(PrivateKey(U256::from_u64(5)));
  // UKM 02 01 is the number 0x0102; the shared point is (0x0102 · 3 · 5)·G.
  const auto kek = vko_gostr3410_2012_256(kCurve, d, q, std::vector<std::uint8_t>{0x02, 0x01});
  ASSERT_TRUE(kek.has_value());
  const CurvePoint k = double_and_add_mul(kCurve, U256::from_u64(0x0102 * 15), kCurve.g);
  const auto x = k.x.to_le_bytes();
  const auto y = k.y.to_le_bytes();
  std::vector<std::uint8_t> xy(x.begin(), x.end());
  xy.insert(xy.end(), y.begin(), y.end());
  EXPECT_EQ(to_hex(*kek), to_hex(streebog256(xy)));
}

TEST(Vko, RefusesBadUkmsAndPeers) {
  const PrivateKey d(U256::from_u64(7));
  const PublicKey peer = public_key_from_scalar(PrivateKey(U256::from_u64(11)));
  const PublicKey off_curve{CurvePoint{U256::from_u64(1), U256::from_u64(2), false}};
  const auto q_le = kCurve.q.to_le_bytes();
  struct Case {
    const char* name;
    PublicKey peer;
    std::vector<std::uint8_t> ukm;
    CryptoError::Kind error;
  };
  const std::vector<Case> cases = {
      {"33-byte UKM", peer, std::vector<std::uint8_t>(33, 1), CryptoError::Kind::InvalidUkm},
      {"empty UKM", peer, {}, CryptoError::Kind::InvalidPublicKey},
      {"zero UKM", peer, std::vector<std::uint8_t>(8, 0), CryptoError::Kind::InvalidPublicKey},
      {"UKM = q", peer, {q_le.begin(), q_le.end()}, CryptoError::Kind::InvalidPublicKey},
      {"peer off the curve", off_curve, {1}, CryptoError::Kind::InvalidPublicKey},
      {"peer O", PublicKey{CurvePoint::at_infinity()}, {1}, CryptoError::Kind::InvalidPublicKey},
      {"peer checked before the UKM", off_curve, std::vector<std::uint8_t>(33, 1), CryptoError::Kind::InvalidPublicKey},
  };
  for (const Case& c : cases) {
    const auto r = vko_gostr3410_2012_256(kCurve, d, c.peer, c.ukm);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), CryptoError::of(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace korvenna::crypto
