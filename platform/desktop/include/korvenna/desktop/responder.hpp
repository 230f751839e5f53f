#pragma once
// Exactly one answer per request of a custom scheme, whoever answers and from whichever thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/desktop/http.hpp"

namespace korvenna::desktop {

// A handle on one pending request. Copies share the request; the first respond() of any copy
// answers it and every later one returns false and is dropped. When the last copy is destroyed
// without an answer, the fallback answer goes out instead, so the request never hangs.
// Safe to use and to destroy on any thread; the delivery function decides where the answer is
// finished (the desktop layer hands it to the main thread).
class Responder {
 public:
  using Deliver = std::function<void(Response)>;

  Responder(Deliver deliver, Response fallback);

  bool respond(Response response) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The answer of one page command, as the command dispatcher gives it. Same sharing and
// exactly-once rules as Responder; never answered, it answers 500 "no answer".
class Completion {
 public:
  explicit Completion(Responder responder) : responder_(std::move(responder)) {}

  bool ok_json(std::string_view json) const { return responder_.respond(json_response(json)); }
  bool ok_bytes(std::vector<std::uint8_t> bytes) const { return responder_.respond(bytes_response(std::move(bytes))); }
  // 400 for a refused argument, 500 otherwise (the bridge's convention); text is the plain error.
  bool fail(int status, std::string_view text) const { return responder_.respond(text_response(status, text)); }
  bool fail(std::string_view text) const { return fail(500, text); }
  bool answered() const { return responder_.answered(); }

 private:
  Responder responder_;
};

// The fallback of every page command.
Response no_answer_response();

}  // namespace korvenna::desktop
