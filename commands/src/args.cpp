/*
 * Turns the page's arguments, held as parsed JSON or as a raw body with headers, into typed values
 * or into a refusal that names the argument, the command and the reason. A parse failure is kept
 * inside the Payload and comes out only when an argument is read, so a command that reads none
 * still runs. The ArgReader methods go through read_arg, which looks the key up, settles what a
 * missing key or null means, and hands the value to a converter. Converters give only the bare
 * reason; read_arg puts the argument and command names in front of it.
 */
#include "korvenna/commands/args.hpp"

#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "korvenna/protocol/excerpt.hpp"

namespace korvenna::commands {

using Json = nlohmann::json;

// Held through a pointer to const, so the form is fixed once a Payload is built. The string
// alternative is always an error text; a JSON string from the page sits inside the Json
// alternative.
struct Payload::Data {
  // Json: the parsed page arguments; RawBody: the raw form; std::string: why the JSON text
  // did not parse.
  std::variant<Json, RawBody, std::string> form;
};

namespace {

// Maps A to Z only, whatever the locale; bytes of non-ASCII text pass through unchanged.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The found value as the refusal reason names it.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + protocol::quoted_excerpt(v.get_ref<const std::string&>(), protocol::excerpt_marker_ellipsis);
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "a value";
  }
}

// For a value of the wrong JSON kind; invalid_value is for the right kind outside its range. Read
// as u8, 1.0 gives "invalid type: floating point `1.0`, expected u8", while 256 gives "invalid
// value: integer `256`, expected u8".
std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

// Integer readers: the number's kind is tested before its value is taken, so a fraction or an
// exponent (parsed as a float) never passes as an integer.
std::expected<std::int64_t, std::string> as_i64(const Json& v) {
  // Must come before the is_number_integer test, which is true for unsigned numbers as well:
  // 9223372036854775808 would otherwise be read as a signed value and wrap to a negative one.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid_value(v, "i64"));
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

// `max` is inclusive, and `name` only words the refusal, so the two must be passed as a matching
// pair.
std::expected<std::uint64_t, std::string> as_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max) return std::unexpected(invalid_value(v, name));
    return u;
  }
  if (v.is_number_integer()) {
    // Negative (nlohmann keeps non-negative integers as unsigned); -0 is zero.
    if (v.get<std::int64_t>() == 0) return 0;
    return std::unexpected(invalid_value(v, name));
  }
  return std::unexpected(invalid_type(v, name));
}

// Handles null itself because album items call it directly, without read_arg's treatment of null.
std::expected<std::optional<std::string>, std::string> as_optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) return std::optional<std::string>{v.get<std::string>()};
  return std::unexpected(invalid_type(v, "a string"));
}

constexpr std::string_view album_item = "struct AlbumItemArg";
constexpr std::string_view album_item_len = "struct AlbumItemArg with 2 elements";

// Takes an object or a positional array: {"upload_id":7,"blurhash":"x"} and [7,"x"] give the same
// item. The hash may be absent or null in both forms, and unknown object keys are ignored.
std::expected<AlbumItemArg, std::string> as_album_item(const Json& v) {
  AlbumItemArg item;
  if (v.is_object()) {
    // Tracked apart from the item, since an id left at its initial value could not be told from
    // one the page sent.
    bool have_id = false;
    // nlohmann's default object iterates in sorted key order, so when both fields are bad the
    // refusal is about blurhash.
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "upload_id") {
        auto id = as_i64(it.value());
        if (!id) return std::unexpected(id.error());
        item.upload_id = *id;
        have_id = true;
      } else if (it.key() == "blurhash") {
        auto hash = as_optional_text(it.value());
        if (!hash) return std::unexpected(hash.error());
        item.blurhash = std::move(*hash);
      }
    }
    if (!have_id) return std::unexpected(std::string("missing field `upload_id`"));
    return item;
  }
  if (v.is_array()) {
    // One or two elements pass, though the text speaks of 2: [7] is an item without a hash, while
    // [] is refused with "invalid length 0".
    if (v.empty() || v.size() > 2) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " +
                             std::string(album_item_len));
    }
    auto id = as_i64(v[0]);
    if (!id) return std::unexpected(id.error());
    item.upload_id = *id;
    if (v.size() == 2) {
      auto hash = as_optional_text(v[1]);
      if (!hash) return std::unexpected(hash.error());
      item.blurhash = std::move(*hash);
    }
    return item;
  }
  return std::unexpected(invalid_type(v, album_item));
}

// Where one argument stands in the payload.
struct Lookup {
  const Json* value = nullptr;         // null: the key is missing
  std::optional<std::string> refused;  // the payload itself refuses every argument
};

// Has three outcomes: a refusal of the whole payload, a null pointer for a missing key, or a
// pointer into the payload's own document, usable only while that payload is alive.
Lookup find(const Payload& payload, std::string_view key) {
  const auto& form = payload.data().form;
  if (std::holds_alternative<RawBody>(form)) {
    return {nullptr, std::string("the command takes a JSON argument object, not a raw body")};
  }
  if (const auto* why = std::get_if<std::string>(&form)) {
    return {nullptr, "the arguments are not valid JSON: " + *why};
  }
  const Json& doc = std::get<Json>(form);
  // An array, number or null at the top counts as having no keys, so required arguments are
  // reported missing and optional ones come out empty.
  if (!doc.is_object()) return {};
  const auto it = doc.find(key);
  if (it == doc.end()) return {};
  return {&*it, std::nullopt};
}

}  // namespace

