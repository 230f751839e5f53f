#include "korvenna/crypto/error.hpp"

#include <format>

namespace korvenna::crypto {

std::string CryptoError::display() const {
  switch (kind) {
    case Kind::InvalidKeyLength:
      return std::format("неверная длина ключа: ожидалось {}, получено {}", expected, got);
    case Kind::InvalidBlockLength:
      return std::format("неверная длина блока: ожидалось {}, получено {}", expected, got);
    case Kind::CtrCounterOverflow:
      return "переполнение счётчика CTR: данные длиннее допустимого";
    case Kind::RandomSource:
      return "источник энтропии ОС недоступен";
    case Kind::MalformedPasswordHash:
      return "повреждённое представление хэша пароля";
    case Kind::InvalidPublicKey:
      return "невалидный открытый ключ: точка не на кривой или неверного порядка";
    case Kind::InvalidUkm:
      return "недопустимая затравка ключа (UKM)";
    case Kind::InvalidSignatureLength:
      return std::format("неверная длина подписи: ожидалось {}, получено {}", expected, got);
  }
  return "неизвестная ошибка криптографии";
}

std::string CryptoError::debug() const {
  const auto with_lengths = [this](const char* name) {
    return std::format("{} {{ expected: {}, got: {} }}", name, expected, got);
  };
  switch (kind) {
    case Kind::InvalidKeyLength:
      return with_lengths("InvalidKeyLength");
    case Kind::InvalidBlockLength:
      return with_lengths("InvalidBlockLength");
    case Kind::CtrCounterOverflow:
      return "CtrCounterOverflow";
    case Kind::RandomSource:
      return "RandomSource";
    case Kind::MalformedPasswordHash:
      return "MalformedPasswordHash";
    case Kind::InvalidPublicKey:
      return "InvalidPublicKey";
    case Kind::InvalidUkm:
      return "InvalidUkm";
    case Kind::InvalidSignatureLength:
      return with_lengths("InvalidSignatureLength");
  }
  return "Unknown";
}

}  // namespace korvenna::crypto
