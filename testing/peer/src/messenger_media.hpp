// Pictures for the messenger: the demo PNG files, the tiny preview string, the image pair
// container the page uploads, and the pixel size of a stored picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvenna/peer/bytes.hpp"

namespace korvenna::peer::media {

std::string base64(ByteView bytes);
// The strict reverse of base64: padded to a multiple of four, no other characters, unused bits
// zero; nullopt for anything else.
[[nodiscard]] std::optional<Bytes> from_base64(std::string_view text);

// "v1:" W "x" H ":" and the base64 of the W*H RGB triples, row by row.
std::string tiny_preview(std::uint32_t width, std::uint32_t height, ByteView rgb);

// "KMG1", full length and mini length (u32 little-endian), the full image, the mini image.
Bytes pack_image_pair(ByteView full, ByteView mini);
struct ImagePair {
  ByteView full;
  ByteView mini;
};
// nullopt unless the bytes are exactly one such container.
[[nodiscard]] std::optional<ImagePair> split_image_pair(ByteView bytes);

// Width and height of a PNG, JPEG or WebP file; nullopt for anything else or a damaged header.
[[nodiscard]] std::optional<std::pair<std::int64_t, std::int64_t>> picture_size(ByteView file);

}  // namespace korvenna::peer::media
