/*
 * Accepts TLS connections on a loopback port and runs one coroutine per client, which echoes or
 * discards what it reads until a read, write or handshake fails. The constructor installs a fresh
 * certificate, queues the first accept and then starts the thread that runs the io_context. Each
 * successful accept spawns a session and queues the next accept. Handlers and sessions share that
 * one thread, so they need no locks.
 */
#include "plain_tls_server.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace korvenna::transport::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

void require_or_abort(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "plain TLS server: %s failed\n", what);
    std::abort();
  }
}

void install_certificate(SSL_CTX* ctx) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  require_or_abort(key != nullptr, "EVP_EC_gen");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  require_or_abort(cert != nullptr, "X509_new");
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago until a day ahead, which tolerates a small clock difference.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs. The names, dates and
  // public key must all be set before X509_sign, because the signature covers them.
  X509_set_issuer_name(cert.get(), name);
  require_or_abort(X509_set_pubkey(cert.get(), key.get()) == 1, "X509_set_pubkey");
  require_or_abort(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "X509_sign");
  require_or_abort(SSL_CTX_use_certificate(ctx, cert.get()) == 1, "use_certificate");
  require_or_abort(SSL_CTX_use_PrivateKey(ctx, key.get()) == 1, "use_PrivateKey");
}

// The coroutine keeps its own shared_ptr, so the stream lives exactly as long as the session needs
// it after the accept handler has returned.
asio::awaitable<void> serve(std::shared_ptr<asio::ssl::stream<tcp::socket>> stream, PlainTlsServer::Mode mode) {
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  auto [hec] = co_await stream->async_handshake(asio::ssl::stream_base::server, tuple);
  if (hec) co_return;
  std::vector<std::uint8_t> buffer(256 * 1024);
  for (;;) {
    auto [ec, n] = co_await stream->async_read_some(asio::buffer(buffer), tuple);
    if (ec) co_return;
    if (mode == PlainTlsServer::Mode::Quiet) continue;
    auto [wec, wn] = co_await asio::async_write(*stream, asio::buffer(buffer.data(), n), tuple);
    if (wec) co_return;
  }
}

}  // namespace

PlainTlsServer::PlainTlsServer(Mode mode)
    : mode_(mode), ctx_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  install_certificate(ctx_.native_handle());
  port_ = acceptor_.local_endpoint().port();
  // Must come before the thread starts: run() returns at once when the io_context has no work.
  accept_next();
  thread_ = std::thread([this] { io_.run(); });
}

PlainTlsServer::~PlainTlsServer() {
  // The join must finish before the members go away, since the running handlers use them.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void PlainTlsServer::accept_next() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    socket.set_option(tcp::no_delay(true));
    auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), ctx_);
    asio::co_spawn(io_, serve(stream, mode_), asio::detached);
    accept_next();
  });
}

}  // namespace korvenna::transport::testing
