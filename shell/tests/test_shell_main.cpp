// The program with two test-only commands, for the window tests; never shipped.
//
// - test_echo: what reached the dispatcher. For a raw body: {"raw":true,"hex":..., "headers":
//   {name: value, ...}}; for JSON arguments, the arguments `text`, `n`, `bytes` and `items` read
//   by the page-argument readers and written back: {"raw":false,"text":..,"n":..,"bytes":[..],
//   "items":[[id, hash or null], ...]}. A refused argument answers the refusal.
// - test_emit: sends the application event `name` with the JSON text `payload` to the page,
//   through the same route as the server's pushes; answers null.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvenna/desktop/application.hpp"
#include "korvenna/protocol/json_writer.hpp"
#include "korvenna/shell/shell_main.hpp"

using namespace korvenna::shell;
using korvenna::protocol::JsonWriter;

namespace {

void echo(Invocation& inv) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  if (const RawBody* raw = inv.payload.raw()) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string digits;
    for (auto b : raw->bytes) {
      digits.push_back(hex[b >> 4]);
      digits.push_back(hex[b & 15]);
    }
    w.key("raw");
    w.boolean(true);
    w.key("hex");
    w.string(digits);
    w.key("headers");
    w.begin_object();
    for (const auto& h : raw->headers) {
      w.key(h.name);
      w.string(h.value);
    }
    w.end_object();
  } else {
    const ArgReader args(inv.payload, inv.name);
    auto text = args.text("text");
    if (!text) return (void)inv.reply.refuse(text.error().text);
    auto n = args.i64("n");
    if (!n) return (void)inv.reply.refuse(n.error().text);
    auto bytes = args.bytes("bytes");
    if (!bytes) return (void)inv.reply.refuse(bytes.error().text);
    auto items = args.album_items("items");
    if (!items) return (void)inv.reply.refuse(items.error().text);
    w.key("raw");
    w.boolean(false);
    w.key("text");
    w.string(*text);
    w.key("n");
    w.i64(*n);
    w.key("bytes");
    w.byte_array(*bytes);
    w.key("items");
    w.begin_array();
    for (const auto& item : *items) {
      w.begin_array();
      w.i64(item.upload_id);
      if (item.blurhash) w.string(*item.blurhash);
      else w.null();
      w.end_array();
    }
    w.end_array();
  }
  w.end_object();
  inv.reply.ok_json(std::move(out));
}

}  // namespace

int main(int argc, char** argv) {
  ShellExtras extras;
  extras.add_commands = [](CommandTable& table, korvenna::desktop::Application& app) {
    table.add("test_echo", echo);
    table.add("test_emit", [handle = app.handle()](Invocation& inv) {
      const ArgReader args(inv.payload, inv.name);
      auto name = args.text("name");
      if (!name) return (void)inv.reply.refuse(name.error().text);
      auto payload = args.text("payload");
      if (!payload) return (void)inv.reply.refuse(payload.error().text);
      handle.emit(*name, *payload);
      inv.reply.ok_json("null");
    });
  };
  // The window tests point the program at a test peer of their own.
  const char* server = std::getenv("KORVENNA_TEST_SERVER");
  const char* key = std::getenv("KORVENNA_TEST_SERVER_KEY");
  if (server != nullptr && key != nullptr) {
    const std::string_view address(server);
    const auto colon = address.rfind(':');
    std::uint16_t port = 0;
    const std::string_view digits = colon == std::string_view::npos ? "" : address.substr(colon + 1);
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (colon == std::string_view::npos || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) {
      std::fprintf(stderr, "KORVENNA_TEST_SERVER must be host:port, got %s\n", server);
      return 2;
    }
    ServerSettings settings = ServerSettings::from_build();
    settings.host = std::string(address.substr(0, colon));
    settings.port = port;
    settings.public_key_hex = key;
    extras.server = settings;
  }
  return shell_main(argc, argv, extras);
}
