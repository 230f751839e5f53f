// The application's data-protection key as kept in the Secret Service (internal to this layer).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "korvenna/os/protect.hpp"

namespace korvenna::os::detail {

// 32 key bytes that are wiped when the holder goes away, on every path.
class DataKey {
 public:
  DataKey() = default;
  DataKey(const DataKey&) = delete;
  DataKey& operator=(const DataKey&) = delete;
  ~DataKey();

  std::array<std::uint8_t, 32>& bytes() { return bytes_; }
  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

// Fills `key` with the key of `app_identifier` from the default keyring. With `create`, a
// missing key is made from fresh random bytes and stored first; without it a missing key fails
// with KeyMissing. Never prompts.
[[nodiscard]] std::expected<void, ProtectionError> fetch_data_key(std::string_view app_identifier, bool create,
                                                                  DataKey& key);

}  // namespace korvenna::os::detail
