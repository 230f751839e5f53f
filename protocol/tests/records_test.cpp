#include "korvenna/protocol/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_table.hpp"

namespace korvenna::protocol {
namespace {

using testing::check_table;
using testing::reads;
using testing::refuses;

TEST(RecordReading, MessageView) {
  MessageView bare{1, 2, 3, "Ann", "hi", 1700000000000, std::nullopt, std::nullopt, {}, {}};
  MessageView full = bare;
  full.reply_to = 9;
  full.reply_preview = "re";
  full.reactions = {{"👍", 2, true}};
  AttachmentInfo att;
  att.attachment_id = 5;
  att.media_kind = "image";
  att.full_ref = "f";
  att.size_bytes = 10;
  full.attachments = {att};
  const std::string base =
      R"("message_id":1,"seq":2,"author_id":3,"author_name":"Ann","text":"hi","timestamp_ms":1700000000000)";
  check_table<MessageView>(
      {
          reads("{" + base + "}", bare),
          reads(
              R"({"timestamp_ms":1700000000000,"text":"hi","author_name":"Ann","author_id":3,"seq":2,"message_id":1})",
              bare),
          reads("{" + base + R"(,"reply_to":null,"reply_preview":null,"reactions":[],"attachments":[]})", bare),
          reads("{" + base +
                    R"(,"reply_to":9,"reply_preview":"re","reactions":[{"emoji":"👍","count":2,"mine":true}],)"
                    R"("attachments":[{"attachment_id":5,"media_kind":"image","full_ref":"f","size_bytes":10}]})",
                full),
          reads(R"([1,2,3,"Ann","hi",1700000000000])", bare),
          reads(R"([1,2,3,"Ann","hi",1700000000000,null,null,[],[]])", bare),
          reads(
              R"([1,2,3,"Ann","hi",1700000000000,9,"re",[["👍",2,true]],[[5,"image",null,"f",null,null,null,null,null,[],10]]])",
              full),
          reads("{" + base + R"(,"extra":{"deep":[1,{"x":null}]},"extra":7})", bare),
          refuses<MessageView>(R"([1,2,3,"Ann","hi"])",
                               "invalid length 5, expected struct MessageView with 10 elements"),
          refuses<MessageView>(R"([1,2,3,"Ann","hi",1,null,null,[],[],0])",
                               "expected struct MessageView with 10 elements"),
          refuses<MessageView>("{" + base + R"(,"reactions":null})", "invalid type: null, expected a sequence"),
          refuses<MessageView>("{" + base + R"(,"reply_to":null,"reply_to":5})", "duplicate field `reply_to`"),
          refuses<MessageView>("{" + base + R"(,"seq":2})", "duplicate field `seq`"),
          refuses<MessageView>(R"({"message_id":1,"seq":2,"author_id":3,"author_name":"Ann","text":"hi"})",
                               "missing field `timestamp_ms`"),
          refuses<MessageView>(R"({"message_id":1,"author_id":3,"author_name":"Ann","text":"hi"})",
                               "missing field `seq`"),
          refuses<MessageView>("{" + base + R"(,"reply_to":"9"})", "invalid type: string \"9\", expected i64"),
          refuses<MessageView>(R"("message")", "invalid type: string \"message\", expected struct MessageView"),
          refuses<MessageView>("null", "invalid type: null, expected struct MessageView"),
          refuses<MessageView>("{" + base + R"(,"reactions":[{"emoji":"x","count":1}]})", "missing field `mine`"),
      },
      deserialize_message_view);
}

TEST(RecordReading, ChatSummary) {
  ChatSummary plain{10, "T", "s", 0, 5, false, false, ""};
  ChatSummary self{10, "T", "s", 0, 5, true, true, "self"};
  const std::string base = R"("container_tenant_id":10,"title":"T","snippet":"s","unread":0,"timestamp_ms":5)";
  check_table<ChatSummary>(
      {
          reads("{" + base + R"(,"muted":false})", plain),
          reads("{" + base + R"(,"muted":true,"is_self":true,"type_code":"self"})", self),
          reads(R"([10,"T","s",0,5,false])", plain),
          reads(R"([10,"T","s",0,5,true,true,"self"])", self),
          refuses<ChatSummary>(R"([10,"T","s",0,5])", "invalid length 5, expected struct ChatSummary with 8 elements"),
          refuses<ChatSummary>("{" + base + R"(,"muted":false,"is_self":null})",
                               "invalid type: null, expected a boolean"),
          refuses<ChatSummary>("{" + base + R"(,"muted":false,"type_code":null})",
                               "invalid type: null, expected a string"),
          refuses<ChatSummary>(
              R"({"container_tenant_id":10,"Title":"T","snippet":"s","unread":0,"timestamp_ms":5,"muted":false})",
              "missing field `title`"),
          refuses<ChatSummary>("{" + base + R"(,"muted":0})", "invalid type: integer `0`, expected a boolean"),
          refuses<ChatSummary>("{" + base + R"(})", "missing field `muted`"),
      },
      deserialize_chat_summary);
}

TEST(RecordReading, AttachmentInfo) {
  AttachmentInfo minimal;
  minimal.attachment_id = 1;
  minimal.media_kind = "voice";
  minimal.full_ref = "r";
  minimal.size_bytes = 0;
  AttachmentInfo full{1, "voice", "m", "r", "b", "h", 640, 480, 3000, {0, -1, 9}, 77, "a.ogg"};
  check_table<AttachmentInfo>(
      {
          reads(R"({"attachment_id":1,"media_kind":"voice","full_ref":"r","size_bytes":0})", minimal),
          reads(
              R"({"attachment_id":1,"media_kind":"voice","mini_ref":"m","full_ref":"r","blur_ref":"b","blurhash":"h","width":640,"height":480,"duration_ms":3000,"waveform":[0,-1,9],"size_bytes":77,"filename":"a.ogg"})",
              full),
          reads(R"([1,"voice",null,"r",null,null,null,null,null,[],0])", minimal),
          reads(R"([1,"voice","m","r","b","h",640,480,3000,[0,-1,9],77,"a.ogg"])", full),
          reads(R"({"attachment_id":1,"media_kind":"voice","full_ref":"r","size_bytes":0,"waveform":[]})", minimal),
          refuses<AttachmentInfo>(R"({"attachment_id":1,"media_kind":"voice","full_ref":"r"})",
                                  "missing field `size_bytes`"),
          refuses<AttachmentInfo>(R"([1,"voice",null,"r",null,null,null,null,null,[]])",
                                  "invalid length 10, expected struct AttachmentInfo with 12 elements"),
          refuses<AttachmentInfo>(R"([1,"voice",null,"r"])", "invalid length 4"),
          refuses<AttachmentInfo>(
              R"({"attachment_id":1,"media_kind":"voice","full_ref":"r","size_bytes":0,"waveform":null})",
              "expected a sequence"),
          refuses<AttachmentInfo>(
              R"({"attachment_id":1,"media_kind":"voice","full_ref":"r","size_bytes":0,"waveform":[1.5]})",
              "floating point `1.5`, expected i64"),
          refuses<AttachmentInfo>(
              R"({"attachment_id":1,"media_kind":"voice","full_ref":"r","size_bytes":0,"width":"640"})",
              "expected i64"),
      },
      deserialize_attachment_info);
}

TEST(RecordReading, ReactionCount) {
  const auto r = [](std::int64_t n) { return ReactionCount{"🔥", n, false}; };
  check_table<ReactionCount>(
      {
          reads(R"({"emoji":"🔥","count":3,"mine":false})", r(3)),
          reads(R"({"mine":false,"count":3,"emoji":"🔥"})", r(3)),
          reads(R"(["🔥",3,false])", r(3)),
          reads(R"({"emoji":"🔥","count":-9223372036854775808,"mine":false})", r(INT64_MIN)),
          reads(R"({"emoji":"🔥","count":9223372036854775807,"mine":false})", r(INT64_MAX)),
          refuses<ReactionCount>(R"({"emoji":"🔥","count":1.0,"mine":false})",
                                 "invalid type: floating point `1.0`, expected i64"),
          refuses<ReactionCount>(R"({"emoji":"🔥","count":1e2,"mine":false})",
                                 "invalid type: floating point `1e2`, expected i64"),
          refuses<ReactionCount>(R"({"emoji":"🔥","count":"1","mine":false})",
                                 "invalid type: string \"1\", expected i64"),
          refuses<ReactionCount>(R"({"emoji":"🔥","count":9223372036854775808,"mine":false})",
                                 "invalid value: integer `9223372036854775808`, expected i64"),
          refuses<ReactionCount>(R"({"emoji":"🔥","count":-9223372036854775809,"mine":false})",
                                 "invalid value: integer `-9223372036854775809`, expected i64"),
          refuses<ReactionCount>(R"(["🔥",3])", "invalid length 2, expected struct ReactionCount with 3 elements"),
          refuses<ReactionCount>(R"(["🔥",3,false,1])", "expected struct ReactionCount with 3 elements"),
          refuses<ReactionCount>(R"({"emoji":null,"count":3,"mine":false})", "invalid type: null, expected a string"),
          refuses<ReactionCount>(R"({"emoji":"x","count":3,"mine":"true"})", "expected a boolean"),
      },
      deserialize_reaction_count);
}

TEST(RecordReading, PeerCard) {
  check_table<PeerCard>(
      {
          reads(R"({"tenant_id":1,"account_id":2,"display_name":"D","nickname":"n"})",
                PeerCard{1, 2, "D", "n", std::nullopt}),
          reads(R"({"tenant_id":1,"account_id":2,"display_name":"D","nickname":"n","bio":"b"})",
                PeerCard{1, 2, "D", "n", "b"}),
          reads(R"([1,2,"D","n",null])", PeerCard{1, 2, "D", "n", std::nullopt}),
          reads(R"([1,2,"D","n","b"])", PeerCard{1, 2, "D", "n", "b"}),
          refuses<PeerCard>(R"([1,2,"D","n"])", "invalid length 4, expected struct PeerCard with 5 elements"),
          refuses<PeerCard>(R"({"tenant_id":1,"account_id":2,"display_name":"D"})", "missing field `nickname`"),
          refuses<PeerCard>(R"({"tenant_id":1,"account_id":2,"display_name":"D","nickname":"n","bio":null,"bio":null})",
                            "duplicate field `bio`"),
      },
      deserialize_peer_card);
}

TEST(RecordReading, MemberCard) {
  check_table<MemberCard>(
      {
          reads(R"({"tenant_id":1,"account_id":2,"display_name":"D","nickname":"n","is_owner":true})",
                MemberCard{1, 2, "D", "n", std::nullopt, true}),
          reads(R"([1,2,"D","n","admin",false])", MemberCard{1, 2, "D", "n", "admin", false}),
          reads(R"([1,2,"D","n",null,false])", MemberCard{1, 2, "D", "n", std::nullopt, false}),
          refuses<MemberCard>(R"([1,2,"D","n",null])", "invalid length 5, expected struct MemberCard with 6 elements"),
          refuses<MemberCard>(R"({"tenant_id":1,"account_id":2,"display_name":"D","nickname":"n"})",
                              "missing field `is_owner`"),
      },
      deserialize_member_card);
}

TEST(RecordReading, UserCard) {
  check_table<UserCard>(
      {
          reads(R"({"tenant_id":1,"account_id":2,"display_name":"D","nickname":"n"})", UserCard{1, 2, "D", "n"}),
          reads(R"([1,2,"",""])", UserCard{1, 2, "", ""}),
          reads(R"({"tenant_id":0,"account_id":-2,"display_name":"","nickname":"","x":[[[]]]})",
                UserCard{0, -2, "", ""}),
          refuses<UserCard>(R"({"account_id":2,"display_name":"D"})", "missing field `tenant_id`"),
          refuses<UserCard>(R"([1,2,"D"])", "invalid length 3, expected struct UserCard with 4 elements"),
          refuses<UserCard>(R"([1,2,"D","n",5])", "expected struct UserCard with 4 elements"),
          refuses<UserCard>(R"(7)", "invalid type: integer `7`, expected struct UserCard"),
      },
      deserialize_user_card);
}

TEST(RecordWriting, EveryKeyInOrderAbsentAsNull) {
  struct Case {
    std::string (*write)();
    std::string json;
  };
  const std::vector<Case> cases = {
      {[] {
         std::string out;
         JsonWriter w(out);
         AttachmentInfo a;
         a.attachment_id = 1;
         a.media_kind = "image";
         a.full_ref = "f";
         serialize_attachment_info(w, a);
         return out;
       },
       R"({"attachment_id":1,"media_kind":"image","mini_ref":null,"full_ref":"f","blur_ref":null,"blurhash":null,"width":null,"height":null,"duration_ms":null,"waveform":[],"size_bytes":0,"filename":null})"},
      {[] {
         std::string out;
         JsonWriter w(out);
         serialize_reaction_count(w, {"a\tb", -1, true});
         return out;
       },
       R"({"emoji":"a\tb","count":-1,"mine":true})"},
      {[] {
         std::string out;
         JsonWriter w(out);
         serialize_chat_summary(w, {1, "t", "s", 2, 3, true, false, ""});
         return out;
       },
       R"({"container_tenant_id":1,"title":"t","snippet":"s","unread":2,"timestamp_ms":3,"muted":true,"is_self":false,"type_code":""})"},
      {[] {
         std::string out;
         JsonWriter w(out);
         serialize_member_card(w, {1, 2, "d", "n", std::nullopt, true});
         return out;
       },
       R"({"tenant_id":1,"account_id":2,"display_name":"d","nickname":"n","role":null,"is_owner":true})"},
      {[] {
         std::string out;
         JsonWriter w(out);
         MessageView m{1, 2, 3, "a", "b", 4, 5, std::nullopt, {{"e", 1, false}}, {}};
         serialize_message_view(w, m);
         return out;
       },
       R"({"message_id":1,"seq":2,"author_id":3,"author_name":"a","text":"b","timestamp_ms":4,"reply_to":5,"reply_preview":null,"reactions":[{"emoji":"e","count":1,"mine":false}],"attachments":[]})"},
      {[] {
         std::string out;
         JsonWriter w(out);
         serialize_peer_card(w, {1, 2, "d", "n", "b"});
         return out;
       },
       R"({"tenant_id":1,"account_id":2,"display_name":"d","nickname":"n","bio":"b"})"},
      {[] {
         std::string out;
         JsonWriter w(out);
         serialize_user_card(w, {1, 2, "d", "n"});
         return out;
       },
       R"({"tenant_id":1,"account_id":2,"display_name":"d","nickname":"n"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.write(), c.json);
}

}  // namespace
}  // namespace korvenna::protocol
