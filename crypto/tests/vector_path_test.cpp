// The vector path against the table path, which is its oracle, on random inputs of every length
// where the two could part: block and batch boundaries, the output chunks, and counters whose
// increments carry within a batch.
#include <gtest/gtest.h>

#include "gost_tables.hpp"
#include "korvenna/crypto/kuznyechik.hpp"
#include "korvenna/crypto/streebog.hpp"
#include "on_each_path.hpp"
#include "test_util.hpp"

namespace korvenna::crypto {
namespace {

using detail::GostPath;
using test::on_path;
using test::to_hex;

class VectorPath : public testing::Test {
 protected:
  void SetUp() override {
    if (!detail::vector_path_supported()) GTEST_SKIP() << "this processor lacks AVX-512 BW, VBMI or GFNI";
  }
};

// Every length up to a little over three blocks, then both sides of each multiple of 64 up to
// 40 blocks, then messages of many blocks.
std::vector<std::size_t> hash_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t k = 4; k <= 40; ++k) {
    for (std::size_t n : {64 * k - 1, 64 * k, 64 * k + 1}) lengths.push_back(n);
  }
  for (std::size_t n : {std::size_t{4096 + 7}, std::size_t{65536 + 63}, std::size_t{1} << 20}) lengths.push_back(n);
  return lengths;
}

std::array<std::uint8_t, 64> full_state(StreebogVariant variant, std::span<const std::uint8_t> m) {
  Streebog h(variant);
  h.update(m);
  return h.finalize();
}

TEST_F(VectorPath, StreebogEqualsTheTablePath) {
  std::mt19937_64 rng(21);
  for (std::size_t n : hash_lengths()) {
    const auto m = test::random_bytes(rng, n);
    for (StreebogVariant variant : {StreebogVariant::Bits256, StreebogVariant::Bits512}) {
      const auto scalar = on_path(GostPath::Scalar, [&] { return full_state(variant, m); });
      const auto vector = on_path(GostPath::Vector, [&] { return full_state(variant, m); });
      ASSERT_EQ(to_hex(vector), to_hex(scalar))
          << "length " << n << (variant == StreebogVariant::Bits512 ? "/512" : "");
    }
  }
}

TEST_F(VectorPath, StreebogStreamedEqualsTheTablePathInOneUpdate) {
  std::mt19937_64 rng(22);
  for (int round = 0; round < 40; ++round) {
    const auto m = test::random_bytes(rng, rng() % 5000);
    const auto scalar = on_path(GostPath::Scalar, [&] { return streebog256(m); });
    const auto vector = on_path(GostPath::Vector, [&] {
      Streebog h;
      for (std::size_t pos = 0; pos < m.size();) {
        const std::size_t piece = std::min<std::size_t>(rng() % 300, m.size() - pos);
        h.update(std::span(m).subspan(pos, piece));
        pos += piece;
      }
      return h.finalize();
    });
    ASSERT_EQ(to_hex(std::span(vector).last(32)), to_hex(scalar)) << "length " << m.size();
  }
}

TEST_F(VectorPath, HmacEqualsTheTablePath) {
  std::mt19937_64 rng(23);
  for (int round = 0; round < 100; ++round) {
    const auto key = test::random_bytes(rng, rng() % 140);
    const auto message = test::random_bytes(rng, rng() % 400);
    const auto scalar = on_path(GostPath::Scalar, [&] { return hmac_gostr3411_2012_256(key, message); });
    const auto vector = on_path(GostPath::Vector, [&] { return hmac_gostr3411_2012_256(key, message); });
    ASSERT_EQ(to_hex(vector), to_hex(scalar)) << "key " << key.size() << " message " << message.size();
  }
}

