#pragma once
// The page's files as they are built into the executable: brotli streams with their content type,
// looked up by exact path.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvenna::desktop {

struct Asset {
  std::string_view path;                     // exact, with the leading slash: "/assets/index-x.js"
  std::string_view content_type;             // chosen when the table was generated (content_type_for)
  std::span<const std::uint8_t> compressed;  // one whole brotli stream
  std::size_t size = 0;                      // length after decompression
};

class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const Asset> entries) : entries_(entries) {}

  // Exact match on the request path; "/" stands for "/index.html". No decoding, no normalising:
  // "/index.html?x" or "/./index.html" are not in the table.
  [[nodiscard]] const Asset* find(std::string_view request_path) const;
  std::span<const Asset> entries() const { return entries_; }

 private:
  std::span<const Asset> entries_;
};

// The content type of a served file: sniffed from its leading bytes when they carry a known
// binary signature; otherwise by extension ("html" text/html; charset=utf-8, "js" text/javascript,
// "css" text/css); any other extension gives text/html; charset=utf-8.
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> leading_bytes);

// Decompresses a whole brotli stream whose decompressed length is known; a stream that is corrupt,
// truncated, or of another length is an error (with a short English diagnostic).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decompress(std::span<const std::uint8_t> brotli,
                                                                               std::size_t expected_size);
// Convenience for an asset of the table.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decompress(const Asset& asset);

}  // namespace korvenna::desktop
