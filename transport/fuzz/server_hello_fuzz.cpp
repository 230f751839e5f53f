// parse_server_hello on arbitrary bytes. The input is a whole ServerHello payload, as read_frame
// hands it over (the parser is not incremental; read_frame's own fuzzer feeds the stream in
// chunks). Each outcome is checked against what the bytes say it must be, read here with plain
// offsets apart from the parser's cursor, so that a mistake in one does not hide in the other; an
// accepted hello must be rebuilt byte for byte from its fields by the client's own transcript
// encoder, its sig_len and its signature.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "korvenna/transport/handshake.hpp"

namespace {

using namespace korvenna::transport;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    __builtin_trap();
  }
}

// The error the checks' order gives for these bytes; nullopt when the hello must be accepted.
std::optional<HandshakeError> expected_outcome(const std::uint8_t* p, std::size_t n) {
  if (n < 152) return HandshakeError::UnexpectedFrame;
  if (std::memcmp(p, "KTP1", 4) != 0) return HandshakeError::BadMagic;
  if (p[4] != 0x00 || p[5] != 0x01) return HandshakeError::BadVersion;
  const std::size_t sig_len = static_cast<std::size_t>(p[150]) * 256 + p[151];
  if (n != 152 + sig_len) return HandshakeError::UnexpectedFrame;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = parse_server_hello(std::span<const std::uint8_t>(data, size));
  const auto expected = expected_outcome(data, size);
  if (expected) {
    check(!parsed && parsed.error() == *expected, "a hello is refused otherwise than its bytes say, or accepted");
    return 0;
  }
  check(parsed.has_value(), "a well-formed hello is refused");
  check(parsed->version == 1, "the version is not 1");
  check(std::memcmp(parsed->server_static_key.data(), data + 6, 64) == 0, "the static key is not bytes 6..69");
  check(std::memcmp(parsed->server_ephemeral_key.data(), data + 70, 64) == 0, "the ephemeral key is not bytes 70..133");
  check(std::memcmp(parsed->server_nonce.data(), data + 134, 16) == 0, "the nonce is not bytes 134..149");
  check(parsed->signature.size() == size - 152, "the signature is not the rest");

  const auto transcript =
      build_server_transcript(parsed->server_static_key, parsed->server_ephemeral_key, parsed->server_nonce);
  std::vector<std::uint8_t> again(transcript.begin(), transcript.end());
  again.push_back(static_cast<std::uint8_t>(parsed->signature.size() >> 8));
  again.push_back(static_cast<std::uint8_t>(parsed->signature.size()));
  again.insert(again.end(), parsed->signature.begin(), parsed->signature.end());
  check(again.size() == size && std::memcmp(again.data(), data, size) == 0,
        "the hello rebuilt from its fields differs from the bytes read");
  return 0;
}
