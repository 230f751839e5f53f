// The excerpt of a quoted text: kept whole up to the limit, otherwise cut before the character
// the limit falls in and marked with the caller's marker.
#include "korvenna/protocol/excerpt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvenna::protocol {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Excerpt, KeepsShortTextsAndCutsLongOnesOnACharacterBoundary) {
  static_assert(excerpt_limit == 60);
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"exactly the limit, kept unmarked", repeat("k", 60), repeat("k", 60)},
      {"one byte over", repeat("k", 61), repeat("k", 60) + "…"},
      {"two-byte characters ending on the limit", repeat("ж", 40), repeat("ж", 30) + "…"},
      {"a two-byte character across the limit", "k" + repeat("ж", 40), "k" + repeat("ж", 29) + "…"},
      {"a four-byte character across the limit", repeat("k", 58) + "\xF0\x9F\x98\x80" + "tail", repeat("k", 58) + "…"},
      {"huge", repeat("k", 1 << 20), repeat("k", 60) + "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excerpt(c.text, excerpt_marker_ellipsis), c.want) << c.what;
  }
}

TEST(Excerpt, TheMarkerIsTheCallersAndQuotingAddsTheQuotes) {
  EXPECT_EQ(excerpt(repeat("k", 61), excerpt_marker_ascii), repeat("k", 60) + "...");
  EXPECT_EQ(quoted_excerpt("abc", excerpt_marker_ascii), "\"abc\"");
  EXPECT_EQ(quoted_excerpt(repeat("k", 70), excerpt_marker_ellipsis), "\"" + repeat("k", 60) + "…\"");
  // A text holding the marker or quotes is not escaped: the excerpt is a quotation, not JSON.
  EXPECT_EQ(quoted_excerpt("a\"b...", excerpt_marker_ascii), "\"a\"b...\"");
}

}  // namespace
}  // namespace korvenna::protocol
