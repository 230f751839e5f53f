// The TLS outer layer: tls_connect, the one connect routine of the program, and TlsStream.
//
//   std::vector<std::string> alpn = {"kor"};   // built first: coroutine rule C1
//   auto tls = co_await tls_connect(address, host, std::move(alpn), std::chrono::seconds(30));
//   if (!tls) return TransportError::io(tls.error());   // IoError: text of the OS or of OpenSSL
//   auto [reader, writer] = split(std::move(*tls));
//   // reader and writer go to two tasks; each is an Asio stream for read_frame / write_frame.
//
// TLS is an envelope here, not the proof of the server's identity: the certificate is not relied
// on (the handshake inside the stream authenticates the server). So:
// - Protocol versions TLS 1.3 and 1.2 (OpenSSL prefers 1.3); anything older fails the handshake.
//   Cipher suites, groups and signature algorithms are OpenSSL's defaults.
// - Certificate check: the peer verification mode is SSL_VERIFY_NONE. OpenSSL then still builds
//   and checks the chain but does not act on the result, so self-signed, expired and foreign-name
//   certificates are all accepted; there are no trust anchors, no name match, no validity period,
//   no revocation check. The handshake signature (TLS 1.3 CertificateVerify, TLS 1.2
//   ServerKeyExchange) is a step of OpenSSL's handshake state machine, not of certificate
//   verification, and is always checked against the presented certificate's public key: a server
//   that does not hold its certificate's private key fails the handshake. SSL_VERIFY_NONE was
//   chosen over SSL_VERIFY_PEER with a callback that always returns 1: the effect is the same, and
//   there is no callback whose mistakes could turn into accepted or refused handshakes.
// - ALPN: exactly the caller's list, in its order (an empty list sends no ALPN extension). The
//   protocol the server selects is not looked at.
// - SNI: the host text. It must be a DNS name or an IP address, checked before anything touches
//   the network; otherwise the result is IoError{errc::invalid_argument, "битый SNI для TLS"}. For
//   an IP address no SNI extension is sent (literal addresses are not allowed as TLS host names).
// - No client certificate; session resumption, early data and record sizes are library defaults.
// - The address text is "host:port" (or "[v6]:port"); the name is resolved and the addresses are
//   tried in order, the first that accepts is used; if none does, the error of the last attempt;
//   a name without addresses gives "could not resolve to any address".
//   An address text that is not of that form gives IoError{errc::invalid_argument,
//   "invalid socket address"}.
// - The whole connect (resolve, TCP, TLS handshake) is bounded by `timeout`; when it expires the
//   result is IoError{errc::timed_out, "истекло время ожидания соединения (N с)"} (N мс for a
//   bound that is not whole seconds), returned at once even while getaddrinfo still blocks (the
//   resolution then finishes unobserved on Asio's resolver thread).
// Each call builds its own OpenSSL context, shared only by that call's stream: any number of
// calls may run at once.
//
// Threading contract
// - TlsStream and its halves run every operation of the underlying OpenSSL stream on one strand
//   (get_executor()), whatever executor or thread the caller is on: the initiation is dispatched
//   to the strand, the completion is posted back to the caller's own executor. So the reader task
//   and the writer task may use the read half and the write half at the same time from different
//   threads (at most one read and one write in progress, as with any Asio stream).
// - Per-operation cancellation works: cancelling an awaiting read or write (task abort, the
//   time-out helper) is carried onto the strand and cancels exactly that operation. A cancelled
//   read leaves the stream readable (OpenSSL keeps a partial record buffered); a cancelled write
//   may have written part of a record, so nothing more may be written after it.
// - tls_connect must be awaited on a strand (a task from korvenna::async::spawn), because its
//   time-out runs the connect and a timer side by side on the current executor.
// - The stream is released when the TlsStream and both halves are gone; that closes the TCP
//   connection (without a TLS close_notify).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvenna/transport/error.hpp"

