// What a client can send the peer before and during the handshake: a frame's length field and
// body, and a ClientHello, which the peer parses and validates (its key through libgcrypt).
#include <cstddef>
#include <cstdint>

#include "korvenna/peer/frame.hpp"
#include "korvenna/peer/handshake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvenna::peer;
  ByteView input(data, size);
  if (size >= 4) (void)parse_length(input.first(4), kDefaultMaxPayload);
  if (auto frame = decode_body(input); frame && frame->type == frame_type::ClientHello) {
    (void)parse_client_hello(frame->payload);
  }
  if (auto hello = parse_client_hello(input); hello) {
    // A valid hello must be answerable; the answer's own checks are the peer's invariants.
    static const gost::RandomSource random = gost::system_random();
    static const StaticKey key = generate_static_key(random);
    ServerHelloPlan plan = answer_client_hello(input, *hello, key, HelloFault::None, random);
    if (plan.record.server_hello.payload.size() != 216) __builtin_trap();
  }
  return 0;
}
