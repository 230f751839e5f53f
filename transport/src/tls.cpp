/*
 * Opens a TLS client stream over TCP within a time limit and splits it into a reading and a
 * writing half. tls_connect first checks everything that needs no network, namely the ALPN list,
 * server name and address, and then runs connect_steps: resolve, connect, set the socket options,
 * shake hands. The stream lives in a shared TlsShared, which the steps and later both halves hold
 * on to. OpenSSL failures are read from its per-thread error queue, which therefore has to be
 * cleared before the calls whose errors matter.
 */
#include "korvenna/transport/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>

#include "korvenna/async/oneshot.hpp"
#include "korvenna/async/timer.hpp"

namespace korvenna::transport {

namespace {

using boost::system::errc::make_error_code;
namespace errc = boost::system::errc;

bool is_label_char(char c) {
  // The cast is required: isalnum is undefined for a negative char, which bytes above 127 can be.
  // Underscores are accepted besides the usual letters, digits and hyphens.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

bool is_dns_name(std::string_view name) {
  // One trailing dot marks a fully qualified name and is not counted. "example.com." passes, "."
  // becomes empty and fails, and "a.." still ends in an empty label and fails.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  while (true) {
    const auto dot = name.find('.');
    // Without a dot, find gives npos and substr takes the rest, so the last label goes through the
    // same checks before the loop ends.
    const std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), is_label_char)) return false;
    last = label;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  // "1.2.3.4.5" or "300.1.1.1" is neither an address nor a name.
  return !std::all_of(last.begin(), last.end(),
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// OpenSSL's error queue as one text (the newest error last), then cleared.
std::string openssl_error_text(const char* fallback) {
  std::string text;
  // ERR_get_error removes the oldest entry as it returns it, so the loop both collects and empties
  // the queue. The fallback is used when nothing was queued.
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? std::string(fallback) : text;
}

IoError config_error(const char* what) {
  return IoError(make_error_code(errc::io_error), openssl_error_text(what));
}

struct HostPort {
  std::string host;
  std::string port;
};

[[nodiscard]] std::optional<HostPort> split_address(std::string_view address) {
  std::string_view host, port;
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    // The bound is tested before the character after the bracket is read. "[::1]:443" gives "::1"
    // and "443", while "[::1]" has no port and is refused.
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
      return std::nullopt;
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    // The last colon separates the port, so an unbracketed "::1:443" is also read as host "::1"
    // and port "443".
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  // At most five characters, all digits by the next check, keep std::stoul from throwing. "70000"
  // gets that far and is then refused by the range check; "00080" is accepted.
  if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (std::stoul(std::string(port)) > 65535) return std::nullopt;
  return HostPort{std::string(host), std::string(port)};
}

// The client configuration of one connect.
[[nodiscard]] std::expected<std::shared_ptr<asio::ssl::context>, IoError> make_context(
    const std::vector<std::string>& alpn) {
  // Drops what earlier calls on this thread left behind, so config_error reports only errors from
  // building this context.
  ERR_clear_error();
  std::shared_ptr<asio::ssl::context> ctx;
  try {
    ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  } catch (const boost::system::system_error& e) {  // Asio reports a failed SSL_CTX_new by throwing
    return std::unexpected(IoError(e.code(), e.code().message()));
  }
  SSL_CTX* raw = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1) {
    return std::unexpected(config_error("TLS versions refused"));
  }
  // Accept any certificate; the handshake signature is still checked (see tls.hpp).
  SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  if (!alpn.empty()) {
    // ALPN's wire form puts one length byte before each identifier: "kor" becomes 03 6B 6F 72.
    // That byte is why 255 is the longest allowed, and an empty identifier is not valid.
    std::vector<unsigned char> wire;
    for (const auto& id : alpn) {
      if (id.empty() || id.size() > 255) {
        return std::unexpected(IoError(make_error_code(errc::invalid_argument), "invalid ALPN protocol identifier"));
      }
      wire.push_back(static_cast<unsigned char>(id.size()));
      wire.insert(wire.end(), id.begin(), id.end());
    }
    // Returns 0 on success, unlike most of OpenSSL.
    if (SSL_CTX_set_alpn_protos(raw, wire.data(), static_cast<unsigned>(wire.size())) != 0) {
      return std::unexpected(config_error("ALPN list refused"));
    }
  }
  return ctx;
}

// Carries the resolver's error and results together, since the reply slot takes a single value.
struct Resolved {
  Resolved(boost::system::error_code e, asio::ip::tcp::resolver::results_type r) : error(e), results(std::move(r)) {}
  boost::system::error_code error;
  asio::ip::tcp::resolver::results_type results;
};

[[nodiscard]] asio::awaitable<std::expected<void, IoError>> connect_steps(std::shared_ptr<detail::TlsShared> s,
                                                                          HostPort target,
                                                                          std::optional<std::string> sni) {
  // Name resolution blocks in getaddrinfo on a helper thread and cannot be cancelled, so it runs
  // as a task of its own and is waited for through a reply slot, whose wait can: on a time-out
  // the connect ends at once, and the resolution finishes unobserved.
  auto ex = co_await asio::this_coro::executor;
  auto [resolved_tx, resolved_rx] = async::make_oneshot<Resolved>();
  // The task can outlive connect_steps, so it owns what it uses: the resolver, a copy of target
  // and the sending end of the slot.
  auto resolve = [resolver = std::make_shared<asio::ip::tcp::resolver>(ex), target,
                  tx = std::move(resolved_tx)]() mutable -> asio::awaitable<void> {
    auto [ec, found] = co_await resolver->async_resolve(target.host, target.port, asio::as_tuple(asio::use_awaitable));
    Resolved r(ec, std::move(found));
    (void)tx.send(std::move(r));
  };
  asio::co_spawn(ex, std::move(resolve), asio::detached);
  auto resolved = co_await resolved_rx.receive();
  // Nothing came through the slot, so there is no resolver error to pass on and the connect is
  // reported as aborted.
  if (!resolved) co_return std::unexpected(IoError::from(asio::error::operation_aborted));
  if (resolved->error) co_return std::unexpected(IoError::from(resolved->error));
  const auto& results = resolved->results;
  if (results.empty()) {
    co_return std::unexpected(
        IoError(make_error_code(errc::address_not_available), "could not resolve to any address"));
  }
  auto& socket = s->stream.next_layer();
  // Tries the resolved endpoints in turn until one accepts; cec is set only if none did.
  auto [cec, endpoint] = co_await asio::async_connect(socket, results, asio::as_tuple(asio::use_awaitable));
  if (cec) co_return std::unexpected(IoError::from(cec));
  // Frames are written whole and answers awaited: without this, the tail of a frame waits for
  // the acknowledgement of what went before (Nagle), which the other side delays.
  boost::system::error_code nec;
  // A refusal lands in nec and does not end the connect: the option affects delay, not
  // correctness.
  socket.set_option(asio::ip::tcp::no_delay(true), nec);
  // Must precede the handshake, because the name travels in the TLS ClientHello.
  if (sni) {
    ERR_clear_error();
    if (SSL_set_tlsext_host_name(s->stream.native_handle(), sni->c_str()) != 1) {
      co_return std::unexpected(IoError(make_error_code(errc::invalid_argument), "битый SNI для TLS"));
    }
  }
  auto [hec] = co_await s->stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return std::unexpected(IoError::from(hec));
  co_return std::expected<void, IoError>();
}

}  // namespace

