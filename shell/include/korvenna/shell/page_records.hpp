// The records the session commands answer the page with, and their JSON writers.
//
// Every record carries exactly the keys of the protocol record it is made from, in the same
// order, so the page reads a record the same way in a command's answer and in a `push` event.
// Writing: no whitespace, every key always written, an absent optional value as null.
#pragma once

#include <cstdint>
#include <string>

namespace korvenna::shell {

// The answer of connect_and_login, from the LoggedIn answer.
struct LoginResultDto {
  std::int64_t account_id = 0;
  std::int64_t tenant_id = 0;
  std::string display_name;
  std::string contour;

  friend bool operator==(const LoginResultDto&, const LoginResultDto&) = default;
};

[[nodiscard]] std::string write_login_result(const LoginResultDto& record);

}  // namespace korvenna::shell
