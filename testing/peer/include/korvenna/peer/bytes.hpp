// Byte strings and hexadecimal text, shared by the peer's modules and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvenna::peer {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(ByteView bytes);

// Accepts upper- and lower-case digits; nullopt for an odd count or any other character.
[[nodiscard]] std::optional<Bytes> from_hex(std::string_view text);

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes concat(ByteView a, ByteView b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

void put_be16(Bytes& out, std::uint16_t v);
void put_be32(Bytes& out, std::uint32_t v);
void put_be64(Bytes& out, std::uint64_t v);
std::uint16_t get_be16(ByteView in);  // reads in[0..1]
std::uint32_t get_be32(ByteView in);  // reads in[0..3]
std::uint64_t get_be64(ByteView in);  // reads in[0..7]

// Overwrites key material in a way the optimiser keeps.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace korvenna::peer
