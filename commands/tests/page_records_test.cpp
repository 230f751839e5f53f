// The page records as the page reads them: every key, in order, absent values as null, empty
// lists as [], whatever order or form the server used.
#include "korvenna/commands/page_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "korvenna/protocol/response.hpp"

namespace korvenna::commands {
namespace {

// The record as a page record would come out of a server answer: read from the wire text of one
// answer body, then written for the page.
template <class Kind>
std::string page_of_answer(const std::string& body_json) {
  // The body goes into a whole response with a fixed req_id, so the same reader runs as for a real
  // answer, including its choice of the kind from the body's key. The record it yields is then
  // written by page_json.
  const std::string text = R"({"req_id":1,"body":)" + body_json + "}";
  auto read = protocol::deserialize_server_response(text);
  // Failures come back as text instead of stopping the test, so the comparison with the expected
  // JSON prints the reader's own message.
  if (!read) return "unreadable: " + read.error().display();
  // Yields null when the body was read as another alternative than Kind, for instance when the key
  // in the test's JSON does not belong to the type asked for.
  const auto* kind = std::get_if<Kind>(&read->body);
  if (kind == nullptr) return "another kind";
  return page_json(*kind);
}

// For records that are elements of a list and have a reader of their own: the wire text goes to
// `reader` without the response around it. The kind of reader is deduced from the argument, so a
// call names only the record.
template <class Record, class Reader>
std::string page_of_record(Reader reader, const std::string& wire) {
  auto read = reader(wire);
  if (!read) return "unreadable: " + read.error().display();
  return page_json(*read);
}

struct Case {
  std::string name;
  // A function rather than a finished text: the record is read and written when check() reaches
  // the row, not while the table is being built.
  std::function<std::string()> write;
  std::string expected;
};

// EXPECT_EQ lets the remaining rows run after a failure, and the name tells which one failed.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.write(), c.expected) << c.name;
}

using Rs = protocol::ResponseBody;

TEST(PageRecords, SingleRecordAnswers) {
  // The server may send a record as an object or as an array with the values in a fixed order: in
  // [1,2,"d","n","",""] the fifth value is the bio, empty but present, so it is written as "" and
  // not null. The seq 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through
  // floating point would change its last digit.
  check({
      {"profile with a bio, keys in the page's order whatever the server's",
       [] {
         return page_of_answer<Rs::Profile>(
             R"({"Profile":{"contour":"c1","bio":"Горы","nickname":"anna","display_name":"Анна","tenant_id":-2,"account_id":101}})");
       },
       R"({"account_id":101,"tenant_id":-2,"display_name":"Анна","nickname":"anna","bio":"Горы","contour":"c1"})"},
      {"profile without a bio: null, not an empty text",
       [] {
         // The bio key is missing altogether, which must stay distinguishable from an empty bio:
         // missing gives null. The other empty texts remain "".
         return page_of_answer<Rs::Profile>(
             R"({"Profile":{"account_id":1,"tenant_id":2,"display_name":"","nickname":"","contour":""}})");
       },
       R"({"account_id":1,"tenant_id":2,"display_name":"","nickname":"","bio":null,"contour":""})"},
      {"profile with an empty bio stays empty",
       [] { return page_of_answer<Rs::Profile>(R"({"Profile":[1,2,"d","n","",""]})"); },
       R"({"account_id":1,"tenant_id":2,"display_name":"d","nickname":"n","bio":"","contour":""})"},
      {"sent message",
       [] { return page_of_answer<Rs::MessageAccepted>(R"({"MessageAccepted":[5003,-7,9007199254740993]})"); },
       R"({"container_tenant_id":5003,"message_id":-7,"seq":9007199254740993})"},
      {"chat info without peer and without members",
       [] {
         // Two kinds of absence in one record: the missing peer becomes null, the missing member
         // list becomes [], so the page can loop over members without a test for null.
         return page_of_answer<Rs::ChatInfo>(
             R"({"ChatInfo":{"container_tenant_id":5002,"title":"Походный клуб","type_code":"g","is_self":false}})");
       },
       R"({"container_tenant_id":5002,"title":"Походный клуб","type_code":"g","is_self":false,"peer":null,"members":[]})"},
      {"chat info with a peer null and members in the server's order",
       [] {
         // Both forms are mixed in one answer: the record and its first member are arrays, the
         // second member is an object with its keys shuffled. Both members come out with the same
         // keys in the same order, and 11 stays before 10 because the list is not sorted.
         return page_of_answer<Rs::ChatInfo>(
             R"({"ChatInfo":[5001,"",  "d",true,null,[[11,101,"Б","b",null,false],{"is_owner":true,"role":"owner","nickname":"a","display_name":"А","account_id":100,"tenant_id":10}]]})");
       },
       R"({"container_tenant_id":5001,"title":"","type_code":"d","is_self":true,"peer":null,"members":[)"
       R"({"tenant_id":11,"account_id":101,"display_name":"Б","nickname":"b","role":null,"is_owner":false},)"
       R"({"tenant_id":10,"account_id":100,"display_name":"А","nickname":"a","role":"owner","is_owner":true}]})"},
      {"chat info with a peer",
       [] {
         // The nested record is reordered as well: the peer's keys arrive with bio first and leave
         // with tenant_id first.
         return page_of_answer<Rs::ChatInfo>(
             R"({"ChatInfo":{"container_tenant_id":1,"title":"t","type_code":"d","is_self":false,)"
             R"("peer":{"bio":null,"nickname":"boris","display_name":"Борис","account_id":102,"tenant_id":1002},"members":[]}})");
       },
       R"({"container_tenant_id":1,"title":"t","type_code":"d","is_self":false,)"
       R"("peer":{"tenant_id":1002,"account_id":102,"display_name":"Борис","nickname":"boris","bio":null},"members":[]})"},
      {"upload result with a bare attachment: every optional null, waveform []",
       [] {
         // Four of the attachment's twelve keys are sent and all twelve are written: seven become
         // null and the waveform becomes []. The size of 0 is a value that was sent and stays 0.
         return page_of_answer<Rs::MediaUploaded>(
             R"({"MediaUploaded":{"upload_id":7001,"attachment":{"attachment_id":3,"media_kind":"file","full_ref":"media/1/7001","size_bytes":0}}})");
       },
       R"({"upload_id":7001,"attachment":{"attachment_id":3,"media_kind":"file","mini_ref":null,"full_ref":"media/1/7001",)"
       R"("blur_ref":null,"blurhash":null,"width":null,"height":null,"duration_ms":null,"waveform":[],"size_bytes":0,"filename":null}})"},
      {"upload result keeps the preview string and every other key",
       [] {
         // Numbers pass through as they came, including a width of -1 and the samples -5 and 255;
         // neither reading nor writing limits their range. The preview string keeps its '?' and
         // '%' unescaped.
         return page_of_answer<Rs::MediaUploaded>(
             R"({"MediaUploaded":[1,[2,"voice","m","f","b","LKO2?U%2",-1,0,61000,[0,-5,255],12,"a.ogg"]]})");
       },
       R"({"upload_id":1,"attachment":{"attachment_id":2,"media_kind":"voice","mini_ref":"m","full_ref":"f",)"
       R"("blur_ref":"b","blurhash":"LKO2?U%2","width":-1,"height":0,"duration_ms":61000,"waveform":[0,-5,255],"size_bytes":12,"filename":"a.ogg"}})"},
  });
}

TEST(PageRecords, ListElements) {
  check({
      {"chat summary that came without is_self and type_code",
       [] {
         // Here absence does not give null: a missing is_self is written as false and a missing
         // type_code as "". Six keys come in, eight go out.
         return page_of_record<ChatSummaryDto>(
             protocol::deserialize_chat_summary,
             R"({"container_tenant_id":5,"title":"T","snippet":"","unread":-3,"timestamp_ms":0,"muted":true})");
       },
       R"({"container_tenant_id":5,"title":"T","snippet":"","unread":-3,"timestamp_ms":0,"muted":true,"is_self":false,"type_code":""})"},
      {"message without reactions and attachments: two empty arrays",
       [] {
         // Four keys are missing. The two about the reply become null, the two lists become [].
         return page_of_record<MessageDto>(
             protocol::deserialize_message_view,
             R"({"message_id":1,"seq":2,"author_id":3,"author_name":"A","text":"t","timestamp_ms":4})");
       },
       R"({"message_id":1,"seq":2,"author_id":3,"author_name":"A","text":"t","timestamp_ms":4,)"
       R"("reply_to":null,"reply_preview":null,"reactions":[],"attachments":[]})"},
      {"message with a reply, reactions and an attachment with its preview string",
       [] {
         // Arrays nested three deep: the message, its lists, and the reaction or attachment inside
         // them. In the raw literal \" and \n are JSON escapes; they are decoded while reading and
         // must be escaped again while writing, whereas Cyrillic letters and the emoji are written
         // as plain UTF-8.
         return page_of_record<MessageDto>(
             protocol::deserialize_message_view,
             R"([9,10,-11,"Б","re: \"x\"\n",12,1,"Привет",[["🔥",-2,true]],[[5,"image","mini","full",null,"U00",96,64,null,[],100,"p.png"]]])");
       },
       R"({"message_id":9,"seq":10,"author_id":-11,"author_name":"Б","text":"re: \"x\"\n","timestamp_ms":12,)"
       R"("reply_to":1,"reply_preview":"Привет","reactions":[{"emoji":"🔥","count":-2,"mine":true}],)"
       R"("attachments":[{"attachment_id":5,"media_kind":"image","mini_ref":"mini","full_ref":"full","blur_ref":null,)"
       R"("blurhash":"U00","width":96,"height":64,"duration_ms":null,"waveform":[],"size_bytes":100,"filename":"p.png"}]})"},
      {"reaction",
       [] {
         return page_json(ReactionDto{"👍", 2, true});
       },
       R"({"emoji":"👍","count":2,"mine":true})"},
      {"user card",
       [] {
         return page_of_record<UserCardDto>(
             protocol::deserialize_user_card,
             R"({"nickname":"vera","display_name":"Вера Ким","account_id":103,"tenant_id":1003})");
       },
       R"({"tenant_id":1003,"account_id":103,"display_name":"Вера Ким","nickname":"vera"})"},
      {"peer card with a bio",
       [] {
         return page_json(PeerCardDto{1, 2, "a\tb", "n", "\x01"});
       },
       R"({"tenant_id":1,"account_id":2,"display_name":"a\tb","nickname":"n","bio":"\u0001"})"},
      {"member card",
       [] {
         // The role is optional: given here, it is written as text, while the first member in the
         // chat info answer above has none and gets null.
         return page_json(MemberCardDto{-1, 0, "", "", "subscriber", false});
       },
       R"({"tenant_id":-1,"account_id":0,"display_name":"","nickname":"","role":"subscriber","is_owner":false})"},
  });
}

