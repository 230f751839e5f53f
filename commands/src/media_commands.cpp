// Moving media between the page and the server: the upload of one file in one request (a JSON
// array of numbers) or in chunks (from a raw body), and the download of one stored media object
// (answered as bytes).
// The server alone decides what a media kind means.
#include <utility>
#include <vector>

#include "command_support.hpp"
#include "korvenna/commands/file_name_header.hpp"
#include "korvenna/commands/media_answer.hpp"
#include "korvenna/commands/media_scheme.hpp"
#include "korvenna/commands/session_commands.hpp"

namespace korvenna::commands {

namespace asio = boost::asio;

namespace {

bool visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != 0x09 && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::expected<UploadHeaders, std::string> read_upload_headers(const RawBody& body) {
  UploadHeaders out;
  const auto container = body.header("x-container");
  if (!container || !visible_ascii(*container)) return std::unexpected(std::string(kBadContainerHeaderText));
  const auto id = parse_container_id(*container);
  if (!id) return std::unexpected(std::string(kBadContainerHeaderText));
  out.container_tenant_id = *id;

  const auto kind = body.header("x-media-kind");
  if (!kind || !visible_ascii(*kind)) return std::unexpected(std::string(kNoMediaKindHeaderText));
  out.media_kind = std::string(*kind);

  // A name that does not decode is dropped, and the upload goes on without one.
  if (const auto filename = body.header("x-filename")) out.filename = decode_file_name_header(*filename);
  return out;
}

void register_media_commands(CommandTable& table, const asio::any_io_executor& runtime,
                             const std::shared_ptr<ServerState>& state) {
  // The whole file in one request, as a JSON array of numbers; the page itself uploads in
  // chunks, this stays for callers that want one round trip.
  table.add_task("upload_media", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    auto media_kind = args.text("media_kind");
    auto filename = args.optional_text("filename");
    auto bytes = args.bytes("bytes");
    if (refused(inv, args)) co_return;
    if (auto too_large = one_answer_refusal(bytes)) {
      inv.reply.fail(media_too_large_text(*too_large));
      co_return;
    }
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto uploaded = co_await session->upload_media(chat, std::move(media_kind), std::move(filename), std::move(bytes));
    answer_json(inv, session, uploaded, [](const auto& v) { return page_json(v); });
  });

  // The headers and the size are judged before the session is looked up, so a bad header or a file
  // too large to come back is reported even when nobody is logged in.
  table.add_task("upload_media_chunked", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    const RawBody* raw = inv.payload.raw();
    if (raw == nullptr) {
      inv.reply.fail(std::string(kRawBodyExpectedText));
      co_return;
    }
    std::vector<std::uint8_t> file = raw->bytes;
    auto headers = read_upload_headers(*raw);
    if (!headers) {
      inv.reply.fail(std::move(headers.error()));
      co_return;
    }
    // What could never be read back is not sent at all.
    if (auto too_large = one_answer_refusal(file)) {
      inv.reply.fail(media_too_large_text(*too_large));
      co_return;
    }
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    std::string kind = std::move(headers->media_kind);
    std::optional<std::string> name = std::move(headers->filename);
    auto key = co_await session->upload_chunked(headers->container_tenant_id, std::move(kind), std::move(name),
                                                std::move(file));
    answer_json(inv, session, key, bare_number);
  });

  // The bytes themselves, not a JSON array of numbers: the page bridge answers them as
  // application/octet-stream, so a 16 MiB file stays 16 MiB on the way and nothing has to parse it.
  table.add_task("download_media", runtime, [state](Invocation inv) -> asio::awaitable<void> {
    StickyArgReader args(inv.payload, inv.name);
    auto chat = args.i64("container_tenant_id");
    auto ref = args.text("storage_ref");
    if (refused(inv, args)) co_return;
    auto session = co_await take_session(*state, inv);
    if (!session) co_return;
    auto bytes = co_await session->fetch_media(chat, std::move(ref));
    session.reset();
    if (!bytes) {
      inv.reply.fail(net_error_to_ui(bytes.error()));
      co_return;
    }
    inv.reply.ok_bytes(std::move(*bytes));
  });
}

}  // namespace korvenna::commands
