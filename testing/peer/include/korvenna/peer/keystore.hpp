// The peer's long-term key in its state folder: `server_key` holds d as 64 hexadecimal digits
// (mode 0600), `public_key.hex` the public key as 128 hexadecimal digits, x then y, big-endian —
// the form the client's build setting `server_public_key` takes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "korvenna/peer/gost.hpp"
#include "korvenna/peer/handshake.hpp"

namespace korvenna::peer {

inline constexpr std::string_view kPrivateKeyFile = "server_key";
inline constexpr std::string_view kPublicKeyFile = "public_key.hex";

struct LoadedKey {
  StaticKey key;
  bool created = false;  // true when this call generated the key
};

// Reads the key from `dir`, or on first start creates the folder (0700) and a new key drawn from
// `random`. A damaged key file is an error, never silently replaced.
[[nodiscard]] std::expected<LoadedKey, std::string> load_or_create_static_key(const std::filesystem::path& dir,
                                                                              const gost::RandomSource& random);

}  // namespace korvenna::peer
