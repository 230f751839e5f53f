// The peer's TLS server context: a self-signed certificate made at start (the client accepts any
// certificate; only its TLS handshake signature must match) and ALPN "kor" or "http/1.1".
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <string>

namespace korvenna::peer {

[[nodiscard]] std::expected<void, std::string> configure_tls_server(boost::asio::ssl::context& context,
                                                                    bool tls12_only = false);

}  // namespace korvenna::peer
