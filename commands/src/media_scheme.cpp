/*
 * Turns a media URI into request parameters, and a fetch result into a status, headers and body.
 * On the way in, the query is split at '&', the value is percent-decoded and then repaired to
 * well-formed UTF-8, and the container text is parsed as a signed 64-bit number. On the way out,
 * the content type is judged from the leading bytes, and errors become 404 or 503 without caching.
 * No state is kept between calls.
 */
#include "korvenna/commands/media_scheme.hpp"

#include <cstddef>
#include <limits>

#include "korvenna/commands/text_bytes.hpp"

namespace korvenna::commands {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Turns "a%20b+c" into "a b c". A broken escape such as "%4" or "%zz" stays as literal text
// instead of failing. The result may be ill-formed UTF-8, which is why query_param repairs it
// afterwards.
std::string percent_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return bytes;
}

// Copies well-formed UTF-8 and puts one U+FFFD in place of each maximal subpart of an
// ill-formed sequence: the longest start of a well-formed sequence, or a single byte that can
// start none.
std::string utf8_or_replacement(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto step = utf8_step(bytes, i);
    if (step.code) {
      text.append(bytes.substr(i, step.length));
    } else {
      text.append(kReplacement);
    }
    i += step.length;
  }
  return text;
}

bool starts_with(std::span<const std::uint8_t> body, std::size_t at, std::string_view magic) {
  if (body.size() < at + magic.size()) return false;
  for (std::size_t k = 0; k < magic.size(); ++k) {
    // char may be signed, so without the cast a magic byte such as 0x89 could compare as -119 and
    // not match 137.
    if (body[at + k] != static_cast<unsigned char>(magic[k])) return false;
  }
  return true;
}

}  // namespace

// The first match wins. The key is compared undecoded and must be the single character before '='.
// "c=" gives an empty string, while a bare "c" is skipped and can end in nullopt.
std::optional<std::string> query_param(std::string_view query, char key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    if (equals == 1 && piece[0] == key) {
      return utf8_or_replacement(percent_decode(piece.substr(2)));
    }
    // After the last piece this is size + 1, which ends the loop; a start equal to size is still
    // valid for substr.
    start = end + 1;
  }
  return std::nullopt;
}

// Takes decimal digits with an optional sign; leading zeros are accepted. Empty text, a lone sign,
// spaces and values outside int64 give nullopt.
std::optional<std::int64_t> parse_container_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude is gathered unsigned so that -2^63, whose magnitude no int64 holds, fits.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests magnitude * 10 + digit against the limit without computing it, so nothing overflows.
    // After 922337203685477580, a 7 passes for a positive number and an 8 is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Two's complement: 0 - magnitude, done unsigned so that 2^63 does not overflow.
  return static_cast<std::int64_t>(std::uint64_t{0} - magnitude);
}

std::string_view media_query(std::string_view uri) {
  const std::size_t mark = uri.find('?');
  return mark == std::string_view::npos ? std::string_view{} : uri.substr(mark + 1);
}

MediaRequestParams media_request_params(std::string_view uri) {
  const std::string_view query = media_query(uri);
  MediaRequestParams params;
  // A container that does not parse is left empty just like a missing one, and media_fetch_task
  // answers 404 to both.
  if (auto c = query_param(query, 'c')) params.container = parse_container_id(*c);
  params.reference = query_param(query, 'r');
  return params;
}

std::string_view media_content_type(std::span<const std::uint8_t> body) {
  // RIFF also wraps other formats such as WAV, so the form type at offset 8 decides, after the
  // four-byte size.
  if (starts_with(body, 0, "RIFF") && body.size() >= 12) {
    return starts_with(body, 8, "WEBP") ? "image/webp" : "application/octet-stream";
  }
  if (starts_with(body, 0, "OggS")) return "audio/ogg";
  if (starts_with(body, 0, "\x89PNG")) return "image/png";
  if (starts_with(body, 0, "\x1A\x45\xDF\xA3")) return "video/webm";
  return "application/octet-stream";
}

// The max-age is 365 days, and immutable spares the client from asking again, so a given URI has
// to keep meaning the same bytes.
MediaAnswer media_ok_response(std::vector<std::uint8_t> bytes) {
  MediaAnswer answer;
  answer.status = 200;
  // The content type is read from bytes, so this must come before they are moved into the body.
  answer.headers = {
      {"Content-Type", std::string(media_content_type(bytes))},
      {"Cache-Control", "public, max-age=31536000, immutable"},
      {"Access-Control-Allow-Origin", "*"},
  };
  answer.body = std::move(bytes);
  return answer;
}

MediaAnswer media_error_response(std::uint16_t status) {
  MediaAnswer answer;
  answer.status = status;
  answer.headers = {
      {"Cache-Control", "no-store"},
      {"Access-Control-Allow-Origin", "*"},
  };
  return answer;
}

std::uint16_t media_error_status(MediaFetchError error) {
  switch (error) {
    case MediaFetchError::Server:
    case MediaFetchError::Protocol:
      return 404;
    case MediaFetchError::Transport:
    case MediaFetchError::Closed:
    case MediaFetchError::Timeout:
      return 503;
  }
  // Reached only by a value outside the listed enumerators. With no default in the switch,
  // compilers can warn when an enumerator is added and not handled.
  return 503;
}

}  // namespace korvenna::commands
