#include <gtest/gtest.h>

#include <mutex>

#include "fake_connection.hpp"
#include "korvenna/crypto/streebog.hpp"

namespace korvenna::client_core {
namespace {

using namespace korvenna::client_core::testing;
using protocol::RangeStatus;
using transport::FrameType;

protocol::RangeChecksum digest_of(std::span<const std::uint8_t> b) {
  auto d = crypto::streebog256(b);
  protocol::RangeChecksum out{};
  std::copy(d.begin(), d.end(), out.begin());
  return out;
}

// A server side for uploads: answers BeginUpload with the given key and chunk size, records every
// chunk and answers chunk number `fail_at` (from 0) with `status`, every other one with Ok.
struct UploadServer {
  std::int64_t upload_key = 42;
  std::uint32_t chunk_bytes = 4;
  std::string begin_answer;  // replaces the UploadBegun answer when set
  std::size_t fail_at = SIZE_MAX;
  RangeStatus status = RangeStatus::Ok;

  std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<SeenChunk> chunks;

  std::vector<IncomingFrame> handle(std::vector<OutgoingFrame> batch) {
    std::vector<IncomingFrame> out;
    std::lock_guard lock(mutex);
    for (auto& f : batch) {
      if (f.frame_type == static_cast<std::uint8_t>(FrameType::Request)) {
        requests.push_back(text_of(f.payload));
        std::string body = begin_answer.empty() ? "{\"UploadBegun\":{\"upload_key\":" + std::to_string(upload_key) +
                                                      ",\"chunk_bytes\":" + std::to_string(chunk_bytes) + "}}"
                                                : begin_answer;
        out.push_back(response(req_id_of(f), body));
      } else if (f.frame_type == static_cast<std::uint8_t>(FrameType::RangeRequest)) {
        chunks.push_back(parse_chunk(f.payload));
        const auto st = chunks.size() - 1 == fail_at ? status : RangeStatus::Ok;
        out.push_back(range_reply(chunks.back().transfer_id, st));
      }
    }
    return out;
  }
};

std::vector<std::uint8_t> file_of(std::size_t n) {
  std::vector<std::uint8_t> f(n);
  for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return f;
}

TEST(UploadTest, SplitsTheFileIntoChecksummedChunks) {
  struct Piece {
    std::uint8_t op;
    std::uint64_t offset;
    std::uint32_t length;
  };
  struct Case {
    std::uint32_t chunk_bytes;
    std::size_t file_len;
    std::int64_t upload_key;
    std::string key_text;
    std::vector<Piece> pieces;
  };
  const std::vector<Case> cases = {
      {1, 3, 42, "42", {{2, 0, 1}, {2, 1, 1}, {3, 2, 1}}},
      {4, 8, -5, "-5", {{2, 0, 4}, {3, 4, 4}}},
      {4, 9, 0, "0", {{2, 0, 4}, {2, 4, 4}, {3, 8, 1}}},
      {4, 0, -9223372036854775807 - 1, "-9223372036854775808", {{3, 0, 0}}},
      {4, 3, 9223372036854775807, "9223372036854775807", {{3, 0, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("chunk_bytes " + std::to_string(c.chunk_bytes) + ", file " + std::to_string(c.file_len));
    FakeSession s;
    UploadServer server;
    server.chunk_bytes = c.chunk_bytes;
    server.upload_key = c.upload_key;
    s.serve([&server](std::vector<OutgoingFrame> b) { return server.handle(std::move(b)); });
    const auto file = file_of(c.file_len);
    s.run([&]() -> asio::awaitable<void> {
      auto key = co_await s.client->upload_chunked(77, "file", std::string("a.bin"), file);
      EXPECT_EQ(key, NetResult<std::int64_t>(c.upload_key));
      EXPECT_EQ(s.client->pending_range_count(), 0u);
    });
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_NE(server.requests[0].find("\"BeginUpload\":{\"container_tenant_id\":77,\"media_kind\":\"file\","
                                      "\"filename\":\"a.bin\",\"total_len\":" +
                                      std::to_string(c.file_len) + "}"),
              std::string::npos)
        << server.requests[0];
    ASSERT_EQ(server.chunks.size(), c.pieces.size());
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const auto& got = server.chunks[i];
      EXPECT_EQ(got.op, c.pieces[i].op) << i;
      EXPECT_EQ(got.offset, c.pieces[i].offset) << i;
      EXPECT_EQ(got.length, c.pieces[i].length) << i;
      EXPECT_EQ(got.data.size(), c.pieces[i].length) << i;
      EXPECT_EQ(got.key_text, c.key_text);
      EXPECT_EQ(got.chunk_checksum, digest_of(got.data)) << i;
      if (i > 0) {
        EXPECT_GT(got.transfer_id, server.chunks[i - 1].transfer_id);
      }
      joined.insert(joined.end(), got.data.begin(), got.data.end());
    }
    EXPECT_EQ(joined, file);
    EXPECT_EQ(server.chunks.back().file_len, c.file_len);
    EXPECT_EQ(server.chunks.back().file_checksum, digest_of(file));
  }
}

// A chunk size the upload cannot work with is refused before any chunk is sent: 0 (an exchange
// per byte), and one whose full last chunk (95 header bytes and the key text "42" here) would not
// fit the connection's payload limit. Right at the limit it is used.
TEST(UploadTest, RefusesAChunkSizeOfZeroOrOneThatCannotFitAFrame) {
  struct Case {
    std::uint32_t chunk_bytes;
    std::uint64_t max_payload;
    std::optional<NetError> error;  // none: the upload goes through
  };
  const std::vector<Case> cases = {
      {0, transport::kMaxFramePayload, NetError::protocol("range-загрузка: сервер предложил размер чанка 0")},
      {0xFFFFFFFFu, transport::kMaxFramePayload,
       NetError::protocol(
           "range-загрузка: чанк в 4294967295 байт не помещается в один кадр (не больше 16777119 байт)")},
      {16777119, transport::kMaxFramePayload, std::nullopt},
      {160, 256, NetError::protocol("range-загрузка: чанк в 160 байт не помещается в один кадр (не больше 159 байт)")},
      {159, 256, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("chunk_bytes " + std::to_string(c.chunk_bytes) + ", payload limit " + std::to_string(c.max_payload));
    FakeSession s(NetSettings{std::chrono::seconds(30)}, c.max_payload);
    UploadServer server;
    server.chunk_bytes = c.chunk_bytes;
    s.serve([&server](std::vector<OutgoingFrame> b) { return server.handle(std::move(b)); });
    const auto file = file_of(5);
    s.run([&]() -> asio::awaitable<void> {
      auto key = co_await s.client->upload_chunked(77, "file", std::nullopt, file);
      EXPECT_EQ(error_of(key), c.error);
    });
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.chunks.size(), c.error ? 0u : 1u);
  }
}

TEST(UploadTest, EachRangeStatusGivesItsErrorAndStopsTheUpload) {
  struct Case {
    RangeStatus status;
    NetError error;
  };
  const std::vector<Case> cases = {
      {RangeStatus::Forbidden, NetError::server("forbidden", "нет доступа к чату")},
      {RangeStatus::ChecksumErr, NetError::protocol("сервер отверг чек-сумму чанка загрузки (Стрибог не сошёлся)")},
      {RangeStatus::NotFound, NetError::protocol("range-загрузка: ответ со статусом NotFound")},
      {RangeStatus::RangeErr, NetError::protocol("range-загрузка: ответ со статусом RangeErr")},
      {RangeStatus::Internal, NetError::protocol("range-загрузка: ответ со статусом Internal")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(protocol::range_status_name(c.status)));
    FakeSession s;
    UploadServer server;
    server.fail_at = 1;  // the second chunk
    server.status = c.status;
    s.serve([&server](std::vector<OutgoingFrame> b) { return server.handle(std::move(b)); });
    s.run([&]() -> asio::awaitable<void> {
      auto key = co_await s.client->upload_chunked(1, "file", std::nullopt, file_of(12));
      EXPECT_EQ(error_of(key), c.error);
    });
    EXPECT_EQ(server.chunks.size(), 2u);  // the third is never sent
  }
}

TEST(UploadTest, BeginUploadAnswersOtherThanUploadBegun) {
  struct Case {
    std::string answer;
    NetError error;
  };
  const std::vector<Case> cases = {
      {"{\"MediaData\":{\"bytes\":[1]}}", NetError::protocol("ожидался ответ UploadBegun, пришёл MediaData")},
      {"{\"Error\":{\"code\":\"too_big\",\"message\":\"слишком большой\"}}",
       NetError::server("too_big", "слишком большой")},
  };
  for (const auto& c : cases) {
    FakeSession s;
    UploadServer server;
    server.begin_answer = c.answer;
    s.serve([&server](std::vector<OutgoingFrame> b) { return server.handle(std::move(b)); });
    s.run([&]() -> asio::awaitable<void> {
      auto key = co_await s.client->upload_chunked(1, "file", std::nullopt, file_of(5));
      EXPECT_EQ(error_of(key), c.error);
    });
    EXPECT_TRUE(server.chunks.empty());
  }
}

TEST(UploadTest, FetchMedia) {
  struct Case {
    std::string answer;
    NetResult<std::vector<std::uint8_t>> result;
  };
  const std::vector<Case> cases = {
      {"{\"MediaData\":{\"bytes\":[0,255,3]}}", std::vector<std::uint8_t>{0, 255, 3}},
      {"{\"MediaData\":{\"bytes\":[]}}", std::vector<std::uint8_t>{}},
      {"{\"Error\":{\"code\":\"not_found\",\"message\":\"нет файла\"}}",
       std::unexpected(NetError::server("not_found", "нет файла"))},
      {"{\"Chats\":{\"chats\":[]}}", std::unexpected(NetError::protocol("ожидался ответ MediaData, пришёл Chats"))},
  };
  for (const auto& c : cases) {
    FakeSession s;
    std::string seen;
    s.serve([&](std::vector<OutgoingFrame> batch) {
      std::vector<IncomingFrame> out;
      for (auto& f : batch) {
        seen = text_of(f.payload);
        out.push_back(response(req_id_of(f), c.answer));
      }
      return out;
    });
    s.run([&]() -> asio::awaitable<void> {
      auto bytes = co_await s.client->fetch_media(12, "ref/1");
      EXPECT_EQ(bytes, c.result);
    });
    EXPECT_EQ(seen,
              "{\"req_id\":1,\"body\":{\"DownloadMedia\":{\"container_tenant_id\":12,\"storage_ref\":\"ref/1\"}}}");
  }
}

}  // namespace
}  // namespace korvenna::client_core
