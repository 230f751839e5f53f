/*
 * Checks how the page's files are embedded and served: the content type chosen for a file, the
 * lookup by request path, the brotli decompression, and two tables generated at build time. The
 * first three are tested on data made here. The generated tables then run through the same
 * functions and are compared with the fixture folder, or with names and contents written out
 * below.
 */
#include "desktop_fixture_assets/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "desktop_odd_assets/assets.hpp"
#include "korvenna/desktop/assets.hpp"

namespace korvenna::desktop {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Gives the tests a valid stream to decompress or to damage. BrotliEncoderCompress takes the
// buffer's capacity in size and leaves the number of bytes written there, which the resize then
// cuts the buffer to.
std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(ContentType, SniffThenExtensionThenHtml) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  // The length is given because the text holds NUL bytes; without it the string would end after 5
  // bytes, before the WEBP that tells this RIFF from the WAVE one.
  const std::string webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
  const std::string wave("RIFF\x10\0\0\0WAVEfmt ", 16);
  struct Case {
    std::string path;
    std::string leading;
    std::string type;
  };
  const Case cases[] = {
      // Leading bytes decide over the name.
      {"/korvenna.png", png, "image/png"},
      {"/assets/disguised.js", png, "image/png"},
      {"/a.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"/a.gif", "GIF89a..", "image/gif"},
      {"/a.gif", "GIF87a..", "image/gif"},
      {"/a.webp", webp, "image/webp"},
      {"/a.woff2", "wOF2....", "font/woff2"},
      {"/a.wasm", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      // A RIFF that is not WebP, a truncated signature and text go by the extension.
      {"/a.css", wave, "text/css"},
      {"/a.js", std::string("\x89PN", 3), "text/javascript"},
      {"/index.html", "<!doctype html>", "text/html; charset=utf-8"},
      {"/assets/index-CjhDImpl.js", "const a=1;", "text/javascript"},
      {"/assets/index-DIJzSlF0.css", ":root{}", "text/css"},
      {"/empty.js", "", "text/javascript"},
      // Any other extension, or none, is HTML.
      {"/logo.svg", "<svg xmlns=", "text/html; charset=utf-8"},
      {"/data.json", "{}", "text/html; charset=utf-8"},
      {"/README", "plain", "text/html; charset=utf-8"},
      {"/assets.js/file", "x", "text/html; charset=utf-8"},
      {"/a.JS", "x", "text/html; charset=utf-8"},
      {"/archive.tar.css", "x", "text/css"},
  };
  for (const Case& c : cases) {
    const auto leading = bytes_of(c.leading);
    EXPECT_EQ(content_type_for(c.path, leading), c.type) << c.path;
  }
}

// Only "/" stands for another path, the index. Everything else must match byte for byte: no case
// folding, no percent-decoding, no resolving of dots or doubled slashes.
TEST(AssetTable, LookupIsExact) {
  // The lookup never looks at the contents, so all entries share one dummy byte.
  static constexpr std::array<std::uint8_t, 1> none{0};
  const std::array<Asset, 3> entries{{
      {"/index.html", "text/html; charset=utf-8", none, 0},
      {"/assets/a.js", "text/javascript", none, 0},
      {"/korvenna.png", "image/png", none, 0},
  }};
  const AssetTable table{entries};
  struct Case {
    std::string_view request;
    const Asset* found;
  };
  const Case cases[] = {
      {"/", &entries[0]},
      {"/index.html", &entries[0]},
      {"/assets/a.js", &entries[1]},
      {"/korvenna.png", &entries[2]},
      {"", nullptr},
      {"index.html", nullptr},
      {"/Index.html", nullptr},
      {"/index.html/", nullptr},
      {"/./index.html", nullptr},
      {"//index.html", nullptr},
      {"/assets/", nullptr},
      {"/assets/a.js%00", nullptr},
      {"/assets/../index.html", nullptr},
  };
  // Comparing addresses also shows that the table refers to the caller's entries instead of
  // copying them, so the array must outlive the table.
  for (const Case& c : cases) EXPECT_EQ(table.find(c.request), c.found) << c.request;
  EXPECT_EQ(AssetTable{}.find("/"), nullptr);
}

TEST(Decompress, WholeStreamOfTheKnownLengthOnly) {
  std::vector<std::uint8_t> data(100000);
  // i * 31 alone would repeat every 256 bytes; the shifted term changes that, so byte 0 is 0 and
  // byte 256 is 2. A piece decoded at the wrong place therefore shows up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
  const auto stream = brotli(data);

  auto ok = decompress(stream, data.size());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(*ok, data);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> stream;
    std::size_t expected_size;
  };
  std::vector<std::uint8_t> flipped = stream;
  // XOR with a nonzero value is certain to change the byte, and the middle of the stream is away
  // from its header and its end.
  flipped[flipped.size() / 2] ^= 0x55;
  // Each case breaks one thing: the announced size, or the stream itself. The plain text is 24
  // bytes long and announced as 24, so its length gives no reason to refuse it.
  const Case bad[] = {
      {"expected longer", stream, data.size() + 1},
      {"expected shorter", stream, data.size() - 1},
      {"expected nothing", stream, 0},
      {"truncated", std::vector<std::uint8_t>(stream.begin(), stream.end() - 3), data.size()},
      {"empty input", {}, data.size()},
      {"not brotli", bytes_of("plain text, not a stream"), 24},
      {"corrupt", flipped, data.size()},
  };
  for (const Case& c : bad) {
    const auto result = decompress(c.stream, c.expected_size);
    // A flipped byte inside a literal run can still decode to the right length with other bytes;
    // it must then at least not give the original back.
    if (result.has_value()) {
      EXPECT_NE(*result, data) << c.what;
      // Fails for any other case that decodes, since only the flipped byte may get this far.
      EXPECT_STREQ(c.what, "corrupt");
    }
  }
  // Empty data still encodes to a stream of at least one byte, unlike the "empty input" case
  // above, where there is no stream at all.
  const auto empty = brotli({});
  auto nothing = decompress(empty, 0);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
}

// The generated table against the folder it was made from.
TEST(GeneratedTable, EveryFileOfTheFolderDecompressesToItsBytes) {
  namespace fs = std::filesystem;
  const fs::path root = KORVENNA_FIXTURE_PAGE_DIR;
  // Collected apart from the table, so that the comparison at the end catches both a file the
  // table lacks and an entry whose file is gone.
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    // Built by push_back and append: g++ 12 flags "/" + ... with a false -Wrestrict.
    const std::string relative = fs::relative(item.path(), root).generic_string();
    std::string path;
    path.push_back('/');
    path.append(relative);
    on_disk.insert(path);
  }
  const AssetTable& table = fixture::page_assets();
  std::set<std::string> in_table;
  for (const Asset& asset : table.entries()) {
    in_table.insert(std::string(asset.path));
    // The leading slash has to go: joining a path that starts with one would discard root and open
    // the file from the top of the file system.
    std::ifstream in(root / std::string(asset.path.substr(1)), std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto served = decompress(asset);
    ASSERT_TRUE(served.has_value()) << asset.path << ": " << served.error();
    EXPECT_EQ(*served, file) << asset.path;
    EXPECT_EQ(asset.size, file.size()) << asset.path;
    // Brotli can make a tiny or incompressible file slightly larger, hence the 16 bytes of room.
    EXPECT_LT(asset.compressed.size(), file.size() + 16) << asset.path;
    // The type stored at build time must equal what the runtime rule gives for the same name and
    // bytes.
    EXPECT_EQ(asset.content_type, content_type_for(asset.path, file)) << asset.path;
  }
  EXPECT_EQ(in_table, on_disk);

  struct Expect {
    const char* path;
    const char* type;
  };
  // Types written out by hand, since the loop above would not notice a rule that is wrong on both
  // sides.
  for (const Expect& e : {Expect{"/", "text/html; charset=utf-8"}, Expect{"/assets/probe.js", "text/javascript"},
                          Expect{"/assets/probe.css", "text/css"}, Expect{"/korvenna-test.png", "image/png"}}) {
    const Asset* asset = table.find(e.path);
    ASSERT_NE(asset, nullptr) << e.path;
    EXPECT_EQ(asset->content_type, e.type) << e.path;
  }
}

// File names that a C++ string literal has to escape come through the generated source intact.
TEST(GeneratedTable, OddNamesEmptyFilesAndNestedFolders) {
  struct Case {
    std::string path;
    std::string content;
    const char* type;
  };
  // Listed in the byte order the table must have: the Cyrillic name comes last because its UTF-8
  // bytes lie above ASCII. The backslash between the question marks keeps the compiler from
  // reading a trigraph.
  const Case cases[] = {
      {"/deep/er/still/data", "x\1\2\3\177y", "text/html; charset=utf-8"},
      {"/empty.html", "", "text/html; charset=utf-8"},
      {"/we'ird ?\?= name #1.js", "let a = \"?\?=\";\n", "text/javascript"},
      {"/папка/файл.css", "body{}", "text/css"},
  };
  const AssetTable& table = odd::assets();
  // Stops the test on a different count, as the loop indexes the table by the position of the
  // case.
  ASSERT_EQ(table.entries().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(table.entries()[i].path, c.path) << "sorted by path, entry " << i;
    const Asset* asset = table.find(c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
    auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes.has_value()) << c.path;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.content) << c.path;
  }
}

}  // namespace
}  // namespace korvenna::desktop
