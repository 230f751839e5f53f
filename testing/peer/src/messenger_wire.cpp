/*
 * Reads typed values out of a request's JSON fields and writes answers and pushes as JSON text.
 * The required readers go through field() and throw by way of refuse() on a missing, mistyped or
 * out-of-range value, so a handler receives either a value of the asked type or nothing at all.
 * The writers rebuild the fields for the requested form, dump the envelope once and, for an answer
 * with media, replace a marker in the finished text by the byte array.
 */
#include "messenger_wire.hpp"

#include <unistd.h>

#include <charconv>
#include <limits>

namespace korvenna::peer::detail {

void messenger_log_line(const std::string& text) {
  std::string line = "peer: messenger: ";
  for (char c : text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xD0 would be negative, count as
    // below 0x20 and turn into a question mark.
    if (static_cast<unsigned char>(c) < 0x20) {
      line += '?';
    } else {
      line += c;
    }
  }
  line += '\n';
  (void)!::write(2, line.data(), line.size());
}

[[noreturn]] void refuse(std::string code, std::string message) {
  throw Refused{std::move(code), std::move(message)};
}

// ---- reading request fields --------------------------------------------------------------------

const json& field(const json& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end()) refuse("bad_request", std::string("нет поля ") + key);
  return *it;
}

std::int64_t get_i64(const json& f, const char* key) {
  const json& v = field(f, key);
  if (v.is_number_unsigned()) {
    // The library keeps parsed non-negative numbers as unsigned, so the upper bound is checked
    // here: 9223372036854775807 passes, one more falls through to the refusal.
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  }
  refuse("bad_request", std::string("поле ") + key + ": ожидалось целое i64");
}

std::uint64_t get_u64(const json& f, const char* key, std::uint64_t max) {
  const json& v = field(f, key);
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  // A non-negative number can also be stored as signed, for instance when code builds the JSON
  // from an int, and it must pass the same bound. The library counts unsigned values as integers
  // too, hence the extra test.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  refuse("bad_request", std::string("поле ") + key + ": ожидалось целое без знака");
}

std::string get_text(const json& f, const char* key) {
  const json& v = field(f, key);
  if (!v.is_string()) refuse("bad_request", std::string("поле ") + key + ": ожидался текст");
  return v.get<std::string>();
}

bool get_bool(const json& f, const char* key) {
  const json& v = field(f, key);
  if (!v.is_boolean()) refuse("bad_request", std::string("поле ") + key + ": ожидалось true или false");
  return v.get<bool>();
}

std::optional<std::int64_t> get_opt_i64(const json& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return std::nullopt;
  return get_i64(f, key);
}

std::optional<std::string> get_opt_text(const json& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return std::nullopt;
  return get_text(f, key);
}

Bytes get_bytes(const json& f, const char* key) {
  const json& v = field(f, key);
  if (!v.is_array()) refuse("bad_request", std::string("поле ") + key + ": ожидался массив байтов");
  Bytes out;
  out.reserve(v.size());
  for (const json& e : v) {
    if (!e.is_number_unsigned() || e.get<std::uint64_t>() > 255) {
      refuse("bad_request", std::string("поле ") + key + ": элемент вне 0..255");
    }
    out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
  }
  return out;
}

std::optional<std::int64_t> parse_key_text(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also accepts other spellings of a number. Turning the value back into text catches
  // them: "007" parses as 7 and "-0" as 0, and neither matches its input, so one key has just one
  // spelling.
  if (std::to_string(v) != text) return std::nullopt;
  return v;
}

// ---- writing answers and pushes ----------------------------------------------------------------

namespace {

// With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
// throw instead and the whole answer would be lost.
std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Drops the names and keeps the values in insertion order, which ordered_json preserves, so the
// order in which fields are added decides their positions: {"id":7,"tags":{"a":1}} becomes
// [7,[1]].
json arrayify(const json& v) {
  if (v.is_object()) {
    json out = json::array();
    for (const auto& [k, e] : v.items()) out.push_back(arrayify(e));
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& e : v) out.push_back(arrayify(e));
    return out;
  }
  return v;
}

json with_unknown_keys(const json& v) {
  if (v.is_object()) {
    json out = json::object();
    out["x_first"] = 1;
    for (const auto& [k, e] : v.items()) out[k] = with_unknown_keys(e);
    out["x_last"] = json::parse(R"({"deep":[[{"k":[null,true,"t",-1.5e3]}]],"again":{"x_first":2}})");
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& e : v) out.push_back(with_unknown_keys(e));
    return out;
  }
  return v;
}

}  // namespace

json opt(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}
json opt(const std::optional<std::int64_t>& v) {
  return v ? json(*v) : json(nullptr);
}

// The answer is written around this text, which is then replaced by the array.
const std::string kBytesMark = "\x01media-bytes\x01";

namespace {

// The search runs over dumped text, where the mark's control characters are escaped and quotes
// surround it, so the mark is dumped the same way. It has to be defined after kBytesMark, since
// the initialisers run in this order.
const std::string kBytesMarkDumped = dump(json(kBytesMark));

std::string bytes_array(ByteView bytes) {
  std::string out;
  // Up to three digits and a comma for each byte, plus the two brackets: the bytes 7 and 255
  // reserve 10 characters and fill 7.
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(bytes[i]));
    out.append(buf, end);
  }
  out += ']';
  return out;
}

}  // namespace

std::string encode_answer(std::uint64_t req_id, const std::string& kind, const json& fields, AnswerForm form,
                          const Bytes* media) {
  json body = json::object();
  json env;
  switch (form) {
    case AnswerForm::Object:
      body[kind] = fields;
      env = json::object();
      env["req_id"] = req_id;
      env["body"] = std::move(body);
      break;
    case AnswerForm::Array:
      body[kind] = arrayify(fields);
      env = json::array();
      env.push_back(req_id);
      env.push_back(std::move(body));
      break;
    case AnswerForm::UnknownKeys:
      body[kind] = with_unknown_keys(fields);
      env = json::object();
      env["x_first"] = "envelope";
      env["req_id"] = req_id;
      env["body"] = std::move(body);
      env["x_last"] = json::array({json::object(), json::array()});
      break;
  }
  std::string text = dump(env);
  if (media) {
    // Only the first mark is replaced, quotes included, so the result is a JSON array and not a
    // string. Without a mark the text goes out as it is.
    auto at = text.find(kBytesMarkDumped);
    if (at != std::string::npos) text.replace(at, kBytesMarkDumped.size(), bytes_array(*media));
  }
  return text;
}

std::string encode_push(const std::string& kind, const json& fields, AnswerForm form) {
  json push = json::object();
  switch (form) {
    case AnswerForm::Object:
      push[kind] = fields;
      break;
    case AnswerForm::Array:
      push[kind] = arrayify(fields);
      break;
    case AnswerForm::UnknownKeys:
      push[kind] = with_unknown_keys(fields);
      break;
  }
  return dump(push);
}

Bytes to_payload(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace korvenna::peer::detail
