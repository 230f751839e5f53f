#include "korvenna/protocol/request.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "korvenna/protocol/schemas.hpp"

namespace korvenna::protocol {
namespace {

using B = RequestBody;

TEST(ClientRequestWriter, EveryKindAndItsEdges) {
  struct Case {
    ClientRequest request;
    std::string json;
  };
  const std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {{7, B::ListChats{}}, R"({"req_id":7,"body":"ListChats"})"},
      {{3, B::GetProfile{}}, R"({"req_id":3,"body":"GetProfile"})"},
      {{8, B::Typing{42, false}}, R"({"req_id":8,"body":{"Typing":{"container_tenant_id":42,"typing":false}}})"},
      {{9, B::SendAlbumMessage{42, {{1001, std::nullopt}}, "", std::nullopt}},
       R"({"req_id":9,"body":{"SendAlbumMessage":{"container_tenant_id":42,"items":[{"upload_id":1001,"blurhash":null}],"caption":"","reply_to":null}}})"},
      {{1, B::Login{LoginKind::Phone, "+7900", "pw", "main"}},
       R"({"req_id":1,"body":{"Login":{"kind":"Phone","login":"+7900","password":"pw","contour":"main"}}})"},
      {{1, B::Login{LoginKind::Email, "a@b", "", ""}},
       R"({"req_id":1,"body":{"Login":{"kind":"Email","login":"a@b","password":"","contour":""}}})"},
      {{1, B::Login{LoginKind::Nickname, "n", "p", "c"}},
       R"({"req_id":1,"body":{"Login":{"kind":"Nickname","login":"n","password":"p","contour":"c"}}})"},
      {{max_u64, B::OpenChat{-5, 0}},
       R"({"req_id":18446744073709551615,"body":{"OpenChat":{"container_tenant_id":-5,"limit":0}}})"},
      {{0, B::OpenChat{5, 4294967295U}},
       R"({"req_id":0,"body":{"OpenChat":{"container_tenant_id":5,"limit":4294967295}}})"},
      {{2, B::SendMessage{1, "line\nquote\"", std::nullopt}},
       R"({"req_id":2,"body":{"SendMessage":{"container_tenant_id":1,"text":"line\nquote\"","reply_to":null}}})"},
      {{2, B::SendMessage{1, "Привет 😀", 77}},
       R"({"req_id":2,"body":{"SendMessage":{"container_tenant_id":1,"text":"Привет 😀","reply_to":77}}})"},
      {{4, B::MarkRead{std::numeric_limits<std::int64_t>::min(), 9}},
       R"({"req_id":4,"body":{"MarkRead":{"container_tenant_id":-9223372036854775808,"up_to_seq":9}}})"},
      {{5, B::FindUsers{"ив"}}, R"({"req_id":5,"body":{"FindUsers":{"query":"ив"}}})"},
      {{6, B::StartChat{12}}, R"({"req_id":6,"body":{"StartChat":{"with_tenant_id":12}}})"},
      {{6, B::CreateGroup{"Team", "channel"}},
       R"({"req_id":6,"body":{"CreateGroup":{"title":"Team","kind":"channel"}}})"},
      {{6, B::JoinGroup{3}}, R"({"req_id":6,"body":{"JoinGroup":{"container_tenant_id":3}}})"},
      {{6, B::LeaveGroup{3}}, R"({"req_id":6,"body":{"LeaveGroup":{"container_tenant_id":3}}})"},
      {{6, B::DeleteMessage{3, 4}},
       R"({"req_id":6,"body":{"DeleteMessage":{"container_tenant_id":3,"message_id":4}}})"},
      {{6, B::Typing{3, true}}, R"({"req_id":6,"body":{"Typing":{"container_tenant_id":3,"typing":true}}})"},
      {{6, B::UpdateProfile{"a/b\\c"}}, R"({"req_id":6,"body":{"UpdateProfile":{"bio":"a/b\\c"}}})"},
      {{6, B::React{3, 4, "👍", true}},
       R"({"req_id":6,"body":{"React":{"container_tenant_id":3,"message_id":4,"emoji":"👍","on":true}}})"},
      {{6, B::ChatInfo{3}}, R"({"req_id":6,"body":{"ChatInfo":{"container_tenant_id":3}}})"},
      {{6, B::UploadMedia{3, "image", std::nullopt, {}}},
       R"({"req_id":6,"body":{"UploadMedia":{"container_tenant_id":3,"media_kind":"image","filename":null,"bytes":[]}}})"},
      {{6, B::UploadMedia{3, "image", "", {0, 1, 255}}},
       R"({"req_id":6,"body":{"UploadMedia":{"container_tenant_id":3,"media_kind":"image","filename":"","bytes":[0,1,255]}}})"},
      {{6, B::SendMediaMessage{3, 10, "cap", 5, "LKO2?U%2"}},
       R"({"req_id":6,"body":{"SendMediaMessage":{"container_tenant_id":3,"upload_id":10,"caption":"cap","reply_to":5,"blurhash":"LKO2?U%2"}}})"},
      {{6, B::SendMediaMessage{3, 10, "", std::nullopt, std::nullopt}},
       R"({"req_id":6,"body":{"SendMediaMessage":{"container_tenant_id":3,"upload_id":10,"caption":"","reply_to":null,"blurhash":null}}})"},
      {{6, B::SendAlbumMessage{3, {}, "c", 1}},
       R"({"req_id":6,"body":{"SendAlbumMessage":{"container_tenant_id":3,"items":[],"caption":"c","reply_to":1}}})"},
      {{6, B::SendAlbumMessage{3, {{1, "x"}, {2, std::nullopt}}, "c", std::nullopt}},
       R"({"req_id":6,"body":{"SendAlbumMessage":{"container_tenant_id":3,"items":[{"upload_id":1,"blurhash":"x"},{"upload_id":2,"blurhash":null}],"caption":"c","reply_to":null}}})"},
      {{6, B::DownloadMedia{3, "ref/1"}},
       R"({"req_id":6,"body":{"DownloadMedia":{"container_tenant_id":3,"storage_ref":"ref/1"}}})"},
      {{6, B::BeginUpload{3, "video", "v.mp4", 0}},
       R"({"req_id":6,"body":{"BeginUpload":{"container_tenant_id":3,"media_kind":"video","filename":"v.mp4","total_len":0}}})"},
      {{6, B::BeginUpload{3, "video", std::nullopt, max_u64}},
       R"({"req_id":6,"body":{"BeginUpload":{"container_tenant_id":3,"media_kind":"video","filename":null,"total_len":18446744073709551615}}})"},
  };
  std::vector<bool> kinds_seen(std::variant_size_v<RequestBody::variant>);
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_client_request(c.request), c.json);
    kinds_seen[c.request.body.index()] = true;
  }
  for (std::size_t i = 0; i < kinds_seen.size(); ++i) EXPECT_TRUE(kinds_seen[i]) << "kind " << i;
}

