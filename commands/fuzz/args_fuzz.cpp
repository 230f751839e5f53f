// Any body the page can send, read by every argument reader under a few keys: no reader may
// crash, and a reader either gives a value or a refusal that names its key and command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvenna/commands/args.hpp"

using namespace korvenna::commands;

namespace {

template <class R>
void check(const R& r, std::string_view key) {
  if (!r && r.error().text.find("`" + std::string(key) + "` of command `fuzz`") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Payload payload = Payload::from_json(text);
  const ArgReader args(payload, "fuzz");
  for (std::string_view key : {"v", "items", "bytes", ""}) {
    check(args.i64(key), key);
    check(args.u32(key), key);
    check(args.boolean(key), key);
    check(args.text(key), key);
    check(args.optional_i64(key), key);
    check(args.optional_text(key), key);
    check(args.bytes(key), key);
    check(args.album_items(key), key);
  }
  return 0;
}
