// The peer's update server: the update files over HTTP/1.0, for clients that agree ALPN
// "http/1.1" on the peer's own port (as a production server on port 443 tells its two services
// apart), with fault switches for the client's edge cases.
//
//   auto updates = std::make_shared<UpdateServer>(UpdateServerConfig{.folder = dir});
//   PeerConfig config;
//   config.http = updates;
//   ...
//   updates->set_fault(HttpFault::NoCloseNotify);   // for requests from now on
//   updates->connections("/update/version-linux.txt");
//
// A request "GET <path> HTTP/1.x" is answered from the file <folder>/<path> (read anew for every
// request, so a test may change the folder while the peer runs): "HTTP/1.0 200 OK" with
// Content-Type and Content-Length, then the file's bytes. A path that ends in ".sig" and names no
// file, where the path without ".sig" does, gets the 64-byte GOST signature (r then s) of that
// file made with the peer's long-term key, the key the client pins for the handshake. Only a plain
// path inside the folder is served: "/" and names joined by single '/', none empty, "." or "..",
// none holding '%' or a backslash (nothing is decoded). Any other path, and one that names no
// regular file, gets an empty 404; a request line that is not a GET gets 400.
//
// Threading: respond() runs on the peer's network thread; the fault switch and the counts may be
// used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "korvenna/peer/peer.hpp"

namespace korvenna::peer {

enum class HttpFault {
  None,
  NotFound,       // "HTTP/1.1 404 Not Found" for every path
  NoReason,       // the status line "HTTP/1.0 200", without a reason phrase
  LfOnly,         // the head's lines end in LF alone
  NoLf,           // the response holds no LF at all: "HTTP/1.0 200 OK" and the body on one line
  ShortLength,    // Content-Length says half the body's length (rounded down)
  NoCloseNotify,  // after the response the TCP connection closes without a TLS close_notify
  Silence,        // the request is read, nothing is ever answered
  Drip,           // the response goes out one byte at a time (UpdateServerConfig::drip apart)
};

std::string_view http_fault_name(HttpFault fault);
[[nodiscard]] std::optional<HttpFault> http_fault_from_name(std::string_view name);

struct UpdateServerConfig {
  std::filesystem::path folder;
  HttpFault fault = HttpFault::None;
  std::chrono::milliseconds drip{20};
};

class UpdateServer : public HttpHandler {
 public:
  explicit UpdateServer(UpdateServerConfig config);

  HttpReply respond(std::string_view request_head, const StaticKey& server_key) override;

  void set_fault(HttpFault fault);
  // Connections that asked for `path` (as written in the request line), whatever the answer.
  [[nodiscard]] std::uint64_t connections(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  UpdateServerConfig config_;
  std::map<std::string, std::uint64_t, std::less<>> counts_;
};

}  // namespace korvenna::peer
