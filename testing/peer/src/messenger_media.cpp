/*
 * Writes and reads the picture formats the messenger handles, working on bytes in memory without
 * an image library. One half produces data: uncompressed PNG files, base64 text, the tiny preview
 * and the container that joins a full image to its small one. The other half takes bytes of
 * unknown origin, checks lengths before reading, and answers nullopt when the structure does not
 * fit. Only headers are read for a picture's size; pixels are not decoded.
 */
#include "messenger_media.hpp"

#include <array>

#include "korvenna/peer/messenger.hpp"

namespace korvenna::peer {

namespace {

// Runs over a and then b as if they were joined, so put_chunk need not copy type and data
// together. The table is built on the first call and shared after that.
std::uint32_t crc32(ByteView a, ByteView b = {}) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (ByteView part : {a, b}) {
    for (std::uint8_t byte : part) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

// As PNG requires, the length counts the data alone, while the checksum covers the type as well.
void put_chunk(Bytes& out, std::string_view type, ByteView data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  ByteView t = as_bytes(type);
  out.insert(out.end(), t.begin(), t.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32(t, data));
}

}  // namespace

Bytes make_png(std::uint32_t width, std::uint32_t height,
               const std::function<void(std::uint32_t, std::uint32_t, std::uint8_t[3])>& pixel) {
  // Raw scanlines: filter byte 0, then RGB.
  Bytes raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * width));
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x) {
      // Starts black, so a callback that sets nothing still gives a defined pixel.
      std::uint8_t rgb[3] = {0, 0, 0};
      pixel(x, y, rgb);
      raw.insert(raw.end(), rgb, rgb + 3);
    }
  }
  // zlib stream of stored deflate blocks: no compression, so no zlib needed to write it.
  Bytes z = {0x78, 0x01};
  std::size_t pos = 0;
  // Runs at least once: even with no scanlines the stream needs one final block.
  do {
    // A stored block has a 16-bit length, hence the limit. A 96x64 picture has 64 rows of 289
    // bytes, 18496 in all, and fits in one block.
    std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n & 0xFF));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    // The length is followed by its bitwise complement, both low byte first; a decoder compares
    // the two.
    z.push_back(static_cast<std::uint8_t>(~n & 0xFF));
    z.push_back(static_cast<std::uint8_t>((~n >> 8) & 0xFF));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  // Adler-32 over the uncompressed bytes, which closes a zlib stream. Unlike the block lengths it
  // is stored high byte first.
  std::uint32_t s1 = 1, s2 = 0;
  for (std::uint8_t b : raw) {
    s1 = (s1 + b) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  put_be32(z, (s2 << 16) | s1);

  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit, RGB, deflate, adaptive filters, no interlace
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", z);
  put_chunk(out, "IEND", {});
  return out;
}

namespace media {

std::string base64(ByteView bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
  }
  // One byte left gives two characters and "==", two give three characters and "=". The single
  // byte 0x4D becomes "TQ==".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> from_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // An empty text passes and decodes to no bytes, which is not the same as nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts in the last group only. A "=" anywhere else reaches value(), gets -1 and
    // refuses the text.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is no padding
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = k >= 4 - pad ? 0 : value(text[i + static_cast<std::size_t>(k)]);
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Bits below the last byte must be zero, so that each byte string has one text.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
    // Each "=" drops one byte from the group. "TQ==" gives 0x4D0000 and yields 0x4D; "TR==" gives
    // 0x4D1000 and was refused by the check above.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

std::string tiny_preview(std::uint32_t width, std::uint32_t height, ByteView rgb) {
  return "v1:" + std::to_string(width) + "x" + std::to_string(height) + ":" + base64(rgb);
}

Bytes pack_image_pair(ByteView full, ByteView mini) {
  Bytes out = {'K', 'M', 'G', '1'};
  // Low byte first: a length of 300 is written as 2C 01 00 00.
  for (std::size_t n : {full.size(), mini.size()}) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>((n >> (8 * k)) & 0xFF));
  }
  out.insert(out.end(), full.begin(), full.end());
  out.insert(out.end(), mini.begin(), mini.end());
  return out;
}

