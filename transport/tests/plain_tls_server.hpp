// A bare TLS server on 127.0.0.1 with its own network thread and a self-signed certificate made
// in memory. It speaks no protocol of its own: after the TLS handshake it either echoes every byte
// it reads (the ceiling a sealed connection is measured against) or reads and discards everything
// without ever answering (a server that lets a client's wait run out).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <thread>

namespace korvenna::transport::testing {

class PlainTlsServer {
 public:
  enum class Mode { Echo, Quiet };

  explicit PlainTlsServer(Mode mode);
  ~PlainTlsServer();
  PlainTlsServer(const PlainTlsServer&) = delete;
  PlainTlsServer& operator=(const PlainTlsServer&) = delete;

  unsigned short port() const { return port_; }

 private:
  void accept_next();

  Mode mode_;
  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace korvenna::transport::testing
