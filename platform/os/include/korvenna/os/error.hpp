// OsError: a failed system call, as the user is told about it.
//
// Every fallible operation of this layer returns std::expected<T, OsError>. The value keeps the
// errno code and the system's message for it, taken when the failure happened (so a later
// change of errno or of the locale cannot alter what is reported). display() is the one form in
// which an operating-system failure reaches the user or a log:
//
//   auto e = OsError::from_code(ENOENT);
//   e.display();  // "No such file or directory (os error 2)"
//
// The message is strerror_r's, in the language of the process's LC_MESSAGES, with trailing line
// breaks removed; a code the C library does not know still gets its "Unknown error N" text.
#pragma once

#include <string>
#include <string_view>

namespace korvenna::os {

struct [[nodiscard]] OsError {
  int code = 0;
  std::string message;

  // The error of `code` with the system's message for it.
  static OsError from_code(int code);
  // The error errno holds right now; call it before anything else can touch errno.
  static OsError last();

  // "<message> (os error <code>)".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const OsError&, const OsError&) = default;
};

// The system's message for `code`, trailing line breaks removed (no code suffix).
[[nodiscard]] std::string system_message(int code);

// "<message> (os error <code>)" for any message: trailing CR and LF characters of `message` are
// removed first. OsError::display() is this applied to its own fields.
[[nodiscard]] std::string os_error_text(std::string_view message, int code);

}  // namespace korvenna::os
