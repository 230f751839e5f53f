// The messenger's wire forms: how the fields of a request are read, and how answers and pushes
// are written. The readers refuse a missing or mistyped field with the Error the client gets back;
// the writers put the fields into the envelope in one of the three answer forms (the client's own
// object form, every record as an array, or unknown keys everywhere) and splice a MediaData
// answer's bytes in as text, so that megabytes of numbers never become a JSON tree. The JSON is
// nlohmann-json's, never the client's protocol code, so that the two sides check each other.
//
// A refusal travels as the exception Refused from wherever it is found (a reader, a handler) to the
// one place that carries out a request (messenger_requests.cpp), which turns it into the Error
// answer; it never leaves the messenger.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "korvenna/peer/bytes.hpp"
#include "korvenna/peer/messenger.hpp"

namespace korvenna::peer::detail {

using json = nlohmann::ordered_json;

// One stderr line of the messenger ("peer: messenger: ..."), control characters shown as "?".
void messenger_log_line(const std::string& text);

// A refusal while carrying out a request; becomes an Error answer.
struct Refused {
  std::string code;
  std::string message;
};

[[noreturn]] void refuse(std::string code, std::string message);

inline const std::string kNoAccess = "нет доступа к чату";

// ---- reading request fields --------------------------------------------------------------------

const json& field(const json& f, const char* key);
std::int64_t get_i64(const json& f, const char* key);
std::uint64_t get_u64(const json& f, const char* key, std::uint64_t max);
std::string get_text(const json& f, const char* key);
bool get_bool(const json& f, const char* key);
// Absent or null: nullopt.
[[nodiscard]] std::optional<std::int64_t> get_opt_i64(const json& f, const char* key);
[[nodiscard]] std::optional<std::string> get_opt_text(const json& f, const char* key);
// An array of numbers 0..255.
Bytes get_bytes(const json& f, const char* key);

// The upload key as the client writes it: decimal, "-" for negative keys, no leading zeros.
[[nodiscard]] std::optional<std::int64_t> parse_key_text(std::string_view text);

// ---- writing answers and pushes ----------------------------------------------------------------

json opt(const std::optional<std::string>& v);
json opt(const std::optional<std::int64_t>& v);

// The value a MediaData answer's "bytes" field holds until encode_answer puts the array there.
extern const std::string kBytesMark;

// {"req_id": req_id, "body": {kind: fields}} in `form`; `media`, when given, replaces kBytesMark.
std::string encode_answer(std::uint64_t req_id, const std::string& kind, const json& fields, AnswerForm form,
                          const Bytes* media);
// {kind: fields} in `form`.
std::string encode_push(const std::string& kind, const json& fields, AnswerForm form);

Bytes to_payload(const std::string& text);

}  // namespace korvenna::peer::detail
