// Records described once, read strictly and written canonically from that one description.
//
// A record type R is described by a specialisation of Fields<R>: its name and a table of slots,
// one per field in declaration order, each naming the key, the member, and what happens when the
// field is missing:
//
//   template <> struct Fields<ReactionCount> {
//     static constexpr std::string_view name = "ReactionCount";
//     static constexpr std::array slots{
//         field<&ReactionCount::emoji>("emoji"),
//         field<&ReactionCount::count>("count"),
//         field<&ReactionCount::mine>("mine"),
//     };
//   };
//
// From that table come the object form and the array form of reading and the object form of
// writing. A member may be an integer, bool, std::string, std::optional<T>, std::vector<T>,
// std::map<std::string, T> (an object keyed by name, written in key order), another described
// record, a tagged kind or a named enumeration:
// - A tagged kind is a struct deriving from std::variant<Kinds...>, named by Variants<V>
//   (`static constexpr std::string_view name`); every kind has `kind_name` and a Fields<>
//   description whose `variant_of` is the same name. It is read and written externally tagged: a
//   field-less kind as a bare string, a kind with fields as an object of one key.
// - A plain enumeration E is written as its name: EnumNames<E> gives `name` and `names` (indexed
//   by the enumerator's value).
//
// Reading rules, the same for every record, envelope and kind:
// - Object form: keys in any order, matched exactly; a key naming no field is skipped with its
//   whole value, however deep (a depth counter, no recursion, no storage); a field seen twice is
//   an error at its second key, even when the first value was null; at the closing brace the
//   first missing Required field in declaration order is an error; other missing fields keep
//   their default (no value, empty list, false, empty text).
// - Array form: the values in declaration order; the array may end early only if every field left
//   out is Defaulted; more values than fields is an error.
// - Maps: an object only; a key given twice is an error at its second appearance.
// - Integers: whole JSON numbers (no fraction, no exponent, no quotes) within the field's type;
//   texts only strings, booleans only true/false, null only for std::optional, lists only arrays.
// - Nesting: every array or object read into a value spends one level; 127 levels pass, the 128th
//   is an error. Skipped values spend nothing.
// - The message: no byte-order mark, no NUL byte anywhere, one value, then only whitespace. A
//   number beyond the range of a double is refused where a field reads it; inside a skipped
//   value it is passed over like any other number.
// TextRules loosen or tighten three of these for one text (a file people may open in an editor
// is not a message off the wire); their defaults are the rules above.
//
// The machinery that reads by these rules (a stack of frames driven by nlohmann-json's SAX
// tokenizer) is in detail/json_reader.hpp; nothing there is meant to be named by a record's author.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "korvenna/protocol/json_error.hpp"
#include "korvenna/protocol/json_writer.hpp"

namespace korvenna::protocol::json {

// What a missing field means.
enum class Presence : std::uint8_t {
  Required,   // missing key or array position: an error
  Defaulted,  // missing key, or cut off the array's end: the default value
  Optional,   // missing key: the default value; in the array form the position must be there
};

// How one whole text is read, where it departs from the rules above.
struct TextRules {
  // A byte-order mark before the value is passed over instead of refused.
  bool byte_order_mark = false;
  // A record may come in the array form; when false only the object form is read.
  bool array_form = true;
  // A key that names no field may not come twice in one object either (it is still skipped, and
  // keys inside a skipped value are not looked at).
  bool distinct_unknown_keys = false;
};

// Describes record R (see the top of this file).
template <class T>
struct Fields;

// Names a tagged kind V.
template <class V>
struct Variants;

// Names a plain enumeration E and its enumerators.
template <class E>
struct EnumNames;

}  // namespace korvenna::protocol::json

// The reader machinery works from the declarations above; what follows binds it to them.
#include "korvenna/protocol/detail/json_reader.hpp"

namespace korvenna::protocol::json {

// One entry of a field table, as field() makes it (a table without fields is a
// std::array<Slot, 0>).
using Slot = detail::Slot;

// The slot of member `M` under `name`.
template <auto M>
constexpr Slot field(std::string_view name, Presence presence = Presence::Required) {
  return detail::slot_of<M>(name, presence);
}

// Reads `text` as exactly one T by the rules at the top of this file.
template <class T>
[[nodiscard]] std::expected<T, JsonError> read_json(std::string_view text, TextRules rules = {}) {
  return detail::read_root<T>(text, rules);
}

// Writes `value` in the canonical object form (compact or indented, as the writer was made).
template <class T>
void write_json(JsonWriter& w, const T& value) {
  detail::Codec<T>::write(w, value);
}

}  // namespace korvenna::protocol::json