std::optional<std::string_view> RawBody::header(std::string_view name) const {
  // The first match wins when a name is repeated. The view points into this body and must not
  // outlive it.
  for (const auto& h : headers) {
    if (equal_ignoring_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// Holds JSON null, which is not an object, so every key reads as missing.
Payload::Payload() : data_(std::make_shared<const Data>(Data{Json()})) {}

Payload Payload::from_json(std::string_view text) {
  try {
    return Payload(std::make_shared<const Data>(Data{Json::parse(text)}));
  } catch (const Json::exception& e) {
    // The text lands in the std::string alternative because that is an exact match, although a
    // Json could be built from it too.
    return Payload(std::make_shared<const Data>(Data{std::string(e.what())}));
  }
}

Payload Payload::from_raw(RawBody body) {
  // Only names are lowered; values keep their case. header() ignores case on its own, so it also
  // works on a body that never passed through here.
  for (auto& h : body.headers) {
    for (auto& c : h.name) c = ascii_lower(c);
  }
  return Payload(std::make_shared<const Data>(Data{std::move(body)}));
}

bool Payload::is_raw() const {
  return std::holds_alternative<RawBody>(data_->form);
}

// Null for a JSON payload or one that failed to parse; otherwise a pointer into the payload's
// shared data.
const RawBody* Payload::raw() const {
  return std::get_if<RawBody>(&data_->form);
}

namespace {

// Runs `convert` on the argument's value; `optional` decides what a missing key or null means.
template <class T, class Convert>
ArgResult<T> read_arg(const Payload& payload, std::string_view command, std::string_view key, bool optional,
                      Convert convert) {
  // The full text reads, for example, "invalid argument `limit` of command `open_chat`: missing
  // required key `limit`".
  auto refuse = [&](std::string reason) {
    return std::unexpected(
        ArgError{"invalid argument `" + std::string(key) + "` of command `" + std::string(command) + "`: " + reason});
  };
  const Lookup at = find(payload, key);
  if (at.refused) return refuse(*at.refused);
  // Null equals a missing key only for an optional argument. For a required one it goes on to the
  // converter, which refuses it as "invalid type: null".
  if (at.value == nullptr || (optional && at.value->is_null())) {
    if (optional) return T{};
    return refuse("missing required key `" + std::string(key) + "`");
  }
  auto value = convert(*at.value);
  if (!value) return refuse(std::move(value.error()));
  return T(std::move(*value));
}

}  // namespace

ArgResult<std::int64_t> ArgReader::i64(std::string_view key) const {
  return read_arg<std::int64_t>(payload_, command_, key, false, as_i64);
}

ArgResult<std::uint32_t> ArgReader::u32(std::string_view key) const {
  return read_arg<std::uint32_t>(payload_, command_, key, false,
                                 [](const Json& v) -> std::expected<std::uint32_t, std::string> {
                                   auto u = as_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
                                   // Past this check the value is at most the u32 maximum, so the
                                   // narrowing cast loses nothing.
                                   if (!u) return std::unexpected(u.error());
                                   return static_cast<std::uint32_t>(*u);
                                 });
}

ArgResult<bool> ArgReader::boolean(std::string_view key) const {
  return read_arg<bool>(payload_, command_, key, false, [](const Json& v) -> std::expected<bool, std::string> {
    // Only true and false pass; 0, 1 and "true" are refused.
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  });
}

ArgResult<std::string> ArgReader::text(std::string_view key) const {
  return read_arg<std::string>(payload_, command_, key, false,
                               [](const Json& v) -> std::expected<std::string, std::string> {
                                 // An empty string is accepted; null is not.
                                 if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
                                 return v.get<std::string>();
                               });
}

ArgResult<std::optional<std::int64_t>> ArgReader::optional_i64(std::string_view key) const {
  return read_arg<std::optional<std::int64_t>>(
      payload_, command_, key, true, [](const Json& v) -> std::expected<std::optional<std::int64_t>, std::string> {
        // Null never gets here, as read_arg has already answered it. A value of the wrong kind is
        // refused, not treated as absent.
        auto i = as_i64(v);
        if (!i) return std::unexpected(i.error());
        return std::optional<std::int64_t>{*i};
      });
}

ArgResult<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  return read_arg<std::optional<std::string>>(payload_, command_, key, true, as_optional_text);
}

ArgResult<std::vector<std::uint8_t>> ArgReader::bytes(std::string_view key) const {
  return read_arg<std::vector<std::uint8_t>>(
      payload_, command_, key, false, [](const Json& v) -> std::expected<std::vector<std::uint8_t>, std::string> {
        // Bytes travel as a JSON array of numbers from 0 to 255. One bad element refuses the whole
        // argument, and the reason shows its value but not its position.
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<std::uint8_t> out;
        out.reserve(v.size());
        for (const auto& e : v) {
          auto b = as_unsigned(e, 255, "u8");
          if (!b) return std::unexpected(b.error());
          out.push_back(static_cast<std::uint8_t>(*b));
        }
        return out;
      });
}

ArgResult<std::vector<AlbumItemArg>> ArgReader::album_items(std::string_view key) const {
  return read_arg<std::vector<AlbumItemArg>>(
      payload_, command_, key, false, [](const Json& v) -> std::expected<std::vector<AlbumItemArg>, std::string> {
        // An empty array is accepted and gives an empty list; the first bad item refuses the whole
        // argument.
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<AlbumItemArg> out;
        out.reserve(v.size());
        for (const auto& e : v) {
          auto item = as_album_item(e);
          if (!item) return std::unexpected(item.error());
          out.push_back(std::move(*item));
        }
        return out;
      });
}

}  // namespace korvenna::commands
