/*
 * Fills caller buffers with random bytes from a source that can be swapped process-wide.
 * random_bytes asks current_random_source, which returns the override held in g_override, or the
 * getrandom-backed singleton when that is null. Each ScopedRandomSource remembers the override it
 * displaced, so nested scopes must end in reverse order of creation, and a source must outlive its
 * scope.
 */
#include "korvenna/crypto/random.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "korvenna/crypto/wipe.hpp"

namespace korvenna::crypto {
namespace {

std::atomic<RandomSource*> g_override{nullptr};

CryptoError random_failure() {
  return CryptoError::of(CryptoError::Kind::RandomSource);
}

}  // namespace

std::expected<void, CryptoError> OsRandomSource::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // getrandom may deliver less than asked: if 300 bytes are wanted and 256 arrive, the next pass
  // asks for the remaining 44. An empty span makes no call.
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Wipes what earlier passes wrote, so a failed call leaves no partial output.
      secure_wipe(out.data(), out.size());
      return std::unexpected(random_failure());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

ReplayRandomSource::ReplayRandomSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

ReplayRandomSource::~ReplayRandomSource() {
  secure_wipe(bytes_.data(), bytes_.size());
}

std::expected<void, CryptoError> ReplayRandomSource::fill(std::span<std::uint8_t> out) {
  // Refused before any copy, so a request that is too long consumes nothing and position_ stays
  // put.
  if (out.size() > remaining()) return std::unexpected(random_failure());
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + position_, out.size());
  position_ += out.size();
  return {};
}

std::expected<void, CryptoError> FailingRandomSource::fill(std::span<std::uint8_t>) {
  return std::unexpected(random_failure());
}

RandomSource& os_random_source() {
  static OsRandomSource source;
  return source;
}

RandomSource& current_random_source() {
  RandomSource* override = g_override.load(std::memory_order_acquire);
  return override != nullptr ? *override : os_random_source();
}

std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out) {
  return current_random_source().fill(out);
}

ScopedRandomSource::ScopedRandomSource(RandomSource& source)
    : previous_(g_override.exchange(&source, std::memory_order_acq_rel)) {}

ScopedRandomSource::~ScopedRandomSource() {
  g_override.store(previous_, std::memory_order_release);
}

}  // namespace korvenna::crypto
