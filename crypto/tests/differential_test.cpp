// Our primitives against independent implementations on random inputs.
#include <gtest/gtest.h>

#include "korvenna/crypto/keys.hpp"
#include "korvenna/crypto/kuznyechik.hpp"
#include "korvenna/crypto/sign.hpp"
#include "korvenna/crypto/streebog.hpp"
#include "korvenna/crypto/suite.hpp"
#include "korvenna/crypto/vko.hpp"
#include "on_each_path.hpp"
#include "reference.hpp"
#include "test_util.hpp"

namespace korvenna::crypto {
namespace {

using reference::Mpi;
using test::to_hex;

KORVENNA_ON_EACH_PATH(DifferentialPaths);

TEST_P(DifferentialPaths, StreebogMatchesLibgcrypt) {
  std::mt19937_64 rng(11);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 260; ++n) lengths.push_back(n);
  for (std::size_t n : {1000, 4096, 65537, 1 << 20}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    const auto m = test::random_bytes(rng, n);
    ASSERT_EQ(to_hex(streebog256(m)), to_hex(reference::stribog256(m))) << "length " << n;
  }
}

TEST_P(DifferentialPaths, StreebogStreamingMatchesLibgcrypt) {
  std::mt19937_64 rng(12);
  for (int round = 0; round < 50; ++round) {
    const auto m = test::random_bytes(rng, rng() % 3000);
    Streebog h;
    for (std::size_t pos = 0; pos < m.size();) {
      const std::size_t piece = std::min<std::size_t>(rng() % 150, m.size() - pos);
      h.update(std::span(m).subspan(pos, piece));
      pos += piece;
    }
    const auto full = h.finalize();
    ASSERT_EQ(to_hex(std::span(full).last(32)), to_hex(reference::stribog256(m)));
  }
}

TEST_P(DifferentialPaths, HmacAndKdfMatchLibgcrypt) {
  std::mt19937_64 rng(13);
  for (int round = 0; round < 200; ++round) {
    const auto key = test::random_bytes(rng, 1 + rng() % 130);  // short, 64, and hashed keys
    const auto message = test::random_bytes(rng, rng() % 300);
    ASSERT_EQ(to_hex(hmac_gostr3411_2012_256(key, message)), to_hex(reference::hmac_stribog256(key, message)))
        << "key " << key.size() << " message " << message.size();
  }
  const auto key = test::random_bytes(rng, 32);
  const auto label = test::random_bytes(rng, 9);
  const auto seed = test::random_bytes(rng, 16);
  // 0x01 ‖ label ‖ 0x00 ‖ seed ‖ 0x01 ‖ 0x00
  std::vector<std::uint8_t> framed(label.size() + seed.size() + 4, 0);
  framed[0] = 0x01;
  std::copy(label.begin(), label.end(), framed.begin() + 1);
  std::copy(seed.begin(), seed.end(), framed.begin() + 2 + static_cast<long>(label.size()));
  framed[framed.size() - 2] = 0x01;
  EXPECT_EQ(to_hex(gost_suite_kdf(GostSuite{}, key, label, seed)), to_hex(reference::hmac_stribog256(key, framed)));
}

TEST_P(DifferentialPaths, CtrMatchesTheGostProvider) {
  reference::ProviderCtr provider;
  std::mt19937_64 rng(14);
  std::vector<std::size_t> lengths = {0, 1, 15, 16, 17, 31, 32, 33, 127, 128, 129, 1000, 65536, 1 << 20};
  for (int i = 0; i < 40; ++i) lengths.push_back(rng() % 5000);
  for (std::size_t n : lengths) {
    const auto key = test::random_bytes(rng, 32);
    const auto nonce = test::random_bytes(rng, 8);
    const std::span<const std::uint8_t, 8> nonce8(nonce.data(), 8);
    const auto data = test::random_bytes(rng, n);
    const auto ours = gost_suite_ctr(GostSuite{}, key, nonce8, data);
    ASSERT_TRUE(ours.has_value());
    ASSERT_EQ(*ours, provider.xor_bytes(key, nonce8, data)) << "length " << n;
  }
}

U256 random_scalar(std::mt19937_64& rng, const CurveParams& c) {
  for (;;) {
    const U256 k{{rng(), rng(), rng(), rng()}};
    if (!k.is_zero() && k < c.q) return k;
  }
}

Mpi mpi_of(const U256& v) {
  return Mpi::from_be(v.to_be_bytes());
}

TEST(Differential, PublicKeysMatchLibgcryptPointMultiplication) {
  const reference::Curve ref;
  const CurveParams c = curve_params();
  EXPECT_EQ(to_hex(ref.q().be32()), to_hex(c.q.to_be_bytes()));
  std::mt19937_64 rng(15);
  for (int round = 0; round < 20; ++round) {
    U256 k = random_scalar(rng, c);
    if (round < 3) k = U256::from_u64(static_cast<std::uint64_t>(round + 1));
    const PublicKey ours = public_key_from_scalar(PrivateKey(k));
    const auto [x, y] = ref.mul(mpi_of(k));
    ASSERT_EQ(to_hex(ours.point.x.to_be_bytes()), to_hex(x)) << round;
    ASSERT_EQ(to_hex(ours.point.y.to_be_bytes()), to_hex(y)) << round;
  }
}

TEST(Differential, VkoMatchesLibgcrypt) {
  const reference::Curve ref;
  const CurveParams c = curve_params();
  std::mt19937_64 rng(16);
  for (int round = 0; round < 10; ++round) {
    const PrivateKey d(random_scalar(rng, c));
    const PublicKey peer = public_key_from_scalar(PrivateKey(random_scalar(rng, c)));
    const auto ukm = test::random_bytes(rng, 1 + rng() % 32);
    const auto ours = gost_suite_vko(GostSuite{}, d, peer, ukm);
    ASSERT_TRUE(ours.has_value());

    // u (little-endian) · d, then that multiple of the peer's point, hashed as x ‖ y little-endian.
    const Mpi u = Mpi::from_be(test::reversed(ukm));
    Mpi k;
    gcry_mpi_mulm(k.get(), u.get(), mpi_of(d.d).get(), ref.q().get());
    const auto [x, y] = ref.mul(k, peer.point.x.to_be_bytes(), peer.point.y.to_be_bytes());
    std::vector<std::uint8_t> xy(x.rbegin(), x.rend());
    xy.insert(xy.end(), y.rbegin(), y.rend());
    ASSERT_EQ(to_hex(*ours), to_hex(reference::stribog256(xy))) << round;
  }
}

// e as the server computes it (digest read big-endian), and as the standard does (little-endian).
Mpi e_big_endian(std::span<const std::uint8_t> message) {
  return Mpi::from_be(reference::stribog256(message));
}
Mpi e_little_endian(std::span<const std::uint8_t> message) {
  const auto h = reference::stribog256(message);
  return Mpi::from_be(std::vector<std::uint8_t>(h.rbegin(), h.rend()));
}

class SignatureTest : public ::testing::Test {
 protected:
  const reference::Curve ref;
  const CurveParams c = curve_params();
  std::mt19937_64 rng{17};

