/*
 * Runs a loopback TLS server on one background thread and keeps a record per connection for tests
 * to read from their own thread. The constructor prepares the context and arms the accept loop;
 * unless the server is silent, a coroutine per accepted socket shakes hands and echoes frames
 * until a read or write fails. The records, conns_ and finished_ are shared under mutex_, and the
 * waiting getters sleep on changed_. The ClientHello callback stores the client's offers before
 * the handshake is decided, so they are known even when it fails later.
 */
#include "tls_server.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <condition_variable>
#include <stdexcept>

namespace korvenna::transport::testing {

namespace asio = boost::asio;

namespace {

// OpenSSL objects go back through their own free functions, also when require throws halfway
// through the set-up.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test server set-up failed: ") + what);
}

// A fresh P-256 key and a certificate for it, signed by that same key.
std::pair<std::unique_ptr<EVP_PKEY, PkeyFree>, std::unique_ptr<X509, X509Free>> make_certificate(
    const ServerOptions& o) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  require(key != nullptr, "EVP_EC_gen");
  std::unique_ptr<X509, X509Free> cert(X509_new());
  require(cert != nullptr, "X509_new");
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Offsets are in seconds from now: -1 day is -86400, a certificate valid since yesterday.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), o.not_before_days * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), o.not_after_days * 86400L);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(o.common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  require(X509_set_pubkey(cert.get(), key.get()) == 1, "X509_set_pubkey");
  // Comes last because the signature covers the fields set above; a later change would invalidate
  // it.
  require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "X509_sign");
  return {std::move(key), std::move(cert)};
}

std::optional<std::string> extension(SSL* ssl, unsigned type) {
  const unsigned char* data = nullptr;
  size_t len = 0;
  // Works only inside the ClientHello callback. `data` points into OpenSSL's own buffer, hence the
  // copy that is returned.
  if (SSL_client_hello_get0_ext(ssl, type, &data, &len) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data), len);
}

// Asio keeps its own pointer in the connection's app data, so ours goes into an ex_data slot.
int conn_index() {
  // Allocated once for the process, so the accept handler and the callback use the same slot in
  // every server.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

struct TlsTestServer::Conn {
  Conn(asio::ip::tcp::socket s, asio::ssl::context& ctx) : stream(std::move(s), ctx) {}
  asio::ssl::stream<asio::ip::tcp::socket> stream;
  ClientSeen seen;
  // Tells a client that offered no SNI from one whose ClientHello has not arrived yet; seen()
  // waits for it.
  bool hello = false;
};

TlsTestServer::TlsTestServer(ServerOptions options)
    : options_(std::move(options)),
      ctx_(asio::ssl::context::tls_server),
      acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  port_ = acceptor_.local_endpoint().port();
  SSL_CTX* raw = ctx_.native_handle();
  // The context takes its own references to both, so these may be released when the constructor
  // ends.
  auto [key, cert] = make_certificate(options_);
  require(SSL_CTX_use_certificate(raw, cert.get()) == 1, "use_certificate");
  require(SSL_CTX_use_PrivateKey(raw, key.get()) == 1, "use_PrivateKey");
  if (options_.legacy_ciphers) require(SSL_CTX_set_cipher_list(raw, "DEFAULT:@SECLEVEL=0") == 1, "cipher list");
  require(SSL_CTX_set_min_proto_version(raw, options_.min_version) == 1, "min version");
  require(SSL_CTX_set_max_proto_version(raw, options_.max_version) == 1, "max version");
  SSL_CTX_set_client_hello_cb(
      raw,
      [](SSL* ssl, int*, void* arg) -> int {
        auto* conn = static_cast<Conn*>(SSL_get_ex_data(ssl, conn_index()));
        auto* self = static_cast<TlsTestServer*>(arg);
        std::lock_guard lock(self->mutex_);
        // For "peer.test" the extension is 00 0C 00 00 09 and then nine letters; dropping five
        // bytes leaves the name.
        if (auto sni = extension(ssl, TLSEXT_TYPE_server_name)) {
          // list length (2), name type (1), name length (2), name
          conn->seen.sni = sni->size() >= 5 ? sni->substr(5) : std::string("?malformed");
        }
        // Only the two-byte list length is dropped, the ids keep theirs: 00 04 03 'kor' is stored
        // as 03 'kor'.
        if (auto alpn = extension(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation)) {
          conn->seen.alpn = alpn->size() >= 2 ? alpn->substr(2) : std::string("?malformed");
        }
        conn->hello = true;
        self->changed_.notify_all();
        return SSL_CLIENT_HELLO_SUCCESS;
      },
      this);
  // Armed before the thread starts, since run() returns at once when there is no work.
  accept_next();
  thread_ = std::thread([this] { io_.run(); });
}

