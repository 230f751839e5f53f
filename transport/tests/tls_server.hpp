// A TLS server on 127.0.0.1 for the tests, on OpenSSL through Asio, with its own thread and a
// key and certificate made in memory. It records what each client offered (SNI, ALPN) and echoes
// every frame it reads, keeping a copy.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvenna/transport/frame.hpp"

namespace korvenna::transport::testing {

struct ServerOptions {
  std::string common_name = "peer.test";
  long not_before_days = -1;  // relative to now
  long not_after_days = 30;
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  bool legacy_ciphers = false;  // SECLEVEL=0, so that TLS 1.1 can be offered at all
  bool silent = false;          // accept TCP, never answer the TLS handshake
};

struct ClientSeen {
  std::optional<std::string> sni;   // absent: no server_name extension
  std::optional<std::string> alpn;  // the protocol list as sent (length-prefixed ids), absent: none
  int version = 0;                  // negotiated, once the handshake succeeded
  std::vector<Frame> frames;        // frames read from this client
  std::optional<TransportError> end;
};

class TlsTestServer {
 public:
  explicit TlsTestServer(ServerOptions options);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;

  unsigned short port() const { return port_; }
  int accepted() const;
  // What the n-th accepted client offered; empty until its ClientHello arrived.
  [[nodiscard]] std::optional<ClientSeen> seen(std::size_t n) const;
  // Waits until the n-th client's connection has ended on the server side, then returns it.
  ClientSeen wait_finished(std::size_t n) const;
  // Waits until the n-th client's connection has delivered `count` frames (or ended).
  ClientSeen wait_frames(std::size_t n, std::size_t count) const;

 private:
  struct Conn;
  void accept_next();

  ServerOptions options_;
  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<bool> finished_;
  std::vector<boost::asio::ip::tcp::socket> silent_sockets_;
};

}  // namespace korvenna::transport::testing
