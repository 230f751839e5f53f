// Whether a stored medium can ever come back to a reader.
//
// The server answers every read of a medium (the `media` scheme and `download_media` alike) with
// one MediaData answer: its bytes a JSON array of decimal numbers ("[0,17,255]") inside one frame,
// whose payload is at most transport::kMaxFramePayload. An upload whose answer would not fit
// would succeed and then never be readable, so it is refused before a byte of it is sent.
//
// The array's length is computed exactly from the bytes (one to three digits a byte, a comma
// between two bytes, the brackets); the rest of the answer, {"req_id":<n>,"body":{"MediaData":
// {"bytes":...}}}, is at most 63 characters, and kMediaAnswerEnvelope keeps room for it and for
// whatever else a server writes beside it. A picture goes up as the image pair container, and
// the server answers its full and its mini image separately: each of them must fit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvenna::commands {

inline constexpr std::uint64_t kMediaAnswerLimit = 16 * 1024 * 1024;
inline constexpr std::uint64_t kMediaAnswerEnvelope = 1024;

// The length of `bytes` written as a JSON array of decimal numbers without blanks.
[[nodiscard]] std::uint64_t media_array_length(std::span<const std::uint8_t> bytes);

// Whether one answer carries `bytes`: the array and the envelope within the limit.
[[nodiscard]] bool fits_one_answer(std::span<const std::uint8_t> bytes);

// The length of the longest beginning of `bytes` that one answer carries: the largest size that
// fits for data like these (all of `bytes` when they fit).
[[nodiscard]] std::uint64_t largest_fitting_size(std::span<const std::uint8_t> bytes);

struct MediaTooLarge {
  std::uint64_t size = 0;     // of the part that does not fit
  std::uint64_t largest = 0;  // largest_fitting_size of that part

  friend bool operator==(const MediaTooLarge&, const MediaTooLarge&) = default;
};

// None when every answer the upload body will be read back in fits; otherwise the first part that
// does not (a valid image pair container: its full image, then its mini image; any other body:
// the body itself).
[[nodiscard]] std::optional<MediaTooLarge> one_answer_refusal(std::span<const std::uint8_t> body);

// The command's failure text for a refused upload. It begins with the code "too_large", which the
// page's upload error texts look for.
[[nodiscard]] std::string media_too_large_text(const MediaTooLarge& refusal);

}  // namespace korvenna::commands
