// The update client: single files fetched from the update server, and the update check built on
// them (the version manifest, the version rules, the status the page shows).
//
//   UpdateSettings settings;                 // the messenger's host, the update port, the paths
//   settings.host = "updates.example";
//   auto body = co_await update_http_get(settings, "/update/version-linux.txt", kManifestLimit);
//   if (!body) show(body.error());           // "TLS-коннект к ...", "read: ...", "HTTP не 200: ..."
//   UpdateStatus status = co_await check_update_status(settings);   // never fails
//
// The exchange is one HTTP/1.0 GET over TLS (ALPN "http/1.1", the transport's tls_connect, any
// certificate: what is installed is authenticated by its GOST signature, not by TLS). The request
// is five fixed lines written at once; the response is read to the end of the TLS stream, and the
// end must be the server's close_notify: a connection that just stops is a read failure, so a cut
// body is never taken for a whole one. Nothing of the head is interpreted but the status line:
// the body is every byte after the first CR LF CR LF.
//
// Bounds, each failing with its own text (and never waiting or growing without limit):
// - the connect (resolve, TCP, TLS handshake) gets `connect_timeout`;
// - the write, and each wait for more response bytes, get `idle_timeout` ("read: ..." when no byte
//   came for that long; a slow server that keeps sending is not cut off);
// - the head may hold at most kHeadLimit bytes (its CR LF CR LF included), the body at most the
//   caller's limit; no read asks for more than may still come, and none for nothing, so reading
//   stops as soon as either is passed and memory stays bounded by the limits, not by the server.
// When a bound stops the read early, the status line (if one has arrived) is still checked first,
// so a refused request reports its status rather than its size.
//
// Threading: the coroutines run on their caller's task, which must be a strand (a task from
// korvenna::async::spawn), and share nothing, so any number of fetches may run at once, each over
// its own connection; every connection is closed before the call returns.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/crypto/keys.hpp"

namespace korvenna::client_core {

// Where the update files are and how long their fetch may wait. The defaults are the production
// ones but for the host, which the caller takes from the build settings.
struct UpdateSettings {
  std::string host;  // the TLS server name and the Host header
  std::uint16_t port = 443;
  std::string manifest_path = "/update/version-linux.txt";
  std::string binary_path = "/korvenna-linux-x86_64";
  std::string signature_path = "/korvenna-linux-x86_64.sig";
  std::string current_version;  // the running program's version
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);

  // "host:port", connected to and named in the connect error.
  [[nodiscard]] std::string address() const;
};

// What each caller can use of a body; more is an error.
inline constexpr std::size_t kManifestLimit = 64 * 1024;
// One byte above a signature's 64, so that a signature of the wrong length still reaches the
// length check and is reported as such.
inline constexpr std::size_t kSignatureLimit = 65;
inline constexpr std::size_t kBinaryLimit = std::size_t{512} * 1024 * 1024;
// A smaller program is refused before its signature is asked for: one million bytes, not 1 MiB.
inline constexpr std::size_t kMinBinarySize = 1'000'000;
// The response head (status line and headers).
inline constexpr std::size_t kHeadLimit = 16 * 1024;

// The index just after the first CR LF CR LF, or nullopt. LF LF does not end a head.
[[nodiscard]] std::optional<std::size_t> find_header_end(std::span<const std::uint8_t> bytes);

// The request bytes update_http_get writes for `path` to `host`.
[[nodiscard]] std::string update_request(std::string_view path, std::string_view host);

// Fetches `path` (absolute, sent as it is): the body, or the error text.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> update_http_get(
    UpdateSettings settings, std::string path, std::size_t body_limit);

// `bytes` as UTF-8 with each maximal invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// `text` (valid UTF-8) without leading and trailing Unicode white space (U+FEFF is not white
// space).
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

// update_http_get of `path` within kManifestLimit, decoded with utf8_lossy.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, std::string>> fetch_update_text(UpdateSettings settings,
                                                                                                std::string path);

// The parts of a version text already cut at its first '-': split at every '.', each piece
// trimmed and read as a signed 64-bit decimal (optional sign, digits only); anything else,
// including an overflow, is 0.
[[nodiscard]] std::vector<std::int64_t> parse_version_parts(std::string_view text);

// a against b: each cut at its first '-', then part by part, a missing part counting as 0.
[[nodiscard]] std::strong_ordering compare_versions(std::string_view a, std::string_view b);

struct UpdateStatus {
  bool available = false;
  std::string current;
  std::string server_version;
  std::string server_date;
  std::string error;  // empty when the check worked

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

inline constexpr std::string_view kEmptyManifestText = "пустой манифест версии";

// {"available":..,"current":..,"server_version":..,"server_date":..,"error":..}, compact.
[[nodiscard]] std::string update_status_json(const UpdateStatus& status);

// The status for a manifest text that was fetched: line 1 the version, line 2 the date (lines cut
// at LF, a CR before it dropped, both trimmed); an empty line 1 is the empty-manifest error.
[[nodiscard]] UpdateStatus status_from_manifest(std::string_view manifest, std::string_view current);

// Fetches settings.manifest_path and compares its version with settings.current_version. Every
// failure is reported inside the status.
[[nodiscard]] boost::asio::awaitable<UpdateStatus> check_update_status(UpdateSettings settings);

// Fetches settings.binary_path, then (only for a program of at least kMinBinarySize bytes)
// settings.signature_path, and verifies the signature over the program's bytes as received with
// `pinned`, the one key updates are signed with. The program's bytes, or the text for the page:
// a fetch's own text unchanged, the size refusal, the signature's length error or the rejection.
// Nothing is written anywhere.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> download_verified_update(
    UpdateSettings settings, crypto::PublicKey pinned);

}  // namespace korvenna::client_core
