// GostSuite: the one door through which the secure transport reaches the GOST primitives.
//
// The suite has no state; each operation only forwards to the primitive it names, so the
// transport can hold one suite object in its configuration and call, for example:
//
//   GostSuite suite;
//   auto kek = gost_suite_vko(suite, my_key, server_key, ukm);
//   auto keys = gost_suite_kdf(suite, *kek, label, seed);
//   auto sealed = gost_suite_ctr(suite, keys, nonce, payload);
//
// gost_suite_ctr expands the key on every call and wipes the schedule before returning, whether
// it succeeded or not, so no key schedule outlives a call.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "korvenna/crypto/error.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/crypto/sign.hpp"

namespace korvenna::crypto {

struct GostSuite {};

// Builds the curve's parameters and runs vko_gostr3410_2012_256.
[[nodiscard]] std::expected<std::array<std::uint8_t, 32>, CryptoError> gost_suite_vko(
    const GostSuite& suite, const PrivateKey& key, const PublicKey& peer, std::span<const std::uint8_t> ukm);

// verify_signature.
[[nodiscard]] bool gost_suite_verify(const GostSuite& suite, const PublicKey& key,
                                     std::span<const std::uint8_t> message, const Signature& signature);

// kdf_gostr3411_2012_256.
std::array<std::uint8_t, 32> gost_suite_kdf(const GostSuite& suite, std::span<const std::uint8_t> key,
                                            std::span<const std::uint8_t> label, std::span<const std::uint8_t> seed);

// Kuznyechik key expansion (InvalidKeyLength passes through), ctr_xor, schedule wiped.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> gost_suite_ctr(
    const GostSuite& suite, std::span<const std::uint8_t> key, std::span<const std::uint8_t, 8> nonce,
    std::span<const std::uint8_t> data);

// streebog256.
std::array<std::uint8_t, 32> gost_suite_hash(const GostSuite& suite, std::span<const std::uint8_t> data);

}  // namespace korvenna::crypto