// Random requests of every kind: the text is what the reference library writes for the same
// document, and reading it back by the same field tables gives the request again.
RequestBody random_body(std::mt19937_64& rng, std::size_t kind) {
  auto i64 = [&] { return static_cast<std::int64_t>(rng()); };
  auto text = [&] {
    static const std::vector<std::string> pool = {"", "a", "\"q\"", "\\", "\n\t", "\x01", "Я", "😀", "/"};
    return pool[rng() % pool.size()] + pool[rng() % pool.size()];
  };
  auto maybe_i64 = [&]() -> std::optional<std::int64_t> {
    if (rng() % 2) return i64();
    return std::nullopt;
  };
  auto maybe_text = [&]() -> std::optional<std::string> {
    if (rng() % 2) return text();
    return std::nullopt;
  };
  switch (kind) {
    case 0:
      return B::Login{static_cast<LoginKind>(rng() % 3), text(), text(), text()};
    case 1:
      return B::ListChats{};
    case 2:
      return B::OpenChat{i64(), static_cast<std::uint32_t>(rng())};
    case 3:
      return B::SendMessage{i64(), text(), maybe_i64()};
    case 4:
      return B::MarkRead{i64(), i64()};
    case 5:
      return B::FindUsers{text()};
    case 6:
      return B::StartChat{i64()};
    case 7:
      return B::CreateGroup{text(), text()};
    case 8:
      return B::JoinGroup{i64()};
    case 9:
      return B::LeaveGroup{i64()};
    case 10:
      return B::DeleteMessage{i64(), i64()};
    case 11:
      return B::Typing{i64(), rng() % 2 == 0};
    case 12:
      return B::GetProfile{};
    case 13:
      return B::UpdateProfile{text()};
    case 14:
      return B::React{i64(), i64(), text(), rng() % 2 == 0};
    case 15:
      return B::ChatInfo{i64()};
    case 16: {
      std::vector<std::uint8_t> bytes(rng() % 20);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      return B::UploadMedia{i64(), text(), maybe_text(), bytes};
    }
    case 17:
      return B::SendMediaMessage{i64(), i64(), text(), maybe_i64(), maybe_text()};
    case 18: {
      std::vector<AlbumItem> items(rng() % 4);
      for (auto& it : items) it = {i64(), maybe_text()};
      return B::SendAlbumMessage{i64(), items, text(), maybe_i64()};
    }
    case 19:
      return B::DownloadMedia{i64(), text()};
    default:
      return B::BeginUpload{i64(), text(), maybe_text(), rng()};
  }
}

TEST(ClientRequestWriter, RandomRequestsAreCanonicalAndReadBack) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 2000; ++round) {
    ClientRequest request{rng(), random_body(rng, static_cast<std::size_t>(round) % 21)};
    const std::string text = serialize_client_request(request);
    ASSERT_EQ(nlohmann::ordered_json::parse(text).dump(), text);
    auto back = json::read_json<ClientRequest>(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().display();
    EXPECT_EQ(back->req_id, request.req_id);
    EXPECT_TRUE(back->body == request.body) << text;
  }
}

}  // namespace
}  // namespace korvenna::protocol
