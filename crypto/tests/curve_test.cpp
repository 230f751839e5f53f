#include "korvenna/crypto/curve.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace korvenna::crypto {
namespace {

U256 num(std::string_view h) {
  return *U256::from_be_bytes(test::hex(h));
}

U256 random_scalar(std::mt19937_64& rng) {
  return U256{{rng(), rng(), rng(), rng()}};
}

class CurveTest : public ::testing::Test {
 protected:
  const CurveParams c = curve_params();
  CurvePoint neg(const CurvePoint& p) const { return {p.x, fp_sub(c, U256{}, p.y), p.infinity}; }
};

TEST_F(CurveTest, ParametersAreThoseOfParamSetB) {
  EXPECT_EQ(c.p, num("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD97"));
  EXPECT_EQ(fp_add(c, c.a, U256::from_u64(3)), U256{});  // a = p − 3
  EXPECT_EQ(c.b, U256::from_u64(0xA6));
  EXPECT_EQ(c.q, num("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893"));
  EXPECT_EQ(c.cofactor, U256::from_u64(1));
  EXPECT_EQ(c.g.x, U256::from_u64(1));
  EXPECT_FALSE(c.g.infinity);
  EXPECT_EQ(c.bits, 256U);
  EXPECT_TRUE(is_valid_point(c, c.g));
}

TEST(ParseHexConstant, ReadsBigEndianDigitPairsIgnoringWhiteSpace) {
  struct Case {
    std::string_view text;
    U256 value;
  };
  const std::vector<Case> cases = {
      {"A6", U256::from_u64(0xA6)},
      {"a6", U256::from_u64(0xA6)},
      {" 01 02\n", U256::from_u64(0x0102)},
      {"", U256{}},
      {"0000000000000000000000000000000000000000000000000000000000000000000001", U256::from_u64(1)},
      {"8000000000000000000000000000000000000000000000000000000000000001", U256{{1, 0, 0, 0x8000000000000000ULL}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex_constant(c.text), c.value) << c.text;
}

TEST(ParseHexConstantDeathTest, MalformedTextsStopTheProcessWithTheirMessage) {
  struct Case {
    std::string_view text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"ABC", "hex-константа кривой должна иметь чётное число цифр"},
      {"0G", "hex-константа кривой содержит недопустимый символ"},
      {"010000000000000000000000000000000000000000000000000000000000000000",
       "hex-константа кривой не помещается в заданную разрядность"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH((void)parse_hex_constant(c.text), c.message) << c.text;
  }
}

TEST_F(CurveTest, InvertingZeroModuloPStopsTheProcess) {
  EXPECT_DEATH((void)fp_inv(c, U256{}), "инверсия по модулю p не существует");
  EXPECT_DEATH((void)fp_inv(c, c.p), "инверсия по модулю p не существует");
}

TEST_F(CurveTest, FieldArithmeticWrapsAtP) {
  const U256 pm1 = fp_sub(c, U256{}, U256::from_u64(1));
  struct Case {
    const char* name;
    U256 got, want;
  };
  const std::vector<Case> cases = {
      {"(p−1)+1", fp_add(c, pm1, U256::from_u64(1)), U256{}},
      {"(p−1)+(p−1)", fp_add(c, pm1, pm1), fp_sub(c, pm1, U256::from_u64(1))},
      {"0−1", fp_sub(c, U256{}, U256::from_u64(1)),
       num("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD96")},
      {"p−0 reduces p first", fp_sub(c, c.p, U256{}), U256{}},
      {"(p−1)²", fp_mul(c, pm1, pm1), U256::from_u64(1)},
      {"2·inv(2)", fp_mul(c, U256::from_u64(2), fp_inv(c, U256::from_u64(2))), U256::from_u64(1)},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.name;
}

TEST_F(CurveTest, ScalarArithmeticModuloQ) {
  const U256 qm1 = fq_neg(c, U256::from_u64(1));
  EXPECT_EQ(qm1, num("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B892"));
  EXPECT_EQ(fq_neg(c, U256{}), U256{});
  EXPECT_EQ(fq_neg(c, c.q), U256{});
  EXPECT_EQ(fq_reduce(c, c.q), U256{});
  EXPECT_EQ(fq_reduce(c, U256{{~0ULL, ~0ULL, ~0ULL, ~0ULL}}),
            num("00000000000000000000000000000000939EEF8F66A52EFFBA7BE4F6489E476C"));
  EXPECT_EQ(fq_add(c, qm1, U256::from_u64(2)), U256::from_u64(1));
  EXPECT_EQ(fq_mul(c, qm1, qm1), U256::from_u64(1));
  EXPECT_FALSE(fq_inv(c, U256{}).has_value());
  EXPECT_FALSE(fq_inv(c, c.q).has_value());
  std::mt19937_64 rng(7);
  for (int i = 0; i < 50; ++i) {
    const U256 x = random_scalar(rng);
    const auto inv = fq_inv(c, x);
    if (fq_reduce(c, x).is_zero()) continue;
    ASSERT_TRUE(inv.has_value());
    EXPECT_EQ(fq_mul(c, x, *inv), U256::from_u64(1));
  }
}

TEST_F(CurveTest, GroupLawEdgeCases) {
  const CurvePoint o = CurvePoint::at_infinity();
  const CurvePoint g2 = point_double(c, c.g);
  EXPECT_EQ(point_add(c, c.g, neg(c.g)), o);
  EXPECT_EQ(point_add(c, g2, neg(g2)), o);
  EXPECT_EQ(point_add(c, c.g, c.g), g2);
  EXPECT_EQ(point_add(c, o, o), o);
  EXPECT_EQ(point_add(c, o, c.g), c.g);
  EXPECT_EQ(point_add(c, c.g, o), c.g);
  EXPECT_EQ(point_double(c, o), o);
  // No point of this curve has y = 0 (its order q is odd), so take an off-curve point: doubling
  // must still give O before dividing by 2·y.
  EXPECT_EQ(point_double(c, CurvePoint{U256::from_u64(5), U256{}, false}), o);
  // Commutative and associative on a few multiples.
  const CurvePoint g3 = point_add(c, g2, c.g);
  EXPECT_EQ(point_add(c, c.g, g2), g3);
  EXPECT_EQ(point_add(c, point_add(c, c.g, g2), g3), point_add(c, c.g, point_add(c, g2, g3)));
  EXPECT_TRUE(is_valid_point(c, g3));
}

TEST_F(CurveTest, ScalarMultiplicationEdgeCases) {
  const U256 qm1 = fq_neg(c, U256::from_u64(1));
  struct Case {
    const char* name;
    U256 k;
    CurvePoint want;
  };
  const std::vector<Case> cases = {
      {"0·G", U256{}, CurvePoint::at_infinity()},       {"1·G", U256::from_u64(1), c.g},
      {"2·G", U256::from_u64(2), point_double(c, c.g)}, {"(q−1)·G", qm1, neg(c.g)},
      {"q·G", c.q, CurvePoint::at_infinity()},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ladder_mul(c, k.k, c.g), k.want) << "ladder " << k.name;
    EXPECT_EQ(double_and_add_mul(c, k.k, c.g), k.want) << "double-and-add " << k.name;
  }
  EXPECT_EQ(ladder_mul(c, U256::from_u64(5), CurvePoint::at_infinity()), CurvePoint::at_infinity());
  EXPECT_EQ(double_and_add_mul(c, U256::from_u64(5), CurvePoint::at_infinity()), CurvePoint::at_infinity());
}

TEST_F(CurveTest, LadderAndDoubleAndAddAgree) {
  std::mt19937_64 rng(8);
  const CurvePoint p = double_and_add_mul(c, U256::from_u64(123456789), c.g);
  for (int i = 0; i < 12; ++i) {
    U256 k = random_scalar(rng);
    if (i % 3 == 0) k.limbs[3] = 0;  // short scalars too: the ladder still runs 256 steps
    if (i % 4 == 0) k.limbs[0] = 0;
    EXPECT_EQ(ladder_mul(c, k, p), double_and_add_mul(c, k, p)) << i;
  }
}

TEST_F(CurveTest, PointValidation) {
  const CurvePoint g2 = point_double(c, c.g);
  // x = p + 1 ≡ 1 = G.x: the same residue as G, but not reduced, so it must be refused.
  CurvePoint x_plus_p = c.g;
  x_plus_p.x = c.p;
  x_plus_p.x.limbs[0] += 1;
  struct Case {
    const char* name;
    CurvePoint point;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"G", c.g, true},
      {"2G", g2, true},
      {"O", CurvePoint::at_infinity(), false},
      {"x = p", CurvePoint{c.p, c.g.y, false}, false},
      {"x = p + 1 (≡ G.x)", x_plus_p, false},
      {"y = p", CurvePoint{c.g.x, c.p, false}, false},
      {"off the curve", CurvePoint{c.g.x, fp_add(c, c.g.y, U256::from_u64(1)), false}, false},
      {"(0, 0)", CurvePoint{U256{}, U256{}, false}, false},
  };
  for (const Case& k : cases) EXPECT_EQ(is_valid_point(c, k.point), k.valid) << k.name;
}

TEST(CtEqLimbs, ComparesSequencesOfDifferentLengths) {
  struct Case {
    std::vector<std::uint64_t> x, y;
    bool equal;
  };
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{1, 2}, {1, 2}, true},
      {{1, 2}, {1, 3}, false},
      {{1, 2, 0, 0}, {1, 2}, true},
      {{1, 2}, {1, 2, 0, 1}, false},
      {{0, 0, 0, 5}, {0, 0, 0, 4}, false},
      {{}, {0, 0}, true},
      {{}, {0, 7}, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ct_eq_limbs(k.x, k.y), k.equal);
    EXPECT_EQ(ct_eq_limbs(k.y, k.x), k.equal);
  }
}

TEST(U256Bytes, RoundTripsAndRejectsWideValues) {
  const auto be = test::hex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
  const U256 v = *U256::from_be_bytes(be);
  EXPECT_EQ(test::to_hex(v.to_be_bytes()), test::to_hex(be));
  EXPECT_EQ(test::to_hex(v.to_le_bytes()), test::to_hex(test::reversed(be)));
  EXPECT_EQ(v.limbs[0], 0x191a1b1c1d1e1f20ULL);
  EXPECT_EQ(v.bit_length(), 249U);
  EXPECT_EQ(U256{}.bit_length(), 0U);
  EXPECT_EQ(U256::from_u64(1).bit_length(), 1U);
  std::vector<std::uint8_t> wide(33, 0);
  EXPECT_TRUE(U256::from_be_bytes(wide).has_value());
  wide[0] = 1;
  EXPECT_FALSE(U256::from_be_bytes(wide).has_value());
  EXPECT_LT(U256::from_u64(5), (U256{{0, 0, 0, 1}}));
  EXPECT_GT((U256{{0, 1, 0, 0}}), (U256{{~0ULL, 0, 0, 0}}));
}

}  // namespace
}  // namespace korvenna::crypto
