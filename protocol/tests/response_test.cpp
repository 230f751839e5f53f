#include "korvenna/protocol/response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_table.hpp"

namespace korvenna::protocol {
namespace {

using testing::check_table;
using testing::reads;
using testing::refuses;
using B = ResponseBody;

bool same(const ServerResponse& a, const ServerResponse& b) {
  return a.req_id == b.req_id && a.body == b.body;
}

ServerResponse answer(std::uint64_t id, ResponseBody body) {
  return {id, std::move(body)};
}

TEST(ServerResponseReading, Envelope) {
  const auto started = answer(7, B::ChatStarted{5});
  check_table<ServerResponse>(
      {
          reads(R"({"req_id":7,"body":{"ChatStarted":{"container_tenant_id":5}}})", started),
          reads(R"({"req_id":7,"body":{"ChatStarted":[5]}})", started),
          reads(R"([7,{"ChatStarted":{"container_tenant_id":5}}])", started),
          reads(R"([7,{"ChatStarted":[5]}])", started),
          reads(R"({"body":{"ChatStarted":{"x":1,"container_tenant_id":5}},"trace":[1,2],"req_id":7})", started),
          reads(" \t\r\n{\"req_id\":7,\"body\":{\"ChatStarted\":[5]}} \t\r\n", started),
          reads(R"({"req_id":18446744073709551615,"body":{"ChatStarted":[5]}})",
                answer(18446744073709551615ULL, B::ChatStarted{5})),
          refuses<ServerResponse>(R"({"req_id":-1,"body":{"ChatStarted":[5]}})",
                                  "invalid value: integer `-1`, expected u64"),
          refuses<ServerResponse>(R"({"req_id":1.0,"body":{"ChatStarted":[5]}})",
                                  "invalid type: floating point `1.0`, expected u64"),
          refuses<ServerResponse>(R"({"req_id":18446744073709551616,"body":{"ChatStarted":[5]}})",
                                  "invalid value: integer `18446744073709551616`, expected u64"),
          refuses<ServerResponse>(R"({"body":{"ChatStarted":[5]}})", "missing field `req_id`"),
          refuses<ServerResponse>(R"({})", "missing field `req_id`"),
          refuses<ServerResponse>(R"({"req_id":7})", "missing field `body`"),
          refuses<ServerResponse>(R"({"req_id":7,"req_id":7,"body":{"ChatStarted":[5]}})", "duplicate field `req_id`"),
          refuses<ServerResponse>(R"([7])", "invalid length 1, expected struct ServerResponse with 2 elements"),
          refuses<ServerResponse>(R"([7,{"ChatStarted":[5]},1])", "expected struct ServerResponse with 2 elements"),
          refuses<ServerResponse>(R"("ChatStarted")",
                                  "invalid type: string \"ChatStarted\", expected struct ServerResponse"),
          refuses<ServerResponse>(R"(null)", "expected struct ServerResponse"),
          refuses<ServerResponse>(R"({"req_id":7,"body":{"ChatStarted":[5]}}x)", "syntax error"),
          refuses<ServerResponse>(R"({"req_id":7,"body":{"ChatStarted":[5]}}{})", "syntax error"),
          refuses<ServerResponse>(R"({"req_id":7,"body":{"ChatStarted":[5]})", "syntax error"),
          refuses<ServerResponse>("", "syntax error"),
      },
      deserialize_server_response, same);
}

TEST(ServerResponseReading, BodyForms) {
  const std::string head = R"({"req_id":1,"body":)";
  check_table<ServerResponse>(
      {
          refuses<ServerResponse>(head + R"("ChatStarted"})", "invalid type: unit variant, expected struct variant"),
          refuses<ServerResponse>(
              head + R"("Nope"})",
              "unknown variant `Nope`, expected one of `LoggedIn`, `Chats`, `ChatOpened`, `MessageAccepted`, "
              "`ReadMarked`, `Users`, `ChatStarted`, `GroupLeft`, `MessageDeleted`, `Profile`, `Reacted`, "
              "`MediaUploaded`, `MediaData`, `UploadBegun`, `ChatInfo`, `Error`"),
          refuses<ServerResponse>(head + R"({}})", "expected value"),
          refuses<ServerResponse>(head + R"({"chatstarted":[5]}})", "unknown variant `chatstarted`"),
          refuses<ServerResponse>(head + R"({"ChatStarted":[5],"Error":["c","m"]}})", "expected value"),
          refuses<ServerResponse>(head + R"({"ChatStarted":[5],"ChatStarted":[5]}})", "expected value"),
          refuses<ServerResponse>(head + R"({"ChatStarted":5}})",
                                  "invalid type: integer `5`, expected struct variant ResponseBody::ChatStarted"),
          refuses<ServerResponse>(head + R"({"ChatStarted":null}})",
                                  "expected struct variant ResponseBody::ChatStarted"),
          refuses<ServerResponse>(head + R"([5]})", "invalid type: sequence, expected enum ResponseBody"),
          refuses<ServerResponse>(head + R"(null})", "invalid type: null, expected enum ResponseBody"),
          refuses<ServerResponse>(head + R"(true})", "expected enum ResponseBody"),
          refuses<ServerResponse>(head + R"({"Users":[]}})",
                                  "invalid length 0, expected struct variant ResponseBody::Users with 1 element"),
          refuses<ServerResponse>(head + R"({"ChatStarted":[5,6]}})",
                                  "expected struct variant ResponseBody::ChatStarted with 1 element"),
          refuses<ServerResponse>(head + R"({"ChatInfo":[1,"t","c",false]}})",
                                  "invalid length 4, expected struct variant ResponseBody::ChatInfo with 6 elements"),
          reads(head + R"({"\u0043hatStarted":[5]}})", answer(1, B::ChatStarted{5})),
      },
      deserialize_server_response, same);
}

TEST(ServerResponseReading, EveryKind) {
  const std::string head = R"({"req_id":2,"body":)";
  ChatSummary chat{1, "t", "s", 0, 9, false, false, ""};
  MessageView msg{1, 2, 3, "a", "b", 4, std::nullopt, std::nullopt, {}, {}};
  AttachmentInfo att;
  att.attachment_id = 1;
  att.media_kind = "image";
  att.full_ref = "f";
  att.size_bytes = 3;
  PeerCard peer{1, 2, "d", "n", std::nullopt};
  MemberCard member{1, 2, "d", "n", "owner", true};
  const std::string chat_json =
      R"({"container_tenant_id":1,"title":"t","snippet":"s","unread":0,"timestamp_ms":9,"muted":false})";
  const std::string msg_json =
      R"({"message_id":1,"seq":2,"author_id":3,"author_name":"a","text":"b","timestamp_ms":4})";
  check_table<ServerResponse>(
      {
          reads(head + R"({"LoggedIn":{"account_id":1,"tenant_id":2,"display_name":"D","contour":"c"}}})",
                answer(2, B::LoggedIn{1, 2, "D", "c"})),
          refuses<ServerResponse>(head + R"({"LoggedIn":{"account_id":1,"tenant_id":2,"display_name":"D"}}})",
                                  "missing field `contour`"),
          reads(head + R"({"Chats":{"chats":[)" + chat_json + "," + chat_json + "]}}}",
                answer(2, B::Chats{{chat, chat}})),
          reads(head + R"({"Chats":[[]]}})", answer(2, B::Chats{})),
          refuses<ServerResponse>(head + R"({"Chats":{}}})", "missing field `chats`"),
          refuses<ServerResponse>(head + R"({"Chats":{"chats":null}}})", "expected a sequence"),
          reads(head + R"({"ChatOpened":{"container_tenant_id":4,"messages":[)" + msg_json + "]}}}",
                answer(2, B::ChatOpened{4, {msg}})),
          reads(head + R"({"MessageAccepted":[1,2,3]}})", answer(2, B::MessageAccepted{1, 2, 3})),
          reads(head + R"({"ReadMarked":{"up_to_seq":8,"container_tenant_id":1}}})", answer(2, B::ReadMarked{1, 8})),
          reads(head + R"({"Users":{"users":[[1,2,"d","n"]]}}})", answer(2, B::Users{{{1, 2, "d", "n"}}})),
          reads(head + R"({"GroupLeft":{"container_tenant_id":-3}}})", answer(2, B::GroupLeft{-3})),
          reads(head + R"({"MessageDeleted":[1,2]}})", answer(2, B::MessageDeleted{1, 2})),
          reads(head + R"({"Profile":{"account_id":1,"tenant_id":2,"display_name":"d","nickname":"n","contour":"c"}}})",
                answer(2, B::Profile{1, 2, "d", "n", std::nullopt, "c"})),
          reads(
              head +
                  R"({"Profile":{"account_id":1,"tenant_id":2,"display_name":"d","nickname":"n","bio":null,"contour":"c"}}})",
              answer(2, B::Profile{1, 2, "d", "n", std::nullopt, "c"})),
          reads(head + R"({"Profile":[1,2,"d","n","b","c"]}})", answer(2, B::Profile{1, 2, "d", "n", "b", "c"})),
          refuses<ServerResponse>(
              head + R"({"Profile":{"account_id":1,"tenant_id":2,"display_name":"d","nickname":"n"}}})",
              "missing field `contour`"),
          refuses<ServerResponse>(
              head +
                  R"({"Profile":{"account_id":1,"tenant_id":2,"display_name":"d","nickname":"n","bio":"x","bio":"y","contour":"c"}}})",
              "duplicate field `bio`"),
          refuses<ServerResponse>(
              head +
                  R"({"Profile":{"account_id":1,"tenant_id":2,"display_name":"d","nickname":"n","bio":5,"contour":"c"}}})",
              "expected a string"),
          reads(head + R"({"Reacted":[1,2,[{"emoji":"e","count":1,"mine":true}]]}})",
                answer(2, B::Reacted{1, 2, {{"e", 1, true}}})),
          reads(
              head +
                  R"({"MediaUploaded":{"upload_id":9,"attachment":{"attachment_id":1,"media_kind":"image","full_ref":"f","size_bytes":3}}}})",
              answer(2, B::MediaUploaded{9, att})),
          refuses<ServerResponse>(head + R"({"MediaUploaded":{"upload_id":9,"attachment":null}}})",
                                  "expected struct AttachmentInfo"),
          reads(head + R"({"MediaData":{"bytes":[]}}})", answer(2, B::MediaData{})),
          reads(head + R"({"MediaData":{"bytes":[0,1,255]}}})", answer(2, B::MediaData{{0, 1, 255}})),
          refuses<ServerResponse>(head + R"({"MediaData":{"bytes":[256]}}})",
                                  "invalid value: integer `256`, expected u8"),
          refuses<ServerResponse>(head + R"({"MediaData":{"bytes":[-1]}}})",
                                  "invalid value: integer `-1`, expected u8"),
          refuses<ServerResponse>(head + R"({"MediaData":{"bytes":"AAEC"}}})",
                                  "invalid type: string \"AAEC\", expected a sequence"),
          reads(head + R"({"UploadBegun":{"upload_key":5,"chunk_bytes":0}}})", answer(2, B::UploadBegun{5, 0})),
          reads(head + R"({"UploadBegun":{"upload_key":5,"chunk_bytes":4294967295}}})",
                answer(2, B::UploadBegun{5, 4294967295U})),
          refuses<ServerResponse>(head + R"({"UploadBegun":{"upload_key":5,"chunk_bytes":4294967296}}})",
                                  "invalid value: integer `4294967296`, expected u32"),
          refuses<ServerResponse>(head + R"({"UploadBegun":{"upload_key":5,"chunk_bytes":-1}}})",
                                  "invalid value: integer `-1`, expected u32"),
          reads(head + R"({"ChatInfo":{"container_tenant_id":1,"title":"t","type_code":"dm","is_self":false}}})",
                answer(2, B::ChatInfo{1, "t", "dm", false, std::nullopt, {}})),
          reads(
              head +
                  R"({"ChatInfo":{"container_tenant_id":1,"title":"t","type_code":"dm","is_self":false,"peer":null}}})",
              answer(2, B::ChatInfo{1, "t", "dm", false, std::nullopt, {}})),
          reads(head + R"({"ChatInfo":[1,"t","dm",true,[1,2,"d","n",null]]}})",
                answer(2, B::ChatInfo{1, "t", "dm", true, peer, {}})),
          reads(head + R"({"ChatInfo":[1,"t","dm",true,null,[[1,2,"d","n","owner",true]]]}})",
                answer(2, B::ChatInfo{1, "t", "dm", true, std::nullopt, {member}})),
          refuses<ServerResponse>(
              head +
                  R"({"ChatInfo":{"container_tenant_id":1,"title":"t","type_code":"dm","is_self":false,"members":null}}})",
              "expected a sequence"),
          refuses<ServerResponse>(head + R"({"ChatInfo":{"container_tenant_id":1,"title":"t","type_code":"dm"}}})",
                                  "missing field `is_self`"),
          refuses<ServerResponse>(head + R"({"ChatInfo":{"container_tenant_id":1,"title":"t","is_self":true}}})",
                                  "missing field `type_code`"),
          refuses<ServerResponse>(
              head + R"({"ChatInfo":{"container_tenant_id":1,"title":"t","type_code":"dm","is_self":false,"peer":7}}})",
              "expected struct PeerCard"),
          reads(head + R"({"Error":{"code":"","message":""}}})", answer(2, B::Error{"", ""})),
          reads(head + R"({"Error":["forbidden","нет доступа"]}})", answer(2, B::Error{"forbidden", "нет доступа"})),
          refuses<ServerResponse>(head + R"({"Error":{"code":"x"}}})", "missing field `message`"),
      },
      deserialize_server_response, same);
}

TEST(ResponseKindNames, BareNamesInTagOrder) {
  const std::vector<std::pair<ResponseBody, std::string_view>> cases = {
      {B::LoggedIn{}, "LoggedIn"},
      {B::Chats{}, "Chats"},
      {B::ChatOpened{}, "ChatOpened"},
      {B::MessageAccepted{}, "MessageAccepted"},
      {B::ReadMarked{}, "ReadMarked"},
      {B::Users{}, "Users"},
      {B::ChatStarted{}, "ChatStarted"},
      {B::GroupLeft{}, "GroupLeft"},
      {B::MessageDeleted{}, "MessageDeleted"},
      {B::Profile{}, "Profile"},
      {B::Reacted{}, "Reacted"},
      {B::MediaUploaded{}, "MediaUploaded"},
      {B::MediaData{}, "MediaData"},
      {B::UploadBegun{}, "UploadBegun"},
      {B::ChatInfo{}, "ChatInfo"},
      {B::Error{}, "Error"},
  };
  ASSERT_EQ(cases.size(), response_kind_names.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.index(), i);
    EXPECT_EQ(response_kind_name(cases[i].first), cases[i].second);
    EXPECT_EQ(response_kind_names[i], cases[i].second);
  }
}

}  // namespace
}  // namespace korvenna::protocol
