// Streebog (GOST R 34.11-2012, RFC 6986) and the two RFC 7836 constructions built on it.
//
// Streebog is the system's hash: checksums of uploaded media, signature digests, the VKO result,
// the handshake's session identifier. Only the 256-bit digest is ever used; the state can also be
// started for the 512-bit variant.
//
// Byte order: a message is hashed in its own byte order (its first 64 bytes are the first block,
// read as a little-endian 512-bit number) and the digest comes out in storage order. RFC 6986
// prints messages and digests as numbers, most significant byte first, so its test vectors appear
// here byte-reversed.
//
//   auto d = streebog256(bytes);                                 // 32 bytes
//   Streebog h(StreebogVariant::Bits256);                        // incremental form
//   h.update(part1); h.update(part2);
//   auto full = h.finalize();                                    // 64 bytes; digest = full[32..63]
//
// A Streebog state holds secret material when it hashes keys (HMAC); finalize() and wipe() and the
// destructor overwrite it with zeros. Nothing here can fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvenna::crypto {

enum class StreebogVariant : std::uint8_t { Bits256, Bits512 };

using Digest256 = std::array<std::uint8_t, 32>;

class Streebog {
 public:
  // Starts a hash of the given variant (same as start()).
  explicit Streebog(StreebogVariant variant = StreebogVariant::Bits256) { start(variant); }
  ~Streebog() { wipe(); }
  Streebog(const Streebog&) = default;
  Streebog& operator=(const Streebog&) = default;

  // Starts (or restarts) a hash: h = 64 × 0x01 for 256 bits, 64 × 0x00 for 512; N, Σ and the
  // buffer are cleared.
  void start(StreebogVariant variant);
  // Absorbs any number of bytes; a message may be split anywhere with the same result. At most
  // 63 bytes are held back between calls.
  void update(std::span<const std::uint8_t> bytes);
  // The final 64-byte chaining value; the state is wiped afterwards. The 256-bit digest is
  // bytes 32..63 of it.
  [[nodiscard]] std::array<std::uint8_t, 64> finalize();
  // Overwrites the whole state with zeros; for a hash that is abandoned.
  void wipe() noexcept;

 private:
  // 512-bit quantities as eight little-endian 64-bit words, word 0 least significant.
  std::array<std::uint64_t, 8> h_{};
  std::array<std::uint64_t, 8> n_{};
  std::array<std::uint64_t, 8> sigma_{};
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
};

// start 256, one update, finalize, bytes 32..63.
[[nodiscard]] Digest256 streebog256(std::span<const std::uint8_t> bytes);

// HMAC_GOSTR3411_2012_256 of RFC 7836; the key may have any length.
[[nodiscard]] Digest256 hmac_gostr3411_2012_256(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> message);

// KDF_GOSTR3411_2012_256 of RFC 7836: HMAC(key, 0x01 ‖ label ‖ 0x00 ‖ seed ‖ 0x01 ‖ 0x00).
[[nodiscard]] Digest256 kdf_gostr3411_2012_256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> label,
                                               std::span<const std::uint8_t> seed);

}  // namespace korvenna::crypto
