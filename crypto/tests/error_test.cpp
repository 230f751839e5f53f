#include "korvenna/crypto/error.hpp"

#include <gtest/gtest.h>

namespace korvenna::crypto {
namespace {

using Kind = CryptoError::Kind;

struct ErrorCase {
  CryptoError error;
  int number;
  const char* display;
  const char* debug;
};

TEST(CryptoErrorTest, EveryVariantHasItsNumberDisplayAndDebugText) {
  const ErrorCase cases[] = {
      {CryptoError::invalid_key_length(32, 31), 0, "неверная длина ключа: ожидалось 32, получено 31",
       "InvalidKeyLength { expected: 32, got: 31 }"},
      {CryptoError::invalid_block_length(16, 15), 1, "неверная длина блока: ожидалось 16, получено 15",
       "InvalidBlockLength { expected: 16, got: 15 }"},
      {CryptoError::of(Kind::CtrCounterOverflow), 2, "переполнение счётчика CTR: данные длиннее допустимого",
       "CtrCounterOverflow"},
      {CryptoError::of(Kind::RandomSource), 3, "источник энтропии ОС недоступен", "RandomSource"},
      {CryptoError::of(Kind::MalformedPasswordHash), 4, "повреждённое представление хэша пароля",
       "MalformedPasswordHash"},
      {CryptoError::of(Kind::InvalidPublicKey), 5, "невалидный открытый ключ: точка не на кривой или неверного порядка",
       "InvalidPublicKey"},
      {CryptoError::of(Kind::InvalidUkm), 6, "недопустимая затравка ключа (UKM)", "InvalidUkm"},
      {CryptoError::invalid_signature_length(64, 0), 7, "неверная длина подписи: ожидалось 64, получено 0",
       "InvalidSignatureLength { expected: 64, got: 0 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(static_cast<int>(c.error.kind), c.number);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(CryptoErrorTest, LengthsAreSubstitutedExpectedThenGot) {
  // Swapping the two would still read plausibly; pin the order with distinct large numbers.
  EXPECT_EQ(CryptoError::invalid_key_length(64, 65).display(), "неверная длина ключа: ожидалось 64, получено 65");
  EXPECT_EQ(CryptoError::invalid_signature_length(64, 1000000).debug(),
            "InvalidSignatureLength { expected: 64, got: 1000000 }");
}

}  // namespace
}  // namespace korvenna::crypto
