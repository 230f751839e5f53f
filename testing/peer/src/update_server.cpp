/*
 * Turns one HTTP request head into the bytes to send and the way to end the connection, serving
 * files from the configured folder and bending the reply to the chosen fault.
 * UpdateServer::respond parses the path, then copies the configuration and counts the request
 * under the mutex; file reading and signing happen outside it. The same mutex guards set_fault and
 * connections, so a changed fault applies to requests that take their copy afterwards.
 */
#include "korvenna/peer/update_server.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <utility>

#include "korvenna/peer/gost.hpp"
#include "name_table.hpp"

namespace korvenna::peer {

namespace {

// Both name lookups read this one table, so the two directions agree. The size is spelled out:
// another entry does not compile until it is raised.
constexpr std::array<std::pair<HttpFault, std::string_view>, 9> kHttpFaultNames{{
    {HttpFault::None, "none"},
    {HttpFault::NotFound, "not-found"},
    {HttpFault::NoReason, "no-reason"},
    {HttpFault::LfOnly, "lf-only"},
    {HttpFault::NoLf, "no-lf"},
    {HttpFault::ShortLength, "short-length"},
    {HttpFault::NoCloseNotify, "no-close-notify"},
    {HttpFault::Silence, "silence"},
    {HttpFault::Drip, "drip"},
}};

HttpReply plain(std::string bytes) {
  HttpReply r;
  r.bytes = std::move(bytes);
  return r;
}

HttpReply status_only(std::string_view line) {
  return plain(std::string(line) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// The path of "GET <path> HTTP/1.x", or nullopt for any other first line.
std::optional<std::string> requested_path(std::string_view head) {
  // Without a CRLF `eol` is npos, and the whole head is taken as the line.
  const auto eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  if (!line.starts_with("GET ")) return std::nullopt;
  const std::string_view rest = line.substr(4);
  const auto space = rest.find(' ');
  // For "GET /a HTTP/1.1" `rest` is "/a HTTP/1.1", the space is at 2 and the result is "/a". Only
  // the prefix of the version is checked, so 1.0 and 1.1 both pass.
  if (space == std::string_view::npos || !rest.substr(space + 1).starts_with("HTTP/1.")) return std::nullopt;
  return std::string(rest.substr(0, space));
}

// The file under `folder` that `path` names, or nullopt unless `path` is "/" and a plain relative
// path: names joined by single '/', none of them empty, "." or "..". Nothing is decoded, and a
// name holding '%', a backslash or NUL is refused rather than taken literally, so that no spelling
// of an escape (an encoded "..", "//etc/passwd" read as an absolute path) leaves the folder.
std::optional<std::filesystem::path> file_for(const std::filesystem::path& folder, std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::filesystem::path file = folder;
  std::string_view rest = path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    // The explicit length keeps the NUL in the set; measured as a C string it would stop before
    // it.
    constexpr std::string_view kRefused("%\\\0", 3);
    // The empty name covers "/", a trailing slash as in "/a/", and the doubled one in "/a//b".
    if (name.empty() || name == "." || name == ".." || name.find_first_of(kRefused) != std::string_view::npos) {
      return std::nullopt;
    }
    // `name` holds no slash here, so appending cannot replace the folder with an absolute path.
    file /= std::string(name);
    if (slash == std::string_view::npos) return file;
    rest.remove_prefix(slash + 1);
  }
}

// A missing file, a directory or a read error gives nullopt, while an empty file gives an empty
// string; the caller relies on that difference to choose between a 404 and a reply without a body.
std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::string_view http_fault_name(HttpFault fault) {
  return name_in(kHttpFaultNames, fault);
}

std::optional<HttpFault> http_fault_from_name(std::string_view name) {
  return value_in(kHttpFaultNames, name);
}

UpdateServer::UpdateServer(UpdateServerConfig config) : config_(std::move(config)) {}

void UpdateServer::set_fault(HttpFault fault) {
  std::lock_guard lock(mutex_);
  config_.fault = fault;
}

// `path` must be spelled as in the request line, since the counts are keyed by the raw text; a
// path not yet requested gives 0.
std::uint64_t UpdateServer::connections(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

HttpReply UpdateServer::respond(std::string_view request_head, const StaticKey& server_key) {
  UpdateServerConfig config;
  const auto path = requested_path(request_head);
  {
    std::lock_guard lock(mutex_);
    config = config_;
    // Counted before the fault and the file are looked at, so requests answered with 404 or
    // silence count too; a malformed first line does not.
    if (path) ++counts_[*path];
  }
  if (!path) return status_only("HTTP/1.0 400 Bad Request");
  if (config.fault == HttpFault::NotFound) return status_only("HTTP/1.1 404 Not Found");
  if (config.fault == HttpFault::Silence) {
    HttpReply r;
    r.end = HttpReply::End::Silence;
    return r;
  }

  const auto file = file_for(config.folder, *path);
  if (!file) return status_only("HTTP/1.0 404 Not Found");
  std::optional<std::string> body = read_file(*file);
  if (!body && path->ends_with(".sig")) {
    // No signature file: the peer signs the file itself, with the key the client pins.
    std::string signed_path = path->substr(0, path->size() - 4);
    // Checked again because cutting the suffix makes a new name: "/...sig" passes above, but
    // leaves "/..", which is refused here.
    if (auto signed_file = file_for(config.folder, signed_path)) {
      if (auto content = read_file(*signed_file)) {
        const Bytes message(content->begin(), content->end());
        const Bytes signature = gost::sign(server_key.d, message, gost::system_random());
        body = std::string(signature.begin(), signature.end());
      }
    }
  }
  if (!body) return status_only("HTTP/1.0 404 Not Found");

  // Only the header is halved, rounding down: a 5-byte body declares 2 and is still sent whole.
  const std::size_t declared = config.fault == HttpFault::ShortLength ? body->size() / 2 : body->size();
  const std::string_view eol = config.fault == HttpFault::LfOnly ? "\n" : "\r\n";
  HttpReply reply;
  std::string& out = reply.bytes;
  // The entire reply is one unfinished line: no headers, and the body's own line feeds are
  // dropped, as one of them would end it.
  if (config.fault == HttpFault::NoLf) {
    out = "HTTP/1.0 200 OK ";
    for (const char c : *body) {
      if (c != '\n') out.push_back(c);
    }
    return reply;
  }
  out.append(config.fault == HttpFault::NoReason ? "HTTP/1.0 200" : "HTTP/1.0 200 OK").append(eol);
  out.append("Content-Type: application/octet-stream").append(eol);
  out.append("Content-Length: ").append(std::to_string(declared)).append(eol);
  out.append("Connection: close").append(eol);
  out.append(eol);
  out.append(*body);
  // These two faults leave the bytes correct and change only how they are delivered or how the
  // connection ends.
  if (config.fault == HttpFault::NoCloseNotify) reply.end = HttpReply::End::TcpClose;
  if (config.fault == HttpFault::Drip) reply.drip = config.drip;
  return reply;
}

}  // namespace korvenna::peer
