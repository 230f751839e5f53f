// Feeds arbitrary bytes to every operation that reads data from outside: public keys and
// signatures from the server or an update download, the signed message, the VKO UKM, counter-
// mode payloads. None of them may crash, hang or hit an internal invariant.
//
// Random bytes are almost never a point of the curve, so the same input is also read as scalars
// whose multiples of the base point feed VKO and verification with valid keys: both sides of a
// VKO must agree, the ladder must agree with double-and-add, and a signature made from the
// input's scalars with the curve's own arithmetic must verify, with another s it must not.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "korvenna/crypto/curve.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/crypto/kuznyechik.hpp"
#include "korvenna/crypto/sign.hpp"
#include "korvenna/crypto/suite.hpp"
#include "korvenna/crypto/vko.hpp"

using namespace korvenna::crypto;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    __builtin_trap();
  }
}

// The first 32 bytes (or fewer) of `part`, big-endian, reduced modulo q.
U256 scalar_of(const CurveParams& c, std::span<const std::uint8_t> part) {
  return fq_reduce(c, *U256::from_be_bytes(part.first(std::min<std::size_t>(part.size(), 32))));
}

void curve_points(std::span<const std::uint8_t> input) {
  const CurveParams c = curve_params();
  const GostSuite suite;
  // Three scalars from the input's thirds; the whole input is the signed message, its first 32
  // bytes the UKM.
  const std::size_t third = input.size() / 3;
  const U256 a = scalar_of(c, input.first(third));
  const U256 b = scalar_of(c, input.subspan(third, third));
  const U256 nonce = scalar_of(c, input.subspan(2 * third));
  const auto message = input;
  const auto ukm = input.first(std::min<std::size_t>(input.size(), 32));
  if (a.is_zero() || b.is_zero()) return;

  const PrivateKey da(a), db(b);
  const PublicKey pa = public_key_from_scalar(da);
  const PublicKey pb = public_key_from_scalar(db);
  check(pa.point == double_and_add_mul(c, a, c.g), "ladder and double-and-add differ");
  const auto decoded = decode_public_key(encode_public_key(pa));
  check(decoded && *decoded == pa, "a multiple of G does not decode to itself");

  const auto ab = gost_suite_vko(suite, da, pb, ukm);
  const auto ba = gost_suite_vko(suite, db, pa, ukm);
  check(ab.has_value() == ba.has_value() && (!ab || *ab == *ba), "the two sides of VKO differ");

  // r = x(k·G) mod q, s = r·a + k·e mod q: what the holder of a signs.
  if (nonce.is_zero()) return;
  const U256 r = fq_reduce(c, double_and_add_mul(c, nonce, c.g).x);
  const U256 s = fq_add(c, fq_mul(c, r, a), fq_mul(c, nonce, digest_to_scalar(message)));
  if (r.is_zero() || s.is_zero()) return;
  std::array<std::uint8_t, 64> wire;
  const auto rb = r.to_be_bytes();
  const auto sb = s.to_be_bytes();
  std::memcpy(wire.data(), rb.data(), 32);
  std::memcpy(wire.data() + 32, sb.data(), 32);
  const auto sig = signature_from_bytes(wire);
  check(sig && gost_suite_verify(suite, pa, message, *sig), "a valid signature is refused");
  const U256 other_s = fq_add(c, s, U256::from_u64(1));
  if (other_s.is_zero()) return;
  Signature forged = *sig;
  forged.s = other_s.to_be_bytes();
  check(!gost_suite_verify(suite, pa, message, forged), "a signature with another s is accepted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const GostSuite suite;
  const std::size_t split = size > 0 ? data[0] : 0;
  const auto key_bytes = input.subspan(0, split < size ? split : size);
  const auto rest = input.subspan(key_bytes.size());

  // A key that decodes is valid; then it must survive verification and VKO.
  auto key = decode_public_key(key_bytes);
  const auto sig = signature_from_bytes(rest.first(rest.size() < 64 ? rest.size() : 64));
  const PublicKey g{curve_params().g};
  const PublicKey& verifier = key ? *key : g;
  if (sig) (void)gost_suite_verify(suite, verifier, rest.subspan(64), *sig);
  if (key)
    (void)gost_suite_vko(suite, PrivateKey(U256::from_u64(12345)), *key,
                         rest.first(rest.size() < 40 ? rest.size() : 40));
  (void)signing_scalar_from_bytes(key_bytes);

  const std::array<std::uint8_t, 8> nonce{};
  const auto sealed = gost_suite_ctr(suite, key_bytes, nonce, rest);
  if (sealed && sealed->size() != rest.size()) __builtin_trap();

  // Its ladders cost a hundred times the rest, and its arithmetic keeps finding new features on
  // short inputs, which would hold the fuzzer's input length down: it takes inputs of 64 bytes or
  // more, which the fuzzer reaches once the short ones are explored.
  if (size >= 64) curve_points(input);
  return 0;
}
