// JsonError: the one failure of every JSON reader in this library.
//
// A reader either returns a complete value or a JsonError; nothing partly read survives. The
// message is the reader's own description of the cause (a missing or duplicate field, an unknown
// kind, a value of the wrong JSON kind or range, a syntax error of the text itself); `offset` is
// the number of payload bytes consumed when the reading stopped, `line` and `column` (both from 1)
// the same place counted in lines. None of this is meant for the user: the session drops a
// payload that fails to read, and the texts only help a developer or a test.
#pragma once

#include <cstddef>
#include <string>

namespace korvenna::protocol {

struct JsonError {
  std::string message;
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t column = 1;

  // "<message> at line L, column C"
  [[nodiscard]] std::string display() const;
};

}  // namespace korvenna::protocol