TlsTestServer::~TlsTestServer() {
  // The pending accept would keep run() going for good, so stop() must precede join(). Joining
  // here also keeps handlers from using members that are being destroyed.
  io_.stop();
  thread_.join();
}

void TlsTestServer::accept_next() {
  acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
    if (ec) return;
    auto conn = std::make_shared<Conn>(std::move(socket), ctx_);
    // Must be set before the handshake starts, because the callback reads it. The raw pointer
    // stays valid as conns_ holds the Conn.
    SSL_set_ex_data(conn->stream.native_handle(), conn_index(), conn.get());
    std::size_t index;
    {
      // Both vectors grow under one lock, so index n means the same connection in each.
      std::lock_guard lock(mutex_);
      index = conns_.size();
      conns_.push_back(conn);
      finished_.push_back(false);
      changed_.notify_all();
    }
    if (options_.silent) {
      // Held open, never read: the client's handshake waits for an answer that never comes.
      std::lock_guard lock(mutex_);
      // The Conn itself stays in conns_, so accepted() counts silent clients too, while their
      // `hello` and finished_ stay false.
      silent_sockets_.push_back(std::move(conn->stream.next_layer()));
    } else {
      asio::co_spawn(
          io_,
          [this, conn, index]() -> asio::awaitable<void> {
            // as_tuple hands the error back as a value instead of throwing, so a failed handshake
            // still reaches the finished_ step below.
            auto [hec] = co_await conn->stream.async_handshake(asio::ssl::stream_base::server,
                                                               asio::as_tuple(asio::use_awaitable));
            if (!hec) {
              {
                // The lock is given up before the next co_await. Held across a suspension, it
                // would block this same thread as soon as another handler wanted it.
                std::lock_guard lock(mutex_);
                conn->seen.version = SSL_version(conn->stream.native_handle());
              }
              for (;;) {
                auto frame = co_await read_frame(conn->stream, kMaxFramePayload);
                if (!frame) {
                  std::lock_guard lock(mutex_);
                  conn->seen.end = frame.error();
                  break;
                }
                // The echo goes out before the frame is recorded, so a client can hold its echo
                // while the record still lacks the frame; wait_frames bridges that gap.
                auto echoed = co_await write_frame(conn->stream, *frame, kMaxFramePayload);
                std::lock_guard lock(mutex_);
                conn->seen.frames.push_back(std::move(*frame));
                changed_.notify_all();
                if (!echoed) break;
              }
            }
            std::lock_guard lock(mutex_);
            finished_[index] = true;
            changed_.notify_all();
          },
          asio::detached);
    }
    accept_next();
  });
}

int TlsTestServer::accepted() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(conns_.size());
}

std::optional<ClientSeen> TlsTestServer::seen(std::size_t n) const {
  std::unique_lock lock(mutex_);
  // The size check comes first, as conns_[n] may not exist yet. The condition is tested again
  // afterwards because the wait may have ended by timeout.
  changed_.wait_for(lock, std::chrono::seconds(20), [&] { return n < conns_.size() && conns_[n]->hello; });
  if (n >= conns_.size() || !conns_[n]->hello) return std::nullopt;
  return conns_[n]->seen;
}

ClientSeen TlsTestServer::wait_finished(std::size_t n) const {
  std::unique_lock lock(mutex_);
  // After 60 seconds it returns whatever is recorded so far, so a caller has to check the
  // contents.
  changed_.wait_for(lock, std::chrono::seconds(60), [&] { return n < finished_.size() && finished_[n]; });
  if (n >= conns_.size()) return {};
  return conns_[n]->seen;
}

ClientSeen TlsTestServer::wait_frames(std::size_t n, std::size_t count) const {
  std::unique_lock lock(mutex_);
  // A finished connection ends the wait early, possibly with fewer than `count` frames.
  changed_.wait_for(lock, std::chrono::seconds(60),
                    [&] { return n < conns_.size() && (conns_[n]->seen.frames.size() >= count || finished_[n]); });
  if (n >= conns_.size()) return {};
  return conns_[n]->seen;
}

}  // namespace korvenna::transport::testing
