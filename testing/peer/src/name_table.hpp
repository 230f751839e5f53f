// The command-line names of the peer's switches: one table of (value, name) pairs per switch,
// read both ways.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace korvenna::peer {

template <class E, std::size_t N>
std::string_view name_in(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return "?";
}

template <class E, std::size_t N>
[[nodiscard]] std::optional<E> value_in(const std::array<std::pair<E, std::string_view>, N>& table,
                                        std::string_view name) {
  for (const auto& [v, n] : table) {
    if (n == name) return v;
  }
  return std::nullopt;
}

}  // namespace korvenna::peer