TEST(PageRecords, ListAnswers) {
  // The values follow the members' declared order, ending with muted, is_self and type_code. The
  // two flags have the same type, so exchanging them in the struct would still compile; `self` has
  // them different, and its expected text would then no longer match.
  ChatSummaryDto chat{5001, "Борис Петров", "Красота!", 1, 1700000000000, false, false, "d"};
  ChatSummaryDto self{5000, "Избранное", "", 0, 0, false, true, "d"};
  // The vector's type is spelled out because an empty list has no element to tell which record is
  // meant.
  check({
      {"empty chat list", [] { return page_json(std::vector<ChatSummaryDto>{}); }, "[]"},
      {"empty message list", [] { return page_json(std::vector<MessageDto>{}); }, "[]"},
      {"empty reactions", [] { return page_json(std::vector<ReactionDto>{}); }, "[]"},
      {"empty search", [] { return page_json(std::vector<UserCardDto>{}); }, "[]"},
      {"chats in the order given",
       [&] {
         // The lambda refers to the locals above, which is sound because check() calls it before
         // they go. The chat 5001 stays ahead of 5000: the writer does not sort by id or by time.
         return page_json(std::vector<ChatSummaryDto>{chat, self});
       },
       R"([{"container_tenant_id":5001,"title":"Борис Петров","snippet":"Красота!","unread":1,"timestamp_ms":1700000000000,)"
       R"("muted":false,"is_self":false,"type_code":"d"},)"
       R"({"container_tenant_id":5000,"title":"Избранное","snippet":"","unread":0,"timestamp_ms":0,"muted":false,"is_self":true,"type_code":"d"}])"},
      {"reactions, repeated emoji kept",
       [] {
         // Equal emoji are neither merged nor summed; counts of 1 and -1 remain two elements
         // instead of cancelling out.
         return page_json(std::vector<ReactionDto>{{"x", 1, false}, {"x", -1, true}});
       },
       R"([{"emoji":"x","count":1,"mine":false},{"emoji":"x","count":-1,"mine":true}])"},
      {"users",
       [] {
         // tenant_id comes first in this record, unlike in the profile and the login result, where
         // account_id leads.
         return page_json(std::vector<UserCardDto>{{1, 2, "a", "b"}, {3, 4, "c", "d"}});
       },
       R"([{"tenant_id":1,"account_id":2,"display_name":"a","nickname":"b"},{"tenant_id":3,"account_id":4,"display_name":"c","nickname":"d"}])"},
  });
}

TEST(PageRecords, LoginResult) {
  // Quotation marks inside the name have to be escaped or they would end the JSON text early. An
  // empty contour is written as "", not left out.
  EXPECT_EQ(write_login_result(LoginResultDto{101, -1001, "Анна \"А\"", ""}),
            R"({"account_id":101,"tenant_id":-1001,"display_name":"Анна \"А\"","contour":""})");
}

}  // namespace
}  // namespace korvenna::commands
