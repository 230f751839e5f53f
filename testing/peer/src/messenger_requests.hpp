// The messenger's JSON requests (frames 0x10): one handler per request kind, found by the kind's
// name in one table that also says whether the kind travels bare ("ListChats") or with its
// fields ({"OpenChat": {...}}) and whether it may come before a login. Carrying out a request
// reads it, checks its form, runs its handler, writes the answer (or its Error, or what the
// messenger's request fault makes of it) and then sends the pushes the request caused to every
// logged-in session of the chat's members, the sender's own sessions included.
//
// A request that is no JSON object or has no usable req_id is dropped with a stderr line; anything
// else is answered (a Typing notice only when it is refused) unless the request fault withholds
// the answer. A refused request sends no push.
#pragma once

#include "korvenna/peer/bytes.hpp"
#include "korvenna/peer/messenger.hpp"
#include "korvenna/peer/peer.hpp"
#include "messenger_store.hpp"

namespace korvenna::peer::detail {

void handle_request(Store& store, const MessengerConfig& config, Session& session, const Bytes& payload);

}  // namespace korvenna::peer::detail
