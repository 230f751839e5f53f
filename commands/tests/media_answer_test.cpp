// Whether a medium comes back in one answer: the JSON array's length, the boundary of the frame,
// and the image pair container, whose two images come back separately.
#include "korvenna/commands/media_answer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvenna::commands {
namespace {

using Bytes = std::vector<std::uint8_t>;

// n copies of b, then the extra bytes.
Bytes repeated(std::size_t n, std::uint8_t b, const Bytes& extra = {}) {
  Bytes out(n, b);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

Bytes pair_of(const Bytes& full, const Bytes& mini) {
  Bytes out = {'K', 'M', 'G', '1'};
  for (const std::size_t n : {full.size(), mini.size()}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), full.begin(), full.end());
  out.insert(out.end(), mini.begin(), mini.end());
  return out;
}

TEST(MediaAnswerTest, ArrayLengthIsTheTextOfTheNumbers) {
  struct Case {
    Bytes bytes;
    std::string text;  // as a JSON writer puts it
  };
  const std::vector<Case> cases = {
      {{}, "[]"}, {{0}, "[0]"}, {{9, 10}, "[9,10]"}, {{99, 100}, "[99,100]"}, {{255, 0, 255}, "[255,0,255]"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_array_length(c.bytes), c.text.size()) << c.text;
}

// The array may take the limit less the envelope: 16,776,192 characters. Each case is data that
// makes exactly that many, then the same with one byte more.
TEST(MediaAnswerTest, TheBoundaryIsExact) {
  constexpr std::uint64_t budget = kMediaAnswerLimit - kMediaAnswerEnvelope;
  ASSERT_EQ(budget, 16'776'192u);
  struct Case {
    const char* name;
    Bytes at_limit;
  };
  const std::vector<Case> cases = {
      // "[" + 4,194,047 * "255," + "42]"
      {"three digits a byte", repeated(4'194'047, 255, {42})},
      // "[" + 8,388,094 * "9," + "99]"
      {"one digit a byte", repeated(8'388'094, 9, {99})},
      // "[" + 5,592,063 * "50," + "7]"
      {"two digits a byte", repeated(5'592'063, 50, {7})},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(media_array_length(c.at_limit), budget) << c.name;
    EXPECT_TRUE(fits_one_answer(c.at_limit)) << c.name;
    EXPECT_EQ(one_answer_refusal(c.at_limit), std::nullopt) << c.name;
    EXPECT_EQ(largest_fitting_size(c.at_limit), c.at_limit.size()) << c.name;

    Bytes over = c.at_limit;
    over.push_back(0);
    EXPECT_FALSE(fits_one_answer(over)) << c.name;
    EXPECT_EQ(one_answer_refusal(over), (MediaTooLarge{over.size(), c.at_limit.size()})) << c.name;
  }
}

// Data of three-digit bytes only: the largest size that fits is about 4 MiB, of one-digit bytes
// about 8 MiB; what does not fit says how much of it would.
TEST(MediaAnswerTest, LargestFittingSizeDependsOnTheData) {
  EXPECT_EQ(largest_fitting_size(repeated(5'000'000, 200)), 4'194'047u);
  EXPECT_EQ(largest_fitting_size(repeated(9'000'000, 1)), 8'388'095u);
  EXPECT_EQ(largest_fitting_size({}), 0u);
}

// A picture comes back as its full image and its mini image, each in its own answer; a body that
// only looks like an image pair is judged whole.
TEST(MediaAnswerTest, AnImagePairIsJudgedByItsTwoImages) {
  const Bytes full_at_limit = repeated(5'592'063, 50, {7});
  Bytes full_over = full_at_limit;
  full_over.push_back(1);
  const Bytes mini = repeated(1000, 128);
  struct Case {
    const char* name;
    Bytes body;
    std::optional<MediaTooLarge> refusal;
  };
  const std::vector<Case> cases = {
      // The container is larger than one answer carries, but each image fits.
      {"both images fit", pair_of(full_at_limit, full_at_limit), std::nullopt},
      {"the full image one byte over", pair_of(full_over, mini), MediaTooLarge{full_over.size(), full_at_limit.size()}},
      {"the mini image one byte over", pair_of(mini, full_over), MediaTooLarge{full_over.size(), full_at_limit.size()}},
      {"an empty pair", pair_of({}, {}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(one_answer_refusal(c.body), c.refusal) << c.name;

  // Lengths that do not add up to the body: not a container, so the whole body counts.
  Bytes broken = pair_of(full_at_limit, full_at_limit);
  broken.push_back(0);
  ASSERT_TRUE(one_answer_refusal(broken).has_value());
  EXPECT_EQ(one_answer_refusal(broken)->size, broken.size());
}

TEST(MediaAnswerTest, TheRefusalTextCarriesTheCodeAndTheSizes) {
  EXPECT_EQ(media_too_large_text({4'194'049, 4'194'048}),
            "too_large: файл не поместится в один ответ сервера и не скачается: 4194049 байт, для таких данных не "
            "больше 4194048 байт");
}

}  // namespace
}  // namespace korvenna::commands
