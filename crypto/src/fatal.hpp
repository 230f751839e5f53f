// Internal invariants that no input can break: the process stops with the fixed message.
#pragma once

namespace korvenna::crypto::detail {

[[noreturn]] void fatal(const char* message) noexcept;

}  // namespace korvenna::crypto::detail
