// The embedded page against the page build it was made from: every file is there, decompresses
// to the same bytes and carries the content type of the serving rule; index.html refers to
// exactly the files the build emitted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "korvenna/desktop/assets.hpp"
#include "korvenna_page_assets/assets.hpp"

namespace korvenna::shell {
namespace {

namespace fs = std::filesystem;
using korvenna::shell::page::page_assets;

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "/assets/index-x.js" for every file below the build folder.
std::set<std::string> built_paths() {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(KORVENNA_PAGE_DIST)) {
    if (e.is_regular_file()) out.insert("/" + fs::relative(e.path(), KORVENNA_PAGE_DIST).generic_string());
  }
  return out;
}

TEST(PageAssets, EveryBuiltFileDecompressesToItsBytes) {
  const auto built = built_paths();
  std::set<std::string> embedded;
  for (const auto& asset : page_assets().entries()) {
    embedded.insert(std::string(asset.path));
    auto bytes = desktop::decompress(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.path << ": " << bytes.error();
    EXPECT_EQ(*bytes, file_bytes(fs::path(KORVENNA_PAGE_DIST) / std::string(asset.path.substr(1)))) << asset.path;
    EXPECT_LT(asset.compressed.size(), asset.size + 64) << asset.path;
  }
  EXPECT_EQ(embedded, built);
}

// One page, one script, one style sheet, the logo; each served with the type of the rule.
TEST(PageAssets, TheFourFilesWithTheirContentTypes) {
  std::map<std::string, std::string> by_kind;
  for (const auto& asset : page_assets().entries()) {
    const std::string path(asset.path);
    std::string kind;
    if (path == "/index.html")
      kind = "page";
    else if (path == "/korvenna.png")
      kind = "logo";
    else if (std::regex_match(path, std::regex("/assets/index-[A-Za-z0-9_-]+\\.js")))
      kind = "script";
    else if (std::regex_match(path, std::regex("/assets/index-[A-Za-z0-9_-]+\\.css")))
      kind = "style";
    else
      kind = "unexpected " + path;
    EXPECT_FALSE(by_kind.contains(kind)) << "two files of kind " << kind;
    by_kind[kind] = std::string(asset.content_type);
  }
  const std::map<std::string, std::string> expected = {
      {"page", "text/html; charset=utf-8"},
      {"logo", "image/png"},
      {"script", "text/javascript"},
      {"style", "text/css"},
  };
  EXPECT_EQ(by_kind, expected);
  const auto* root = page_assets().find("/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->path, "/index.html");
  EXPECT_EQ(page_assets().find("/index.html?x"), nullptr);
  EXPECT_EQ(page_assets().find("/favicon.ico"), nullptr);
}

// Every local reference of index.html is a file of the table, and every file of the table but
// the page itself is referred to; nothing is loaded from elsewhere.
TEST(PageAssets, IndexNamesExactlyTheEmittedFiles) {
  const auto* index = page_assets().find("/index.html");
  ASSERT_NE(index, nullptr);
  auto bytes = desktop::decompress(*index);
  ASSERT_TRUE(bytes.has_value());
  const std::string html(bytes->begin(), bytes->end());
  std::set<std::string> referenced;
  const std::regex attr(R"re(\b(?:src|href)\s*=\s*"([^"]*)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), attr); it != std::sregex_iterator(); ++it) {
    referenced.insert((*it)[1].str());
  }
  std::set<std::string> others;
  for (const auto& asset : page_assets().entries()) {
    if (asset.path != "/index.html") others.insert(std::string(asset.path));
  }
  EXPECT_EQ(referenced, others) << html;
  EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_EQ(html.find("http:"), std::string::npos);
  EXPECT_EQ(html.find("https:"), std::string::npos);
}

}  // namespace
}  // namespace korvenna::shell
