/*
 * Converts bytes to and from hexadecimal text and big-endian integers, and wipes buffers that held
 * secrets. The put functions append to a growing buffer, while the get functions read from the
 * front of a view and leave the length check to the caller.
 */
#include "korvenna/peer/bytes.hpp"

#include <openssl/crypto.h>

namespace korvenna::peer {

std::string to_hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

namespace {
// A result of -1 marks a character that is no hexadecimal digit; from_hex must test for it before
// it shifts the value.
[[nodiscard]] int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// An odd length or one foreign character refuses the whole text, and empty text gives an empty
// buffer rather than nullopt. For "4f" the digits 4 and 15 combine to 0x4F.
std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit_value(text[i]);
    int lo = digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_be64(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The view must hold at least two bytes; 01 02 reads as 258.
std::uint16_t get_be16(ByteView in) {
  return static_cast<std::uint16_t>(in[0] << 8 | in[1]);
}

std::uint32_t get_be32(ByteView in) {
  return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 | in[3];
}

std::uint64_t get_be64(ByteView in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | in[i];
  return v;
}

// A plain memset on a buffer about to be freed may be optimised away; OPENSSL_cleanse is not.
void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace korvenna::peer
