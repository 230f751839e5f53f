// Per-user data protection: seal bytes so that only the current user, in a session where the
// user's keyring is open, can read them back.
//
// On Linux the bytes are encrypted with AES-256-GCM under one random 32-byte key per
// application, which lives in the user's Secret Service keyring (found through libsecret under
// a schema named after the application identifier, attribute "purpose" = "data-protection-key").
// The first protect() creates the key. Nothing here ever shows a prompt: a locked keyring, a
// missing default keyring or a Secret Service that is not running fails with a ProtectionError
// instead. The key is wiped from this process's memory after each call.
//
//   auto sealed = protect(bytes, "app.korvenna.desktop");     // or a ProtectionError
//   auto plain = unprotect(*sealed, "app.korvenna.desktop");  // the same bytes again
//
// A sealed blob is: the four bytes FF 'K' 'D' 'P', one version byte (1), a 12-byte nonce, the
// ciphertext, and the 16-byte GCM tag; the first five bytes are authenticated too. Because FF
// never occurs in UTF-8, a sealed blob is never valid text, and is_protected() tells it apart
// from a plain file by its first bytes alone, without asking the keyring.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvenna::os {

struct [[nodiscard]] ProtectionError {
  enum class Kind : std::uint8_t {
    NotProtected,        // the bytes do not start like a sealed blob
    UnsupportedVersion,  // a sealed blob of a later format
    Truncated,           // too short to hold nonce and tag
    Damaged,             // the tag does not match: changed bytes, or another key
    ServiceUnreachable,  // no Secret Service on the session bus (or no session bus)
    NoDefaultKeyring,    // the Secret Service has no default collection
    KeyringLocked,       // the default collection is locked; unlocking would need a prompt
    PromptRefused,       // the Secret Service asked for a prompt anyway
    KeyMissing,          // unprotect: there is no key in the keyring
    KeyMalformed,        // the stored key is not 32 bytes
    ServiceFailure,      // any other Secret Service error
    CryptoFailure,       // OpenSSL refused (no random bytes, cipher error)
  };

  Kind kind;
  std::string detail;  // the library's own message where there is one, else empty

  // An English description in the manner of a system error message, e.g.
  // "no Secret Service is reachable: Could not connect: No such file or directory".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const ProtectionError&, const ProtectionError&) = default;
};

// True when `bytes` start like a sealed blob (any version). Asks nobody.
[[nodiscard]] bool is_protected(std::span<const std::uint8_t> bytes);

// Seals `plain` under the key of `app_identifier`, creating the key in the default keyring when
// there is none yet.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtectionError> protect(std::span<const std::uint8_t> plain,
                                                                                std::string_view app_identifier);

// Opens a blob made by protect() for the same `app_identifier`. Bytes that are not a sealed blob
// fail with NotProtected before the keyring is asked. Never creates a key.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtectionError> unprotect(std::span<const std::uint8_t> sealed,
                                                                                  std::string_view app_identifier);

}  // namespace korvenna::os