  struct Signed {
    PublicKey key;
    std::vector<std::uint8_t> message;
    std::array<std::uint8_t, 64> big_endian_e;
    std::array<std::uint8_t, 64> little_endian_e;
  };

  Signed make() {
    const U256 d = random_scalar(rng, c);
    const U256 k = random_scalar(rng, c);
    Signed s;
    s.key = public_key_from_scalar(PrivateKey(d));
    s.message = test::random_bytes(rng, 1 + rng() % 500);
    s.big_endian_e = ref.sign(mpi_of(d), e_big_endian(s.message), mpi_of(k));
    s.little_endian_e = ref.sign(mpi_of(d), e_little_endian(s.message), mpi_of(k));
    return s;
  }

  bool verifies(const PublicKey& key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> sig) {
    const auto parsed = signature_from_bytes(sig);
    return parsed && gost_suite_verify(GostSuite{}, key, message, *parsed);
  }
};

TEST_F(SignatureTest, AcceptsTheServersBigEndianDigestOnly) {
  for (int round = 0; round < 10; ++round) {
    const Signed s = make();
    EXPECT_TRUE(verifies(s.key, s.message, s.big_endian_e)) << round;
    EXPECT_FALSE(verifies(s.key, s.message, s.little_endian_e)) << round;
  }
}

TEST_F(SignatureTest, RejectsEveryTamperedPart) {
  const Signed s = make();
  const Signed other = make();
  const auto q = c.q.to_be_bytes();
  auto with_r = [&](std::array<std::uint8_t, 32> r) {
    auto sig = s.big_endian_e;
    std::copy(r.begin(), r.end(), sig.begin());
    return sig;
  };
  auto with_s = [&](std::array<std::uint8_t, 32> v) {
    auto sig = s.big_endian_e;
    std::copy(v.begin(), v.end(), sig.begin() + 32);
    return sig;
  };
  U256 p_plus_1 = c.p;
  p_plus_1.limbs[0] += 1;
  auto changed_message = s.message;
  changed_message[0] ^= 1;
  auto flipped = s.big_endian_e;
  flipped[40] ^= 0x10;
  struct Case {
    const char* name;
    PublicKey key;
    std::vector<std::uint8_t> message;
    std::array<std::uint8_t, 64> sig;
  };
  const std::vector<Case> cases = {
      {"r = 0", s.key, s.message, with_r({})},
      {"r = q", s.key, s.message, with_r(q)},
      {"s = 0", s.key, s.message, with_s({})},
      {"s = q", s.key, s.message, with_s(q)},
      {"all ones", s.key, s.message,
       [] {
         std::array<std::uint8_t, 64> a;
         a.fill(0xFF);
         return a;
       }()},
      {"changed message", s.key, changed_message, s.big_endian_e},
      {"flipped bit of s", s.key, s.message, flipped},
      {"another key", other.key, s.message, s.big_endian_e},
      {"not a curve point", PublicKey{CurvePoint{U256::from_u64(1), U256::from_u64(1), false}}, s.message,
       s.big_endian_e},
      {"point at infinity", PublicKey{CurvePoint::at_infinity()}, s.message, s.big_endian_e},
      {"unreduced x = p + 1", PublicKey{CurvePoint{p_plus_1, c.g.y, false}}, s.message, s.big_endian_e},
  };
  for (const Case& k : cases) EXPECT_FALSE(verifies(k.key, k.message, k.sig)) << k.name;
  EXPECT_TRUE(verifies(s.key, s.message, s.big_endian_e));
}

TEST_F(SignatureTest, SuiteAndDigestAgreeWithTheReferenceScalar) {
  const Signed s = make();
  Mpi e_ref;
  gcry_mpi_mod(e_ref.get(), e_big_endian(s.message).get(), ref.q().get());
  EXPECT_EQ(to_hex(digest_to_scalar(s.message).to_be_bytes()), to_hex(e_ref.be32()));
}

}  // namespace
}  // namespace korvenna::crypto
