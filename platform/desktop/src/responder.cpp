/*
 * Gives a request at most one answer: copies of a Responder share one State, the first respond
 * delivers, and if none came, destroying the State delivers the fallback.
 */
#include "korvenna/desktop/responder.hpp"

#include <atomic>

namespace korvenna::desktop {

struct Responder::State {
  Deliver deliver;
  Response fallback;
  std::atomic<bool> answered{false};

  State(Deliver d, Response f) : deliver(std::move(d)), fallback(std::move(f)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!answered.exchange(true) && deliver) deliver(std::move(fallback));
  }
};

Responder::Responder(Deliver deliver, Response fallback)
    : state_(std::make_shared<State>(std::move(deliver), std::move(fallback))) {}

bool Responder::respond(Response response) const {
  if (!state_) return false;  // a moved-from handle
  // The atomic exchange settles races between threads: the caller that finds false delivers, and a
  // later response is dropped.
  if (state_->answered.exchange(true)) return false;
  if (state_->deliver) state_->deliver(std::move(response));
  return true;
}

bool Responder::answered() const {
  return !state_ || state_->answered.load();
}

Response no_answer_response() {
  return text_response(500, "no answer");
}

}  // namespace korvenna::desktop
