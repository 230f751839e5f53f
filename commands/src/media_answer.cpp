/*
 * Decides whether bytes written as a JSON array of decimal numbers fit the budget of one answer,
 * and if not, reports their size and how many would fit. The cost depends on the byte values as
 * well as their count, so every check walks the data. A body framed as two parts is judged part by
 * part.
 */
#include "korvenna/commands/media_answer.hpp"

#include <array>

namespace korvenna::commands {

namespace {

constexpr std::uint64_t kArrayBudget = kMediaAnswerLimit - kMediaAnswerEnvelope;

constexpr std::array<std::uint8_t, 256> kDigits = [] {
  std::array<std::uint8_t, 256> d{};
  for (unsigned b = 0; b < 256; ++b) d[b] = b >= 100 ? 3 : b >= 10 ? 2 : 1;
  return d;
}();

// Needs at + 4 bytes to be present and does not check it. The lowest byte comes first: 10 00 00 00
// in hex gives 16.
std::uint32_t read_u32le(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::optional<MediaTooLarge> part_refusal(std::span<const std::uint8_t> part) {
  if (fits_one_answer(part)) return std::nullopt;
  return MediaTooLarge{part.size(), largest_fitting_size(part)};
}

}  // namespace

// For the bytes 7, 42, 255 the text is [7,42,255]: 1 + 3 for brackets and commas, 1 + 2 + 3
// digits, 10 in all.
std::uint64_t media_array_length(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 2;
  std::uint64_t n = 1 + bytes.size();  // '[', a comma after every byte but the last, ']'
  for (const std::uint8_t b : bytes) n += kDigits[b];
  return n;
}

bool fits_one_answer(std::span<const std::uint8_t> bytes) {
  return media_array_length(bytes) <= kArrayBudget;
}

std::uint64_t largest_fitting_size(std::span<const std::uint8_t> bytes) {
  std::uint64_t length = 1;  // '['; each byte then adds its digits and a comma or the closing ']'
  std::uint64_t count = 0;
  for (const std::uint8_t b : bytes) {
    if (length + kDigits[b] + 1 > kArrayBudget) break;
    length += kDigits[b] + 1;
    ++count;
  }
  return count;
}

std::optional<MediaTooLarge> one_answer_refusal(std::span<const std::uint8_t> body) {
  if (body.size() >= 12 && body[0] == 'K' && body[1] == 'M' && body[2] == 'G' && body[3] == '1') {
    const std::uint64_t full = read_u32le(body, 4);
    const std::uint64_t mini = read_u32le(body, 8);
    // The lengths are 64-bit here, so the sum cannot wrap. Only an exact match, such as 12 + 5 + 3
    // for a body of 20 bytes, counts as framed; otherwise the body is judged whole.
    if (12 + full + mini == body.size()) {
      if (auto r = part_refusal(body.subspan(12, full))) return r;
      return part_refusal(body.subspan(12 + full, mini));
    }
  }
  return part_refusal(body);
}

std::string media_too_large_text(const MediaTooLarge& refusal) {
  return "too_large: файл не поместится в один ответ сервера и не скачается: " + std::to_string(refusal.size) +
         " байт, для таких данных не больше " + std::to_string(refusal.largest) + " байт";
}

}  // namespace korvenna::commands