std::optional<ServerNameKind> classify_server_name(std::string_view host) {
  if (host.empty()) return std::nullopt;
  boost::system::error_code ec;
  asio::ip::make_address(std::string(host), ec);
  if (!ec) return ServerNameKind::IpAddress;
  if (is_dns_name(host)) return ServerNameKind::DnsName;
  return std::nullopt;
}

// Both halves hold the same TlsShared, so it lives until the last of them is gone. The stream
// passed in is left without it.
std::pair<TlsReadHalf, TlsWriteHalf> split(TlsStream&& stream) {
  auto shared = std::move(stream.shared_);
  return {TlsReadHalf(shared), TlsWriteHalf(shared)};
}

asio::awaitable<std::expected<TlsStream, IoError>> tls_connect(std::string address, std::string host,
                                                               std::vector<std::string> alpn,
                                                               std::chrono::steady_clock::duration timeout) {
  auto ctx = make_context(alpn);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));

  const auto kind = classify_server_name(host);
  if (!kind) co_return std::unexpected(IoError(make_error_code(errc::invalid_argument), "битый SNI для TLS"));
  // SNI carries host names only, so for an IP address it stays unset. The name is sent without its
  // trailing dot. host serves only this purpose; the connection goes to address.
  std::optional<std::string> sni;
  if (*kind == ServerNameKind::DnsName) {
    sni = host;
    if (sni->back() == '.') sni->pop_back();
  }

  auto target = split_address(address);
  if (!target) co_return std::unexpected(IoError(make_error_code(errc::invalid_argument), "invalid socket address"));

  auto ex = co_await asio::this_coro::executor;
  // The halves share one SSL object, which must not be used from two threads at once; the strand
  // runs the stream's handlers one at a time.
  auto shared = std::make_shared<detail::TlsShared>(asio::make_strand(ex), std::move(*ctx));

  auto steps = connect_steps(shared, std::move(*target), std::move(sni));
  auto outcome = co_await async::with_timeout(std::move(steps), timeout);
  if (!outcome) co_return std::unexpected(IoError::connect_timed_out(timeout));
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  co_return TlsStream(std::move(shared));
}

}  // namespace korvenna::transport