namespace korvenna::transport {

namespace asio = boost::asio;

enum class ServerNameKind { DnsName, IpAddress };

// How tls_connect reads a host text: a DNS name (labels of letters, digits, '-' and '_', 1 to 63
// bytes each, not beginning or ending with '-', at most 253 bytes, one trailing dot allowed, the
// last label not all digits) or an IPv4/IPv6 address; nullopt for anything else.
[[nodiscard]] std::optional<ServerNameKind> classify_server_name(std::string_view host);

namespace detail {

struct TlsShared {
  TlsShared(asio::strand<asio::any_io_executor> s, std::shared_ptr<asio::ssl::context> c)
      : strand(std::move(s)), ctx(std::move(c)), stream(asio::ip::tcp::socket(strand), *ctx) {}

  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<asio::ssl::context> ctx;
  asio::ssl::stream<asio::ip::tcp::socket> stream;
};

// The cancellation of one operation, carried onto the strand. `done` is read and written only
// on the strand, so a late cancellation never reaches a finished (or a later) operation.
struct StrandCancel {
  asio::cancellation_signal signal;
  bool done = false;
};

// Runs `start(stream, inner_handler)` on the strand and completes `handler` on its own executor.
template <class Handler, class Start>
void run_on_strand(const std::shared_ptr<TlsShared>& s, Handler handler, Start start) {
  auto cancel = std::make_shared<StrandCancel>();
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) {
    slot.assign([s, cancel](asio::cancellation_type type) {
      asio::post(s->strand, [cancel, type] {
        if (!cancel->done) cancel->signal.emit(type);
      });
    });
  }
  auto work = asio::make_work_guard(asio::get_associated_executor(handler, s->strand));
  asio::dispatch(
      s->strand, [s, cancel, handler = std::move(handler), work = std::move(work), start = std::move(start)]() mutable {
        auto inner = [cancel, handler = std::move(handler), work = std::move(work)](boost::system::error_code ec,
                                                                                    std::size_t n) mutable {
          cancel->done = true;
          auto ex = work.get_executor();
          asio::post(ex, asio::append(std::move(handler), ec, n));
        };
        start(s->stream,
              asio::bind_cancellation_slot(cancel->signal.slot(), asio::bind_executor(s->strand, std::move(inner))));
      });
}

}  // namespace detail

// One direction (or both) of a connected TLS stream; see the threading contract above.
template <bool CanRead, bool CanWrite>
class TlsStreamPart {
 public:
  using executor_type = asio::strand<asio::any_io_executor>;

  explicit TlsStreamPart(std::shared_ptr<detail::TlsShared> s) : shared_(std::move(s)) {}
  // One owner per direction: a copy would let two tasks read (or write) the same stream.
  TlsStreamPart(TlsStreamPart&&) noexcept = default;
  TlsStreamPart& operator=(TlsStreamPart&&) noexcept = default;
  TlsStreamPart(const TlsStreamPart&) = delete;
  TlsStreamPart& operator=(const TlsStreamPart&) = delete;

  executor_type get_executor() const { return shared_->strand; }

  template <class MutableBuffers, class Token>
    requires CanRead
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, std::shared_ptr<detail::TlsShared> s, MutableBuffers b) {
          detail::run_on_strand(s, std::move(handler),
                                [b](auto& stream, auto inner) { stream.async_read_some(b, std::move(inner)); });
        },
        token, shared_, buffers);
  }

  template <class ConstBuffers, class Token>
    requires CanWrite
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, std::shared_ptr<detail::TlsShared> s, ConstBuffers b) {
          detail::run_on_strand(s, std::move(handler),
                                [b](auto& stream, auto inner) { stream.async_write_some(b, std::move(inner)); });
        },
        token, shared_, buffers);
  }

  // Ends the TCP connection in both directions, on the strand, without waiting: a read in progress
  // on the other half completes with an error (or end of stream) and the peer sees the close.
  void shutdown_connection() const
    requires CanWrite
  {
    asio::dispatch(shared_->strand, [s = shared_] {
      boost::system::error_code ignored;
      s->stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    });
  }

  // The OpenSSL connection, for inspection (negotiated version, ALPN). Use it on the strand only.
  [[nodiscard]] SSL* native_handle() const { return shared_->stream.native_handle(); }

 private:
  template <bool R, bool W>
  friend class TlsStreamPart;
  friend std::pair<TlsStreamPart<true, false>, TlsStreamPart<false, true>> split(TlsStreamPart<true, true>&& s);
  std::shared_ptr<detail::TlsShared> shared_;
};

using TlsStream = TlsStreamPart<true, true>;
using TlsReadHalf = TlsStreamPart<true, false>;
using TlsWriteHalf = TlsStreamPart<false, true>;

// The read half and the write half of one stream; they share it, and the connection closes when
// both are gone.
std::pair<TlsReadHalf, TlsWriteHalf> split(TlsStream&& stream);

// Connects; see the top of this header. Awaited on a strand.
[[nodiscard]] asio::awaitable<std::expected<TlsStream, IoError>> tls_connect(
    std::string address, std::string host, std::vector<std::string> alpn, std::chrono::steady_clock::duration timeout);

}  // namespace korvenna::transport
