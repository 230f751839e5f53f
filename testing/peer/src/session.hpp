// One connection of the peer, from the accepted socket to its end: the TLS handshake, then by the
// agreed ALPN either KTP1 (the server side of the handshake with its hello faults, then a reader
// that checks each client frame's sequence number and seal, opens it and hands it to the frame
// handler, and a writer that drains what the session queued, sealed under s2c) or one HTTP
// request answered by the HTTP handler. The session faults fire here, and every step is written
// to the connection's report as it happens.
//
// A session ends once: on the client's close, a read or write error, a refusal of what the
// client did (one stderr line and the report's failure), a reset, or the peer's stop.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

#include "korvenna/peer/peer.hpp"
#include "peer_state.hpp"

namespace korvenna::peer::detail {

// Starts serving an accepted connection on the network thread and registers it among the live
// ones; the session keeps itself alive until its connection has ended.
void serve_connection(Peer::State& state, boost::asio::ip::tcp::socket socket, std::uint64_t id, Faults faults);

}  // namespace korvenna::peer::detail
