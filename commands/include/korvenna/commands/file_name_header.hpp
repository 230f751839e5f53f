// The file name an upload carries in its "x-filename" header.
//
// A request header holds ASCII only, while a user's file names are mostly not ("Отчёт.pdf"), so
// the page always writes the name as percent-encoded UTF-8 (encodeURIComponent's form):
//
//   decode_file_name_header("%D0%9E%D1%82%D1%87%D1%91%D1%82.pdf") -> "Отчёт.pdf"
//   decode_file_name_header("a.txt")                              -> "a.txt"   (nothing to decode)
//   decode_file_name_header("100%25.txt")                         -> "100%.txt"
//   decode_file_name_header("a%0Ab.txt")                          -> none      (a line feed)
//   decode_file_name_header("%D0.txt")                            -> none      (not UTF-8)
//   decode_file_name_header("a%E2%80%AEfdp.exe")                  -> "afdp.exe" (no override)
//   decode_file_name_header("%20%20")                             -> none      (blank)
//
// What does not decode to a usable name is no name: the upload goes on without one, as it would
// without the header. The name is the user's text for the server to keep; it is never a path
// here, and the download rules make whatever comes back safe to save.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvenna::commands {

// The name in `header`: each "%" followed by two hexadecimal digits (either case) is the byte
// they give, every other byte must be visible ASCII (0x20..0x7E) and stands for itself. The
// bytes must then be well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF) without control characters (U+0000..U+001F, U+007F..U+009F). The hidden format
// characters (text_bytes.hpp: the bidirectional controls, the zero-width ones) are dropped, so
// that no name can pass for another; what is left must not be blank (empty, or white space
// alone). Anything else, a "%" without two hexadecimal digits after it included, gives none.
[[nodiscard]] std::optional<std::string> decode_file_name_header(std::string_view header);

}  // namespace korvenna::commands