// Every length up to a little over four batches of the vector path, then both sides of each
// 16-byte and batch multiple further on, of the 8 KiB output chunk, and one long message.
std::vector<std::size_t> ctr_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 4200; ++n) lengths.push_back(n);
  for (std::size_t k = 5; k <= 12; ++k) {
    for (std::size_t d : {0, 1, 15, 16, 17}) {
      lengths.push_back(1024 * k - d);
      lengths.push_back(1024 * k + d);
    }
  }
  for (std::size_t k = 1; k <= 3; ++k) {
    for (std::size_t d : {1, 16, 1024}) {
      lengths.push_back(8192 * k - d);
      lengths.push_back(8192 * k + d);
    }
  }
  lengths.push_back((std::size_t{1} << 20) + 5);
  return lengths;
}

TEST_F(VectorPath, CtrEqualsTheTablePathAtEveryLength) {
  std::mt19937_64 rng(24);
  const auto key = test::random_bytes(rng, 32);
  const auto schedule = kuznyechik_expand_key(key);
  ASSERT_TRUE(schedule.has_value());
  const auto nonce = test::random_bytes(rng, 8);
  const std::span<const std::uint8_t, 8> nonce8(nonce.data(), 8);
  const auto data = test::random_bytes(rng, (std::size_t{1} << 20) + 5);
  for (std::size_t n : ctr_lengths()) {
    // Most lengths from counter 0; every seventh from a counter whose low byte wraps mid-batch.
    const std::uint64_t first = n % 7 == 0 ? 0x1234'5678'9abc'def0 : 0;
    const auto in = std::span(data).first(n);
    const auto scalar = on_path(GostPath::Scalar, [&] { return detail::ctr_xor_from(*schedule, nonce8, first, in); });
    const auto vector = on_path(GostPath::Vector, [&] { return detail::ctr_xor_from(*schedule, nonce8, first, in); });
    ASSERT_TRUE(scalar.has_value() && vector.has_value()) << "length " << n;
    ASSERT_EQ(*vector, *scalar) << "length " << n << " from counter " << first;
  }
}

TEST_F(VectorPath, CtrEqualsTheTablePathWhereTheCounterCarries) {
  std::mt19937_64 rng(25);
  const std::uint64_t max = ~std::uint64_t{0};
  struct Case {
    const char* name;
    std::uint64_t first;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {"counter 0", 0, 3000},
      {"low byte wraps in the first batch", 0xC8, 3000},
      {"low byte wraps at the batch's last block", 0xC1, 1024},
      {"carry through the upper bytes", 0x0000'00FF'FFFF'FFF0, 5000},
      {"carry into the top byte", 0x00FF'FFFF'FFFF'FF20, 9000},
      {"a random counter", rng(), 7777},
      {"ending at the last usable counter", max - 1 - 200, 201 * 16},
      {"ending at the last usable counter, partial block", max - 1 - 200, 201 * 16 - 5},
      {"the last usable counter alone", max - 1, 16},
  };
  for (const Case& c : cases) {
    const auto key = test::random_bytes(rng, 32);
    const auto schedule = kuznyechik_expand_key(key);
    ASSERT_TRUE(schedule.has_value());
    const auto nonce = test::random_bytes(rng, 8);
    const std::span<const std::uint8_t, 8> nonce8(nonce.data(), 8);
    const auto data = test::random_bytes(rng, c.bytes);
    const auto scalar =
        on_path(GostPath::Scalar, [&] { return detail::ctr_xor_from(*schedule, nonce8, c.first, data); });
    const auto vector =
        on_path(GostPath::Vector, [&] { return detail::ctr_xor_from(*schedule, nonce8, c.first, data); });
    ASSERT_TRUE(scalar.has_value() && vector.has_value()) << c.name;
    ASSERT_EQ(*vector, *scalar) << c.name;
  }
}

TEST(GostPath, VectorIsRefusedOnlyWhereUnsupportedAndScalarAlways) {
  const test::ForcedPath scalar(GostPath::Scalar);
  EXPECT_TRUE(scalar.active());
  EXPECT_EQ(detail::gost_path(), GostPath::Scalar);
  const test::ForcedPath vector(GostPath::Vector);
  EXPECT_EQ(vector.active(), detail::vector_path_supported());
  EXPECT_EQ(detail::gost_path(), vector.active() ? GostPath::Vector : GostPath::Scalar);
}

}  // namespace
}  // namespace korvenna::crypto
