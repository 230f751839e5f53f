#include "korvenna/crypto/error.hpp"

namespace korvenna::crypto {

std::string CryptoError::display() const {
  const auto lengths = [this](const char* what) {
    return std::string(what) + ": ожидалось " + std::to_string(expected) + ", получено " + std::to_string(got);
  };
  switch (kind) {
    case Kind::InvalidKeyLength:
      return lengths("неверная длина ключа");
    case Kind::InvalidBlockLength:
      return lengths("неверная длина блока");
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
      return lengths("неверная длина подписи");
  }
  return "неизвестная ошибка криптографии";
}

std::string CryptoError::debug() const {
  const auto with_lengths = [this](const char* name) {
    return std::string(name) + " { expected: " + std::to_string(expected) + ", got: " + std::to_string(got) + " }";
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
