// CryptoError: the one error type of the GOST cryptography.
//
// Every fallible crypto operation returns std::expected<T, CryptoError>. The variant order is
// part of the contract (callers and logs may rely on the numbers 0..7), and display() gives the
// fixed Russian text the user sees, while debug() gives the developer's form:
//
//   auto e = CryptoError::invalid_key_length(32, 31);
//   e.display();  // "неверная длина ключа: ожидалось 32, получено 31"
//   e.debug();    // "InvalidKeyLength { expected: 32, got: 31 }"
//
// Only the three length variants carry data; for the others expected and got stay zero and are
// not shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvenna::crypto {

struct [[nodiscard]] CryptoError {
  enum class Kind : std::uint8_t {
    InvalidKeyLength = 0,
    InvalidBlockLength = 1,
    CtrCounterOverflow = 2,
    RandomSource = 3,
    MalformedPasswordHash = 4,  // carried for completeness: nothing produces it
    InvalidPublicKey = 5,
    InvalidUkm = 6,
    InvalidSignatureLength = 7,
  };

  Kind kind;
  std::size_t expected = 0;
  std::size_t got = 0;

  static constexpr CryptoError invalid_key_length(std::size_t expected, std::size_t got) {
    return {Kind::InvalidKeyLength, expected, got};
  }
  static constexpr CryptoError invalid_block_length(std::size_t expected, std::size_t got) {
    return {Kind::InvalidBlockLength, expected, got};
  }
  static constexpr CryptoError invalid_signature_length(std::size_t expected, std::size_t got) {
    return {Kind::InvalidSignatureLength, expected, got};
  }
  static constexpr CryptoError of(Kind kind) { return {kind, 0, 0}; }

  // The user-facing Russian text.
  [[nodiscard]] std::string display() const;
  // The variant name, with { expected: N, got: M } for the length variants.
  [[nodiscard]] std::string debug() const;

  friend constexpr bool operator==(const CryptoError&, const CryptoError&) = default;
};

}  // namespace korvenna::crypto
