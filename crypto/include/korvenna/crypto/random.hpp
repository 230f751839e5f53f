// The source of random bytes: private keys here, nonces and handshake values in the transport.
//
// Everything that needs randomness calls random_bytes(), which asks the current RandomSource. By
// default that is the operating system's generator (getrandom(2)); a test, or a tool that must
// replay a recorded handshake byte for byte, installs its own source for a scope:
//
//   ReplayRandomSource recorded(bytes);          // hands out these bytes, then fails
//   {
//     ScopedRandomSource use(recorded);
//     auto key = generate_private_key();         // draws from `recorded`
//   }                                            // the previous source is back
//
// A source either fills the whole request or fails with CryptoError::RandomSource; there is no
// partial success. Callers do not retry: a failed draw fails the operation that asked for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "korvenna/crypto/error.hpp"

namespace korvenna::crypto {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all of `out`, or fails with CryptoError::RandomSource (then `out` holds no secret).
  [[nodiscard]] virtual std::expected<void, CryptoError> fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's generator. getrandom(2) blocks until the kernel pool is initialised,
// is retried when a signal interrupts it and continued after a short read; any other failure
// is reported.
class OsRandomSource final : public RandomSource {
 public:
  [[nodiscard]] std::expected<void, CryptoError> fill(std::span<std::uint8_t> out) override;
};

// Hands out a fixed byte string in order and fails once it is used up; a request that needs more
// bytes than remain fails and consumes nothing. Not safe for use by several threads at once.
class ReplayRandomSource final : public RandomSource {
 public:
  explicit ReplayRandomSource(std::vector<std::uint8_t> bytes);
  ~ReplayRandomSource() override;
  [[nodiscard]] std::expected<void, CryptoError> fill(std::span<std::uint8_t> out) override;
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - position_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Always fails: the way to test what a caller does when the generator is unavailable.
class FailingRandomSource final : public RandomSource {
 public:
  [[nodiscard]] std::expected<void, CryptoError> fill(std::span<std::uint8_t> out) override;
};

// The process-wide default (an OsRandomSource).
RandomSource& os_random_source();

// The source random_bytes() uses now: the innermost ScopedRandomSource, else the default.
RandomSource& current_random_source();

// Draws from current_random_source().
[[nodiscard]] std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out);

// Makes `source` the current source for the lifetime of this object, for the whole process
// (every thread), and restores the previous one when it ends. Overrides nest; end them in reverse
// order of creation. Meant for tests and replay tools, not for concurrent use.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource& source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource* previous_;
};

}  // namespace korvenna::crypto
