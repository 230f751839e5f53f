// Test support for the dispatcher's users: a collector of every answer delivered to the replies
// it makes, and the four answers a test compares with.
//
//   Answers answers;
//   invoke_handler(table, Invocation{"core_version", Payload(), answers.reply()});
//   EXPECT_EQ(answers.got, std::vector<Answer>{json("\"0.1.12\"")});
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvenna/commands/invoke.hpp"

namespace korvenna::commands::testing {

// Not thread-safe: for replies answered on the test's thread, or read after their runtime ended.
struct Answers {
  std::vector<Answer> got;
  Reply reply(std::string command = "cmd") {
    return Reply([this](Answer a) { got.push_back(std::move(a)); }, std::move(command));
  }
};

inline Answer json(std::string text) {
  return Answer{Answer::Kind::Json, std::move(text), {}};
}
inline Answer failed(std::string text) {
  return Answer{Answer::Kind::Failed, std::move(text), {}};
}
inline Answer refused(std::string text) {
  return Answer{Answer::Kind::Refused, std::move(text), {}};
}
inline std::vector<Answer> one(Answer a) {
  return {std::move(a)};
}

}  // namespace korvenna::commands::testing
