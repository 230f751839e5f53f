// A second client for the GUI checks: it logs in to the test peer as one account, then carries out
// requests read from standard input, one JSON request body a line, and prints the body of each
// answer as one line. Pushes that arrive on the way are skipped. It is the peer tests' own client
// (independent GOST code), so it shares nothing with the program under test.
//
//   peer_line_client <port> <peer public key, 128 hex digits> <nickname> <password>
//
// The first output line is the login's answer. Exit codes: 0 at the end of the input; 1 when the
// connection, the handshake or the login fails, or an answer does not come; 2 for bad arguments or
// an input line that is not JSON.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "test_client.hpp"

namespace {

namespace tc = korvenna::peer::testclient;
using json = nlohmann::json;

constexpr std::uint8_t kRequestFrame = 0x10;
constexpr std::uint8_t kResponseFrame = 0x11;

int fail(int code, std::string_view what) {
  std::cerr << "peer_line_client: " << what << '\n';
  return code;
}

// The body of the answer to request `id`, or nothing when the connection gave none.
std::optional<json> call(tc::TestClient& client, std::uint64_t id, const json& body) {
  json request = json::object();
  request["req_id"] = id;
  request["body"] = body;
  client.send_sealed(kRequestFrame, tc::text_bytes(request.dump()));
  for (;;) {
    tc::ReadResult read = client.read_opened();
    if (!read.frame) {
      fail(1, "no answer to request " + std::to_string(id) + ": " + read.error.message());
      return std::nullopt;
    }
    if (read.frame->type != kResponseFrame) continue;
    json answer = json::parse(read.frame->payload.begin(), read.frame->payload.end(), nullptr, false);
    if (!answer.is_object() || !answer.contains("body")) {
      fail(1, "an answer that is not a response record");
      return std::nullopt;
    }
    if (answer.value("req_id", json()) == json(id)) return answer["body"];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail(2, "usage: peer_line_client <port> <public key hex> <nickname> <password>");
  const std::string_view port_text = argv[1];
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0) {
    return fail(2, "bad port: " + std::string(port_text));
  }
  const std::string_view key = argv[2];
  if (key.size() != 128 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return fail(2, "the public key must be 128 hex digits");
  }

  boost::system::error_code connect_error;
  auto client = tc::TestClient::connect(port, "kor", &connect_error);
  if (!client) return fail(1, "TLS connect failed: " + connect_error.message());
  if (client->handshake(tc::unhex(key)).session_id.empty()) return fail(1, "the handshake was refused");

  json login = json::object();
  login["kind"] = "Nickname";
  login["login"] = argv[3];
  login["password"] = argv[4];
  login["contour"] = "tesmira";
  json body = json::object();
  body["Login"] = login;
  std::uint64_t id = 1;
  std::optional<json> answer = call(*client, id++, body);
  if (!answer) return 1;
  if (!answer->contains("LoggedIn")) return fail(1, "login refused: " + answer->dump());
  std::cout << answer->dump() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded()) return fail(2, "an input line that is not JSON: " + line);
    answer = call(*client, id++, request);
    if (!answer) return 1;
    std::cout << answer->dump() << std::endl;
  }
  return 0;
}
