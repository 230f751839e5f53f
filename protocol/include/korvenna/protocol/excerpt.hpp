// Quoting untrusted text inside a message: a bounded excerpt, cut on a character boundary.
//
// A message that quotes its input (the JSON reader's reasons, the page-argument refusals) must not
// grow with it: a 16 MiB key must not become a 16 MiB message. An excerpt keeps at most
// `excerpt_limit` bytes of the text, backs off to the start of the UTF-8 character the limit falls
// in, and marks the cut with the caller's marker; a text within the limit is kept whole, unmarked.
//
//   excerpt("short", excerpt_marker_ascii)         -> "short"
//   excerpt(100 × "ж", excerpt_marker_ellipsis)    -> 30 × "ж" + "…"   (60 bytes, then the mark)
//   quoted_excerpt("abc", excerpt_marker_ellipsis) -> "\"abc\""
//
// The marker is the one thing the callers differ in: the JSON reader's reasons, English texts
// around the tokenizer's own ASCII quotations, end a cut with "..."; the refusal texts the page
// shows end it with "…". Nothing here can fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvenna::protocol {

// The most bytes of the quoted text an excerpt keeps, the marker not counted.
inline constexpr std::size_t excerpt_limit = 60;

inline constexpr std::string_view excerpt_marker_ascii = "...";
inline constexpr std::string_view excerpt_marker_ellipsis = "…";

// `text` itself when it has at most excerpt_limit bytes; otherwise its longest start of at most
// that many bytes that ends on a character boundary, followed by `cut_marker`.
[[nodiscard]] std::string excerpt(std::string_view text, std::string_view cut_marker);

// The excerpt between double quotes, as the messages write a string value they found.
[[nodiscard]] std::string quoted_excerpt(std::string_view text, std::string_view cut_marker);

}  // namespace korvenna::protocol
