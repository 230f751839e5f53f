// Feeds arbitrary bytes to the answer and push readers. Whatever happens, no crash and no
// unbounded memory; whatever they accept must be JSON to the reference parser too; and a push
// that reads is written in a canonical form that reads back to the same push and that the
// reference parser re-writes byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

#include "korvenna/protocol/push.hpp"
#include "korvenna/protocol/response.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    __builtin_trap();
  }
}

bool same_push(const korvenna::protocol::ServerPush& a, const korvenna::protocol::ServerPush& b) {
  return static_cast<const korvenna::protocol::ServerPush::variant&>(a) ==
         static_cast<const korvenna::protocol::ServerPush::variant&>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvenna::protocol;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto answer = deserialize_server_response(text);
  auto push = deserialize_server_push(text);
  if (answer || push) check(nlohmann::json::accept(text), "accepted text the reference refuses");

  if (push) {
    const PageEvent event = serialize_push_event("push", *push);
    auto again = deserialize_server_push(event.payload);
    check(again.has_value(), "re-emitted push does not read");
    check(same_push(*again, *push), "re-emitted push reads differently");
    check(serialize_push_event("push", *again).payload == event.payload, "re-emission not stable");
    check(nlohmann::ordered_json::parse(event.payload).dump() == event.payload,
          "re-emission is not canonical JSON");
  }
  return 0;
}
