/*
 * Looks up embedded assets by request path, decides the content type to answer with and unpacks
 * the brotli bytes. The type comes from the leading bytes first and from the extension only when
 * no signature fits, so a PNG stored under a .js name is still sent as image/png. Nothing here
 * keeps state between calls.
 */
#include "korvenna/desktop/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstring>

namespace korvenna::desktop {

// The comparison is exact, apart from "/" standing for "/index.html"; the first entry wins if two
// share a path. The result points at the table's own entry, and null means no such asset.
const Asset* AssetTable::find(std::string_view request_path) const {
  if (request_path == "/") request_path = "/index.html";
  for (const Asset& asset : entries_) {
    if (asset.path == request_path) return &asset;
  }
  return nullptr;
}

namespace {

struct Signature {
  std::size_t offset;
  std::string_view bytes;
};

// Both parts must match. WebP needs the two: "RIFF" also begins other formats, and "WEBP" follows
// at offset 8, after a four-byte length.
struct SniffRule {
  std::array<Signature, 2> parts;  // a second part with empty bytes is unused
  std::string_view type;
};

// Binary signatures only: a text file has none, so it goes by its extension.
constexpr std::string_view png_magic{"\x89PNG\r\n\x1a\n", 8};
// The explicit length is needed: built from the literal alone, the view would end at the first
// zero byte and be empty.
constexpr std::string_view ico_magic{"\x00\x00\x01\x00", 4};
// The literal is split because "\x00asm" would read the "a" as one more hex digit.
constexpr std::string_view wasm_magic{
    "\x00"
    "asm",
    4};
constexpr std::array<SniffRule, 10> sniff_rules{{
    {{{{0, png_magic}, {0, {}}}}, "image/png"},
    {{{{0, "\xFF\xD8\xFF"}, {0, {}}}}, "image/jpeg"},
    {{{{0, "GIF87a"}, {0, {}}}}, "image/gif"},
    {{{{0, "GIF89a"}, {0, {}}}}, "image/gif"},
    {{{{0, "RIFF"}, {8, "WEBP"}}}, "image/webp"},
    {{{{0, ico_magic}, {0, {}}}}, "image/vnd.microsoft.icon"},
    {{{{0, "wOFF"}, {0, {}}}}, "font/woff"},
    {{{{0, "wOF2"}, {0, {}}}}, "font/woff2"},
    {{{{0, wasm_magic}, {0, {}}}}, "application/wasm"},
    {{{{0, "%PDF-"}, {0, {}}}}, "application/pdf"},
}};

bool matches(std::span<const std::uint8_t> data, const Signature& sig) {
  if (sig.bytes.empty()) return true;
  // Short data is a mismatch, never a read past its end: WebP's second part needs 8 + 4 = 12
  // bytes.
  if (data.size() < sig.offset + sig.bytes.size()) return false;
  return std::memcmp(data.data() + sig.offset, sig.bytes.data(), sig.bytes.size()) == 0;
}

// Only the last path segment counts, so "/v1.2/app" has no extension and "/app.min.js" gives "js".
// Case is kept.
std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> leading_bytes) {
  for (const SniffRule& rule : sniff_rules) {
    if (matches(leading_bytes, rule.parts[0]) && matches(leading_bytes, rule.parts[1])) {
      return std::string(rule.type);
    }
  }
  const std::string_view ext = extension_of(path);
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  return "text/html; charset=utf-8";
}

std::expected<std::vector<std::uint8_t>, std::string> decompress(std::span<const std::uint8_t> brotli,
                                                                 std::size_t expected_size) {
  // One byte more than expected, so that a longer stream shows as an error rather than fitting.
  std::vector<std::uint8_t> out(expected_size + 1);
  // In and out: the room in the buffer before the call, the bytes written after it.
  std::size_t out_size = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(brotli.size(), brotli.data(), &out_size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected(std::string("brotli stream is corrupt, truncated or longer than expected"));
  }
  // Catches a shorter stream, and one exactly a byte longer, which still fits the buffer.
  if (out_size != expected_size) {
    return std::unexpected("brotli stream gives " + std::to_string(out_size) + " bytes, expected " +
                           std::to_string(expected_size));
  }
  out.resize(out_size);
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decompress(const Asset& asset) {
  return decompress(asset.compressed, asset.size);
}

}  // namespace korvenna::desktop