// The two views point into the given bytes, so those must outlive the result.
std::optional<ImagePair> split_image_pair(ByteView bytes) {
  if (bytes.size() < 12 || bytes[0] != 'K' || bytes[1] != 'M' || bytes[2] != 'G' || bytes[3] != '1')
    return std::nullopt;
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint64_t>(bytes[at]) | (static_cast<std::uint64_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint64_t>(bytes[at + 2]) << 16) | (static_cast<std::uint64_t>(bytes[at + 3]) << 24);
  };
  std::uint64_t f = le32(4), m = le32(8);
  // The lengths are 64 bits wide here, so two large 32-bit values cannot wrap round to a matching
  // sum. Equality also refuses trailing bytes, while an empty image on either side is accepted.
  if (12 + f + m != bytes.size()) return std::nullopt;
  return ImagePair{bytes.subspan(12, f), bytes.subspan(12 + f, m)};
}

namespace {

// Does no bounds check; webp_size compares the file's size before each call.
std::uint32_t le(ByteView in, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | in[at + static_cast<std::size_t>(k)];
  return v;
}

// The canvas size of a WebP file from its first chunk: lossy ("VP8 "), lossless ("VP8L") or
// extended ("VP8X").
std::optional<std::pair<std::int64_t, std::int64_t>> webp_size(ByteView file) {
  auto tag = [&](std::size_t at, std::string_view want) {
    return file.size() >= at + 4 &&
           std::equal(want.begin(), want.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  };
  if (!tag(0, "RIFF") || !tag(8, "WEBP")) return std::nullopt;
  using Size = std::pair<std::int64_t, std::int64_t>;
  if (tag(12, "VP8 ") && file.size() >= 30 && file[23] == 0x9d && file[24] == 0x01 && file[25] == 0x2a) {
    // The low 14 bits of each field are the size; the upper two are a scaling hint and are masked
    // off.
    return Size{le(file, 26, 2) & 0x3fff, le(file, 28, 2) & 0x3fff};
  }
  if (tag(12, "VP8L") && file.size() >= 25 && file[20] == 0x2f) {
    // Width and height are packed in 14 bits each and stored less one, so a field of 0 means 1
    // pixel.
    std::uint32_t bits = le(file, 21, 4);
    return Size{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  if (tag(12, "VP8X") && file.size() >= 30) return Size{le(file, 24, 3) + 1, le(file, 27, 3) + 1};
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> picture_size(ByteView file) {
  if (auto webp = webp_size(file)) return webp;
  static constexpr std::uint8_t png_magic[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // IHDR has to be the first chunk. Its type is at offset 12, after the signature and the chunk
  // length, which puts the width at 16 and the height at 20.
  if (file.size() >= 24 && std::equal(png_magic, png_magic + 8, file.begin()) && file[12] == 'I' && file[13] == 'H' &&
      file[14] == 'D' && file[15] == 'R') {
    return std::pair<std::int64_t, std::int64_t>{get_be32(file.subspan(16)), get_be32(file.subspan(20))};
  }
  if (file.size() >= 4 && file[0] == 0xFF && file[1] == 0xD8) {
    // Walk the marker segments up to the first start-of-frame.
    std::size_t pos = 2;
    while (pos + 4 <= file.size()) {
      if (file[pos] != 0xFF) return std::nullopt;
      std::uint8_t marker = file[pos + 1];
      // A marker may be preceded by any number of 0xFF fill bytes, so this moves on by one byte
      // only.
      if (marker == 0xFF) {
        ++pos;
        continue;
      }
      // These markers stand alone, with no length after them.
      if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        pos += 2;
        continue;
      }
      // The length includes its own two bytes, so anything below 2 is damaged, and the next marker
      // lies at pos + 2 + len.
      std::size_t len = get_be16(file.subspan(pos + 2));
      if (len < 2) return std::nullopt;
      // C4, C8 and CC lie in the same range but do not start a frame.
      bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (sof) {
        // Marker, length, precision, height and width take nine bytes. The height comes first in
        // the file, so the two are swapped in the result.
        if (pos + 9 > file.size() || len < 7) return std::nullopt;
        return std::pair<std::int64_t, std::int64_t>{get_be16(file.subspan(pos + 7)), get_be16(file.subspan(pos + 5))};
      }
      pos += 2 + len;
    }
  }
  return std::nullopt;
}

}  // namespace media
}  // namespace korvenna::peer
