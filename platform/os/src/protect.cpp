/*
 * Seals byte buffers with AES-256-GCM and opens them again, using a key fetched for the
 * application's identifier. A sealed buffer holds the magic, a version byte, the nonce, the
 * ciphertext and the tag, in that order. The magic and version stay readable but are covered by
 * the tag. protect and unprotect must agree on this layout and on the identifier, and errors from
 * the key fetch pass through them unchanged.
 */
#include "korvenna/os/protect.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "data_key.hpp"

namespace korvenna::os {
namespace {

// The byte 0xFF never occurs in valid UTF-8, so a UTF-8 text cannot be taken for protected data.
constexpr std::array<std::uint8_t, 4> kMagic{0xFF, 'K', 'D', 'P'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = kMagic.size() + 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// 4 + 1 + 12 + 16 = 33 bytes: 100 bytes of plaintext seal to 133, and empty plaintext to 33.
constexpr std::size_t kOverhead = kHeaderSize + kNonceSize + kTagSize;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

ProtectionError crypto_failure(const char* what) {
  return ProtectionError{ProtectionError::Kind::CryptoFailure, what};
}

// Wipes a buffer that held plaintext when it is not handed out after all.
struct WipeUnlessReleased {
  // Held by reference, so the guard must be declared after its buffer: it is then destroyed first,
  // while the buffer still exists.
  std::vector<std::uint8_t>& buffer;
  bool released = false;
  ~WipeUnlessReleased() {
    if (!released) {
      // OPENSSL_cleanse is not optimized away, as a memset on a dying buffer may be.
      OPENSSL_cleanse(buffer.data(), buffer.size());
      buffer.clear();
    }
  }
};

}  // namespace

std::string ProtectionError::display() const {
  // Adds the detail after a colon, or leaves the text as it is when the detail is empty.
  const auto with_detail = [this](std::string text) {
    if (!detail.empty()) {
      text += ": ";
      text += detail;
    }
    return text;
  };
  switch (kind) {
    case Kind::NotProtected:
      return "the data is not protected";
    case Kind::UnsupportedVersion:
      return with_detail("the protected data has an unsupported format version");
    case Kind::Truncated:
      return "the protected data is truncated";
    case Kind::Damaged:
      return "the protected data is damaged or was protected with another key";
    case Kind::ServiceUnreachable:
      return with_detail("no Secret Service is reachable");
    case Kind::NoDefaultKeyring:
      return "the Secret Service has no default keyring";
    case Kind::KeyringLocked:
      return "the default keyring is locked";
    case Kind::PromptRefused:
      return "the Secret Service asked for a prompt, which is never shown";
    case Kind::KeyMissing:
      return "there is no data protection key in the keyring";
    case Kind::KeyMalformed:
      return "the data protection key in the keyring is malformed";
    case Kind::ServiceFailure:
      return with_detail("the Secret Service failed");
    case Kind::CryptoFailure:
      return with_detail("the protection cipher failed");
  }
  return "unknown protection failure";
}

// Looks at the magic alone, so four bytes are enough to pass. unprotect has to check the length
// again before reading further.
bool is_protected(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

std::expected<std::vector<std::uint8_t>, ProtectionError> protect(std::span<const std::uint8_t> plain,
                                                                  std::string_view app_identifier) {
  // OpenSSL takes lengths as int. Subtracting the overhead here also keeps the sealed size within
  // the limit that unprotect applies.
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - kOverhead) {
    return std::unexpected(crypto_failure("the data is too long"));
  }
  detail::DataKey key;
  if (auto fetched = detail::fetch_data_key(app_identifier, /*create=*/true, key); !fetched) {
    return std::unexpected(fetched.error());
  }

  std::vector<std::uint8_t> sealed(kOverhead + plain.size());
  std::copy(kMagic.begin(), kMagic.end(), sealed.begin());
  sealed[kMagic.size()] = kVersion;
  std::uint8_t* nonce = sealed.data() + kHeaderSize;
  std::uint8_t* body = nonce + kNonceSize;
  std::uint8_t* tag = body + plain.size();
  // A fresh nonce for each call: GCM loses its protection when a nonce repeats under one key. It
  // also makes two seals of the same data differ.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return std::unexpected(crypto_failure("no random bytes for the nonce"));
  }

  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // A null output feeds the header in as authenticated data, which must come before the body. The
  // tag can be read only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, sealed.data(), static_cast<int>(kHeaderSize)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &length, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return std::unexpected(crypto_failure("AES-256-GCM encryption failed"));
  }
  return sealed;
}

std::expected<std::vector<std::uint8_t>, ProtectionError> unprotect(std::span<const std::uint8_t> sealed,
                                                                    std::string_view app_identifier) {
  using Kind = ProtectionError::Kind;
  if (!is_protected(sealed)) {
    return std::unexpected(ProtectionError{Kind::NotProtected, {}});
  }
  if (sealed.size() < kHeaderSize) {
    return std::unexpected(ProtectionError{Kind::Truncated, {}});
  }
  // Checked before the full length, so a short buffer of another version is reported as
  // unsupported and not as truncated.
  if (sealed[kMagic.size()] != kVersion) {
    return std::unexpected(
        ProtectionError{Kind::UnsupportedVersion, "version " + std::to_string(sealed[kMagic.size()])});
  }
  // Without this check the subtraction for body_size would wrap around. Exactly 33 bytes are valid
  // and open to an empty result.
  if (sealed.size() < kOverhead) {
    return std::unexpected(ProtectionError{Kind::Truncated, {}});
  }
  if (sealed.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(crypto_failure("the data is too long"));
  }
  const std::uint8_t* nonce = sealed.data() + kHeaderSize;
  const std::uint8_t* body = nonce + kNonceSize;
  const std::size_t body_size = sealed.size() - kOverhead;
  // The control call takes a non-const pointer, so the tag is copied out of the read-only input.
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy_n(body + body_size, kTagSize, tag.begin());

  detail::DataKey key;
  // A key made now could not open data sealed earlier, so the fetch is told not to create one.
  if (auto fetched = detail::fetch_data_key(app_identifier, /*create=*/false, key); !fetched) {
    return std::unexpected(fetched.error());
  }

  std::vector<std::uint8_t> plain(body_size);
  // GCM hands out plaintext before the tag is checked: none of it may outlive a failed check.
  WipeUnlessReleased guard{plain};
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // Same order as in protect: header, then body. The expected tag has to be set before the final
  // step, which compares it.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, sealed.data(), static_cast<int>(kHeaderSize)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &length, body, static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return std::unexpected(crypto_failure("AES-256-GCM decryption failed"));
  }
  // A changed byte in the header, nonce, body or tag ends here, and so does a different key. GCM
  // cannot tell these apart.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &length) != 1) {
    return std::unexpected(ProtectionError{Kind::Damaged, {}});
  }
  // The earlier returns leave this false, so the guard wipes what was decrypted.
  guard.released = true;
  return plain;
}

}  // namespace korvenna::os
