// Feeds arbitrary bytes to the answer and push readers, and to a map of records read by a file's
// rules. Whatever happens, no crash and no unbounded memory; whatever they accept must be JSON to
// the reference parser too; a push that reads is written in a canonical form that reads back to
// the same push and that the reference parser re-writes byte for byte; and a map that reads is
// written indented as the reference indents it, which reads back to the same map.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "korvenna/protocol/push.hpp"
#include "korvenna/protocol/response.hpp"
#include "korvenna/protocol/schemas.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    __builtin_trap();
  }
}

// Takes every value; remembers how the text was refused.
struct Acceptor {
  int error_id = 0;
  std::size_t position = 0;
  std::string token;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(std::int64_t) { return true; }
  bool number_unsigned(std::uint64_t) { return true; }
  bool number_float(double, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(std::vector<std::uint8_t>&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t at, const std::string& last, const nlohmann::detail::exception& ex) {
    error_id = ex.id;
    position = at;
    token = last;
    return false;
  }
};

// Whether the reference takes the text as JSON. It refuses a number beyond the double range
// wherever it stands, where the readers pass over one under an unknown key; so such a number is
// written as a zero of the same length with an exponent (its sign kept: "-0e000") and the text
// asked again. The exponent keeps what may follow: "1e999e3" is no JSON, "0.000e3" would be.
bool reference_accepts(std::string text) {
  for (;;) {
    Acceptor sax;
    if (nlohmann::json::sax_parse(text, &sax)) return true;
    if (sax.error_id != 406 || sax.position < sax.token.size()) return false;
    const std::size_t at = sax.position - sax.token.size();
    if (text.compare(at, sax.token.size(), sax.token) != 0) return false;
    const std::size_t digits = at + (text[at] == '-' ? 1 : 0);
    for (std::size_t i = digits; i < sax.position; ++i) text[i] = i == digits + 1 ? 'e' : '0';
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
  if (answer || push) check(reference_accepts(std::string(text)), "accepted text the reference refuses");

  if (push) {
    const PageEvent event = serialize_push_event("push", *push);
    auto again = deserialize_server_push(event.payload);
    check(again.has_value(), "re-emitted push does not read");
    check(same_push(*again, *push), "re-emitted push reads differently");
    check(serialize_push_event("push", *again).payload == event.payload, "re-emission not stable");
    check(nlohmann::ordered_json::parse(event.payload).dump() == event.payload, "re-emission is not canonical JSON");
  }

  using Cards = std::map<std::string, AttachmentInfo, std::less<>>;
  constexpr json::TextRules file_rules{.byte_order_mark = true, .array_form = false, .distinct_unknown_keys = true};
  if (auto cards = json::read_json<Cards>(text, file_rules)) {
    check(reference_accepts(std::string(text)), "accepted map the reference refuses");
    std::string indented;
    JsonWriter w(indented, JsonWriter::Indented{2});
    json::write_json(w, *cards);
    auto again = json::read_json<Cards>(indented, file_rules);
    check(again.has_value() && *again == *cards, "indented map reads differently");
    check(nlohmann::ordered_json::parse(indented).dump(2) == indented, "indented map is not the reference's layout");
  }
  return 0;
}
