// A table of reading cases: each text either reads to the given value or fails with a message
// that contains the given fragment.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvenna::protocol::testing {

template <class T>
struct ReadCase {
  std::string json;
  std::optional<T> want;   // no value: the text must be refused
  std::string error_part;  // for refusals: a fragment of the message
};

template <class T>
ReadCase<T> reads(std::string json, T want) {
  return {std::move(json), std::move(want), {}};
}
template <class T>
ReadCase<T> refuses(std::string json, std::string error_part) {
  return {std::move(json), std::nullopt, std::move(error_part)};
}

template <class T, class Read, class Same>
void check_table(const std::vector<ReadCase<T>>& cases, Read read, Same same) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read(c.json);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_TRUE(same(*got, *c.want));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().message.find(c.error_part), std::string::npos) << got.error().message;
    }
  }
}

template <class T, class Read>
void check_table(const std::vector<ReadCase<T>>& cases, Read read) {
  check_table(cases, read, [](const T& a, const T& b) { return a == b; });
}

}  // namespace korvenna::protocol::testing
