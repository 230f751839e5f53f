// The `media` URI scheme's pure half: reading a request's URI and building the answers.
//
// The page points its media elements at "media://localhost/m?c=<container>&r=<reference>", the
// reference written as a URI component. The scheme handler takes `c` and `r` out of the query,
// downloads the object through the logged-in session, and answers with one of the two answers
// below. Everything here is pure and cannot fail: the handler and its task (which need the
// session and the shared server state) sit on top of it.
//
//   auto params = media_request_params(uri);       // c and r, each absent when unusable
//   if (!params.container || !params.reference) respond(media_error_response(404));
//   ...
//   respond(media_ok_response(std::move(bytes)));  // 200, content type sniffed from the bytes
//
// Query rules, which the page's URI builder relies on:
// - the query is the text after the URI's first '?' (none: empty); the path is not looked at;
// - pieces are split at every '&'; a piece without '=' is skipped; the key is the text before
//   the first '=' and must be exactly the wanted ASCII letter (case-sensitive, never decoded);
// - the first matching piece wins, even when its value turns out to be unusable;
// - the value is decoded byte by byte: '+' is a blank, '%' and two hex digits is that byte, any
//   other '%' stays literal; the bytes become UTF-8 text with every invalid sequence replaced by
//   U+FFFD (one per maximal subpart, as the Unicode standard recommends).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvenna::commands {

// The decoded value of the first pair of `query` whose key is the single letter `key`, or none.
// A pair with nothing after '=' gives the empty text.
[[nodiscard]] std::optional<std::string> query_param(std::string_view query, char key);

// A container id written in decimal: an optional '+' or '-', then one or more ASCII digits and
// nothing else (leading zeros allowed), within the signed 64-bit range. Anything else is none.
// Note that a plain '+' in a query has already become a blank by then; only "%2B" gives a sign.
[[nodiscard]] std::optional<std::int64_t> parse_container_id(std::string_view text);

// The query of a request URI: the text after its first '?', or empty when there is none.
[[nodiscard]] std::string_view media_query(std::string_view uri);

// What a media request asks for.
struct MediaRequestParams {
  std::optional<std::int64_t> container;  // `c`: absent when missing or not a signed 64-bit number
  std::optional<std::string> reference;   // `r`: absent when missing; may be empty

  friend bool operator==(const MediaRequestParams&, const MediaRequestParams&) = default;
};

// `c` and `r` of a request URI (any path, any scheme part).
[[nodiscard]] MediaRequestParams media_request_params(std::string_view uri);

// One answer to the web view: status, headers in the order they are sent, and the body.
struct MediaAnswer {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  friend bool operator==(const MediaAnswer&, const MediaAnswer&) = default;
};

// The content type of a downloaded object, told from its first bytes alone: WebP (a RIFF of 12
// bytes or more with "WEBP" at 8), Ogg, PNG and WebM (EBML) are known; everything else, JPEG
// included, is "application/octet-stream".
[[nodiscard]] std::string_view media_content_type(std::span<const std::uint8_t> body);

// 200 with the sniffed "Content-Type", "Cache-Control": "public, max-age=31536000, immutable"
// and "Access-Control-Allow-Origin": "*"; the bytes are taken over whole as the body.
[[nodiscard]] MediaAnswer media_ok_response(std::vector<std::uint8_t> bytes);

// `status` (404 or 503) with "Cache-Control": "no-store" and "Access-Control-Allow-Origin": "*",
// no content type and an empty body.
[[nodiscard]] MediaAnswer media_error_response(std::uint16_t status);

// Why a download through the session failed, as far as the answer cares. The session's own error
// type is mapped onto this where the task meets it.
enum class MediaFetchError : std::uint8_t {
  Transport,  // the request could not be handed to the connection
  Server,     // the server refused the request
  Protocol,   // an answer of another kind, or the request could not be encoded
  Closed,     // the session's reader ended before the answer
  Timeout,    // no answer within the session's wait
};

// 404 for what asking again cannot mend (Server, Protocol), 503 for the rest.
[[nodiscard]] std::uint16_t media_error_status(MediaFetchError error);

}  // namespace korvenna::commands
