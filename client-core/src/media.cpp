// Chunked upload over range messages, and the media download.
#include <algorithm>
#include <string>
#include <utility>

#include "korvenna/client_core/net_client.hpp"
#include "korvenna/crypto/streebog.hpp"

namespace korvenna::client_core {

using protocol::RangeOp;
using protocol::RangeStatus;
using protocol::RequestBody;
using protocol::ResponseBody;

namespace {

// One-shot digest of a single chunk, copied into the wire type. An empty span is valid input and
// gives the hash of the empty message, which an empty file needs.
protocol::RangeChecksum checksum_of(std::span<const std::uint8_t> bytes) {
  const auto digest = crypto::streebog256(bytes);
  protocol::RangeChecksum out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

// Maps the server's verdict on one chunk to a result. Forbidden is the server's own refusal and
// becomes a server error; a checksum mismatch or an unexpected status becomes a protocol error,
// the latter naming the status.
[[nodiscard]] NetResult<void> status_result(RangeStatus status) {
  switch (status) {
    case RangeStatus::Ok:
      return NetResult<void>();
    case RangeStatus::Forbidden:
      return std::unexpected(NetError::server("forbidden", "нет доступа к чату"));
    case RangeStatus::ChecksumErr:
      return std::unexpected(NetError::protocol("сервер отверг чек-сумму чанка загрузки (Стрибог не сошёлся)"));
    default: {
      std::string text = "range-загрузка: ответ со статусом ";
      text += protocol::range_status_name(status);
      return std::unexpected(NetError::protocol(std::move(text)));
    }
  }
}

// The server's chunk size, when every chunk of it fits one frame: a size of 0 would take one
// exchange per byte, and one whose full last chunk (the largest frame an upload sends) exceeds
// the payload limit could not be sent at all. Judged before anything is sent.
[[nodiscard]] NetResult<std::uint64_t> usable_chunk_size(std::uint32_t chunk_bytes, const std::string& key_text,
                                                         std::uint64_t max_payload) {
  if (chunk_bytes == 0) return std::unexpected(NetError::protocol("range-загрузка: сервер предложил размер чанка 0"));
  // The header is measured by encoding a request without data but with the real key, so the key's
  // length is counted.
  protocol::RangeRequest last;
  last.op = RangeOp::LastChunk;
  last.key_text = key_text;
  const std::uint64_t header = protocol::encode_range_request(last, {}).size();
  // With a header of 100 bytes and a limit of 1000, a chunk of 900 passes and one of 901 is
  // refused, the text naming 900 as the room. The sum is done in 64 bits, so a 32-bit chunk size
  // cannot wrap it.
  if (header + chunk_bytes > max_payload) {
    // The subtraction is unsigned: a header above the limit must give 0, not a huge number.
    const std::uint64_t room = max_payload > header ? max_payload - header : 0;
    return std::unexpected(NetError::protocol("range-загрузка: чанк в " + std::to_string(chunk_bytes) +
                                              " байт не помещается в один кадр (не больше " + std::to_string(room) +
                                              " байт)"));
  }
  return chunk_bytes;
}

}  // namespace

// Queues one chunk and returns without waiting for its reply, so that the caller can work while
// the frame is on its way. The result must go to await_range_reply, which collects the answer.
asio::awaitable<NetResult<NetClient::PostedChunk>> NetClient::post_range_chunk(protocol::RangeRequest request,
                                                                               std::span<const std::uint8_t> data) {
  request.transfer_id = next_transfer_id_.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t transfer_id = request.transfer_id;
  // The slot is registered before the frame is posted, because the reader task may see the reply
  // before post() has returned. A failed insert means the session has ended, and nothing is sent.
  auto [slot_tx, slot_rx] = async::make_oneshot<protocol::RangeReply>();
  if (!pending_ranges_->insert(transfer_id, std::move(slot_tx))) co_return std::unexpected(NetError::closed());

  transport::OutgoingFrame frame(transport::FrameType::RangeRequest, protocol::encode_range_request(request, data));
  auto posted = co_await post(std::move(frame));
  // No reply will come for a frame that was not queued, so its slot is taken back out instead of
  // staying in the table.
  if (!posted) {
    (void)pending_ranges_->take(transfer_id);
    co_return std::unexpected(posted.error());
  }
  PostedChunk queued{transfer_id, std::move(slot_rx), async::Clock::now() + settings_.reply_timeout};
  co_return queued;
}

asio::awaitable<NetResult<void>> NetClient::await_range_reply(PostedChunk posted) {
  // The wait is counted from the moment the frame was queued, whatever was done in between.
  const auto left = std::max(posted.deadline - async::Clock::now(), async::Clock::duration::zero());
  // A deadline that has already passed gives a wait of zero, not a negative one.
  auto reply = co_await async::with_timeout(posted.slot.receive(), left);
  // Settling the time-out yields either a reply that made it after all, judged like a timely one,
  // or the error to return.
  if (!reply) {
    auto late = co_await detail::settle_timed_out(*pending_ranges_, posted.transfer_id, posted.slot);
    if (!late) co_return std::unexpected(std::move(late.error()));
    co_return status_result(late->status);
  }
  // The slot closed without a reply. The frame was already queued, so the error says that the
  // server may have received it.
  if (!*reply) co_return std::unexpected(NetError::closed_after_post());
  co_return status_result((*reply)->status);
}

// Post and wait in one call, for a caller with nothing to do in between. upload_chunked uses the
// two halves separately.
asio::awaitable<NetResult<void>> NetClient::upload_range_chunk(protocol::RangeRequest request,
                                                               std::span<const std::uint8_t> data) {
  auto posted = co_await post_range_chunk(std::move(request), data);
  if (!posted) co_return std::unexpected(std::move(posted.error()));
  co_return co_await await_range_reply(std::move(*posted));
}

// Announces the file, checks the chunk size the server proposes, then sends chunks strictly one
// after another: each must be confirmed before the next is posted. Returns the upload key from the
// server's answer. The first failure ends the upload; nothing is retried or resumed here.
asio::awaitable<NetResult<std::int64_t>> NetClient::upload_chunked(std::int64_t container_tenant_id,
                                                                   std::string media_kind,
                                                                   std::optional<std::string> filename,
                                                                   std::vector<std::uint8_t> file) {
  RequestBody::BeginUpload begin;
  begin.container_tenant_id = container_tenant_id;
  begin.media_kind = std::move(media_kind);
  begin.filename = std::move(filename);
  begin.total_len = file.size();
  RequestBody body(std::move(begin));
  auto answer = co_await send_request(std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto* begun = std::get_if<ResponseBody::UploadBegun>(&*answer);
  if (!begun) {
    if (auto* e = std::get_if<ResponseBody::Error>(&*answer)) {
      co_return std::unexpected(NetError::server(std::move(e->code), std::move(e->message)));
    }
    co_return std::unexpected(unexpected_response(ResponseBody::UploadBegun::kind_name, *answer));
  }
  const std::int64_t upload_key = begun->upload_key;
  const std::string key_text = std::to_string(upload_key);
  auto usable = usable_chunk_size(begun->chunk_bytes, key_text, sender_.max_payload());
  if (!usable) co_return std::unexpected(std::move(usable.error()));
  const std::uint64_t chunk = *usable;

  const std::uint64_t file_len = file.size();
  // Clamps the chunk to the end of the file: for 10 bytes and a chunk of 4, offsets 0, 4 and 8
  // give 4, 4 and 2 bytes. The offset must not exceed the file length, or the unsigned subtraction
  // would wrap.
  auto data_at = [&](std::uint64_t offset) {
    const std::uint64_t end = std::min(file_len, offset + chunk);
    return std::span<const std::uint8_t>(file.data() + offset, end - offset);
  };
  // The whole file passes through `file_hash` once and each chunk through its own hash once, as
  // a file checksum computed up front would; the file's digest is complete before the last
  // chunk is built.
  crypto::Streebog file_hash(crypto::StreebogVariant::Bits256);
  std::uint64_t offset = 0;
  protocol::RangeChecksum chunk_checksum = checksum_of(data_at(0));
  for (;;) {
    const std::span<const std::uint8_t> data = data_at(offset);
    const std::uint64_t end = offset + data.size();
    protocol::RangeRequest request;
    request.key_text = key_text;
    request.offset = offset;
    request.length = static_cast<std::uint32_t>(data.size());
    request.chunk_checksum = chunk_checksum;
    // For 10 bytes in chunks of 4, offset 8 is last since 12 is not below 10. For 8 bytes, offset
    // 4 is last, so no empty chunk trails an exact multiple. An empty file sends a single
    // LastChunk without data.
    const bool last = !(offset + chunk < file_len);
    if (last) {
      // The last frame carries the digest of the whole file, so its own bytes must be hashed
      // before the request is built.
      file_hash.update(data);
      const auto full = file_hash.finalize();
      request.op = RangeOp::LastChunk;
      request.file_len = file_len;
      std::copy(full.begin() + 32, full.end(), request.file_checksum.emplace().begin());
    } else {
      request.op = RangeOp::Chunk;
    }
    auto posted = co_await post_range_chunk(std::move(request), data);
    if (!posted) co_return std::unexpected(std::move(posted.error()));
    // Hashing happens between queueing the frame and waiting for its reply, so it overlaps with
    // the network exchange. `data` points into `file`, which stays alive and unchanged throughout.
    if (!last) {
      file_hash.update(data);
      chunk_checksum = checksum_of(data_at(end));
    }
    auto sent = co_await await_range_reply(std::move(*posted));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    // The key is given out only once the server has confirmed the last chunk.
    if (last) co_return upload_key;
    offset = end;
  }
}

// The reverse direction uses no ranges: the whole media comes back in one response, and its bytes
// are moved out rather than copied.
asio::awaitable<NetResult<std::vector<std::uint8_t>>> NetClient::fetch_media(std::int64_t container_tenant_id,
                                                                             std::string storage_ref) {
  RequestBody::DownloadMedia r;
  r.container_tenant_id = container_tenant_id;
  r.storage_ref = std::move(storage_ref);
  RequestBody body(std::move(r));
  auto answer = co_await send_request(std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (auto* media = std::get_if<ResponseBody::MediaData>(&*answer)) co_return std::move(media->bytes);
  if (auto* e = std::get_if<ResponseBody::Error>(&*answer)) {
    co_return std::unexpected(NetError::server(std::move(e->code), std::move(e->message)));
  }
  co_return std::unexpected(unexpected_response(ResponseBody::MediaData::kind_name, *answer));
}

}  // namespace korvenna::client_core
