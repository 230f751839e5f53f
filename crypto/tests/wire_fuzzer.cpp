// Feeds arbitrary bytes to every operation that reads data from outside: public keys and
// signatures from the server or an update download, the signed message, the VKO UKM, counter-
// mode payloads. None of them may crash, hang or hit an internal invariant.
#include <cstddef>
#include <cstdint>
#include <span>

#include "korvenna/crypto/keys.hpp"
#include "korvenna/crypto/kuznyechik.hpp"
#include "korvenna/crypto/sign.hpp"
#include "korvenna/crypto/suite.hpp"
#include "korvenna/crypto/vko.hpp"

using namespace korvenna::crypto;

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
  if (key) (void)gost_suite_vko(suite, PrivateKey(U256::from_u64(12345)), *key, rest.first(rest.size() < 40 ? rest.size() : 40));
  (void)signing_scalar_from_bytes(key_bytes);

  const std::array<std::uint8_t, 8> nonce{};
  const auto sealed = gost_suite_ctr(suite, key_bytes, nonce, rest);
  if (sealed && sealed->size() != rest.size()) __builtin_trap();
  return 0;
}
