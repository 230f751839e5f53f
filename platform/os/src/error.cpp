#include "korvenna/os/error.hpp"

#include <array>
#include <cerrno>
#include <cstring>

namespace korvenna::os {
namespace {

// strerror_r comes in two shapes: the GNU one returns the text (which may be a static string,
// not the buffer), the XSI one fills the buffer and returns a status. Overloads pick whichever
// the C library declared.
[[maybe_unused]] const char* message_of(char* result, const char* /*buffer*/) {
  return result;
}
[[maybe_unused]] const char* message_of(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}

}  // namespace

std::string system_message(int code) {
  std::array<char, 256> buffer{};
  const char* text = message_of(strerror_r(code, buffer.data(), buffer.size()), buffer.data());
  std::string message = text != nullptr ? std::string(text) : "Unknown error " + std::to_string(code);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

std::string os_error_text(std::string_view message, int code) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  std::string text(message);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

OsError OsError::from_code(int code) {
  return OsError{code, system_message(code)};
}

OsError OsError::last() {
  return from_code(errno);
}

std::string OsError::display() const {
  return os_error_text(message, code);
}

}  // namespace korvenna::os
