/*
 * Pins how the text of a server push is read and how it is written out again for the page.
 * deserialize_server_push turns wire JSON into a ServerPush or an error with a message, and
 * serialize_push_event turns a push into an event with a name and a JSON payload. The re-emission
 * tests mostly chain the two, so a single string comparison covers both directions. The reader
 * accepts several forms of the same push, while the writer has one canonical form: named fields in
 * a fixed order, no white space, and absent optional values spelled out as null or an empty array.
 * The refusal test stops after reading and looks at the error message.
 */
#include "korvenna/protocol/push.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvenna::protocol {
namespace {

// A refused text comes back as a string with the error message in it, so the comparison in the
// caller fails and prints the reason. The event name passed here does not matter, since only the
// payload is returned.
std::string reemit(std::string_view wire) {
  auto push = deserialize_server_push(wire);
  if (!push) return "refused: " + push.error().message;
  return serialize_push_event("push", *push).payload;
}

TEST(ServerPushReemission, CanonicalTextsComeBackByteForByte) {
  const std::vector<std::string> canonical = {
      R"({"MessageRemoved":{"container_tenant_id":12,"message_id":345}})",
      R"({"ReadStateChanged":{"container_tenant_id":-1,"by_account_id":0,"up_to_seq":9223372036854775807}})",
      R"({"Typing":{"container_tenant_id":1,"by_account_id":2,"by_name":"Ж\t\"x\"\u001f/)"
      "\x7f"
      R"(","typing":true}})",
      R"({"Typing":{"container_tenant_id":1,"by_account_id":2,"by_name":"","typing":false}})",
      R"({"ReactionChanged":{"container_tenant_id":1,"message_id":2,"reactions":[]}})",
      R"({"ReactionChanged":{"container_tenant_id":1,"message_id":2,"reactions":[{"emoji":"👍","count":3,"mine":true},{"emoji":"❤","count":1,"mine":false}]}})",
      R"({"MessageAppended":{"container_tenant_id":1,"message_id":2,"seq":3,"author_id":4,"author_name":"Анна","text":"a\nb\\c","timestamp_ms":1700000000000,"reply_to":null,"reply_preview":null,"attachments":[]}})",
      R"({"MessageAppended":{"container_tenant_id":1,"message_id":2,"seq":3,"author_id":4,"author_name":"A","text":"","timestamp_ms":0,"reply_to":-7,"reply_preview":"p","attachments":[{"attachment_id":1,"media_kind":"voice","mini_ref":"m","full_ref":"f","blur_ref":"b","blurhash":"h","width":1,"height":2,"duration_ms":3,"waveform":[0,5,-5],"size_bytes":4,"filename":"v.ogg"},{"attachment_id":2,"media_kind":"image","mini_ref":null,"full_ref":"g","blur_ref":null,"blurhash":null,"width":null,"height":null,"duration_ms":null,"waveform":[],"size_bytes":0,"filename":null}]}})",
  };
  for (const auto& text : canonical) EXPECT_EQ(reemit(text), text);
}

TEST(ServerPushReemission, OtherFormsBecomeTheCanonicalForm) {
  struct Case {
    std::string wire;
    std::string page;
  };
  // The expected result for several inputs that differ in field order, white space, positional
  // form or an extra field.
  const std::string removed = R"({"MessageRemoved":{"container_tenant_id":12,"message_id":345}})";
  // The last three fields are at their defaults here. Leaving them out, giving them as null and an
  // empty array, or giving only some of them must all lead to this text.
  const std::string appended_bare =
      R"({"MessageAppended":{"container_tenant_id":1,"message_id":2,"seq":3,"author_id":4,"author_name":"A","text":"t","timestamp_ms":5,"reply_to":null,"reply_preview":null,"attachments":[]}})";
  const std::vector<Case> cases = {
      {R"({"MessageRemoved": {"message_id": 345, "container_tenant_id": 12}})", removed},
      {" {\"MessageRemoved\":[12,345]}\n", removed},
      {R"({"MessageRemoved":{"container_tenant_id":12,"message_id":345,"edited_by":{"a":[1,2,{"b":null}]}}})", removed},
      {R"({"MessageAppended":{"container_tenant_id":1,"message_id":2,"seq":3,"author_id":4,"author_name":"A","text":"t","timestamp_ms":5}})",
       appended_bare},
      {R"({"MessageAppended":[1,2,3,4,"A","t",5]})", appended_bare},
      {R"({"MessageAppended":[1,2,3,4,"A","t",5,null,null,[]]})", appended_bare},
      {R"({"MessageAppended":{"container_tenant_id":1,"message_id":2,"seq":3,"author_id":4,"author_name":"A","text":"t","timestamp_ms":5,"reply_to":null}})",
       appended_bare},
      {R"({"Typing":{"container_tenant_id":1,"by_account_id":2,"by_name":"\/\u0416\ud83d\ude00\u0009","typing":true}})",
       R"({"Typing":{"container_tenant_id":1,"by_account_id":2,"by_name":"/Ж😀\t","typing":true}})"},
      {R"({"ReactionChanged":[1,2,[["x",1,false]]]})",
       R"({"ReactionChanged":{"container_tenant_id":1,"message_id":2,"reactions":[{"emoji":"x","count":1,"mine":false}]}})"},
      {R"({"MessageAppended":[1,2,3,4,"A","t",5,null,null,[{"attachment_id":9,"media_kind":"k","full_ref":"f","size_bytes":1}]]})",
       R"({"MessageAppended":{"container_tenant_id":1,"message_id":2,"seq":3,"author_id":4,"author_name":"A","text":"t","timestamp_ms":5,"reply_to":null,"reply_preview":null,"attachments":[{"attachment_id":9,"media_kind":"k","mini_ref":null,"full_ref":"f","blur_ref":null,"blurhash":null,"width":null,"height":null,"duration_ms":null,"waveform":[],"size_bytes":1,"filename":null}]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reemit(c.wire), c.page) << c.wire;
}

TEST(ServerPushReading, Refusals) {
  struct Case {
    std::string wire;
    std::string error_part;
  };
  // The second member is only a part of the expected message, so the text around it may change
  // freely. For MessageAppended the positional form takes 7 to 10 elements: 6 lacks a required
  // field and 11 is too many. Optional does not mean nullable, as attachments may be absent but
  // not null. A repeated field is refused even if its first value was null, so presence counts and
  // not the value. The outer object must hold exactly one variant, and variant names are
  // case-sensitive.
  const std::vector<Case> cases = {
      {R"({"MessageRemoved":[12]})",
       "invalid length 1, expected struct variant ServerPush::MessageRemoved with 2 elements"},
      {R"({"MessageRemoved":[12,345,1]})", "expected struct variant ServerPush::MessageRemoved with 2 elements"},
      {R"("Typing")", "invalid type: unit variant"},
      {R"("Whatever")",
       "unknown variant `Whatever`, expected one of `MessageAppended`, `ReadStateChanged`, `MessageRemoved`, `Typing`, "
       "`ReactionChanged`"},
      {R"({"Deleted":[1,2]})", "unknown variant `Deleted`"},
      {R"({"messageRemoved":[1,2]})", "unknown variant `messageRemoved`"},
      {R"({"MessageRemoved":[1,2],"Typing":[1,2,"n",true]})", "expected value"},
      {R"({"MessageRemoved":[1,2],"x":1})", "expected value"},
      {R"({})", "expected value"},
      {R"({"MessageRemoved":"12"})", "expected struct variant ServerPush::MessageRemoved"},
      {R"([{"MessageRemoved":[1,2]}])", "invalid type: sequence, expected enum ServerPush"},
      {R"(12)", "expected enum ServerPush"},
      {R"(null)", "expected enum ServerPush"},
      {R"()", "syntax error"},
      {R"({"MessageAppended":{"container_tenant_id":1,"message_id":2,"seq":3,"author_id":4,"author_name":"A","text":null,"timestamp_ms":5}})",
       "invalid type: null, expected a string"},
      {R"({"MessageAppended":{"container_tenant_id":1,"message_id":2,"author_id":4,"author_name":"A","text":"t","timestamp_ms":5}})",
       "missing field `seq`"},
      {R"({"MessageAppended":[1,2,3,4,"A","t"]})",
       "invalid length 6, expected struct variant ServerPush::MessageAppended with 10 elements"},
      {R"({"MessageAppended":[1,2,3,4,"A","t",5,null,null,[],1]})", "with 10 elements"},
      {R"({"MessageAppended":{"container_tenant_id":1,"message_id":2,"seq":3,"author_id":4,"author_name":"A","text":"t","timestamp_ms":5,"attachments":null}})",
       "expected a sequence"},
      {R"({"MessageAppended":{"container_tenant_id":1,"message_id":2,"seq":3,"author_id":4,"author_name":"A","text":"t","timestamp_ms":5,"reply_to":null,"reply_to":1}})",
       "duplicate field `reply_to`"},
      {R"({"ReactionChanged":{"container_tenant_id":1,"message_id":2}})", "missing field `reactions`"},
      {R"({"ReactionChanged":[1,2]})", "invalid length 2"},
      {R"({"Typing":{"container_tenant_id":1,"by_account_id":2,"by_name":"n","typing":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"ReadStateChanged":{"container_tenant_id":1,"by_account_id":2,"up_to_seq":3.5}})", "expected i64"},
  };
  for (const auto& c : cases) {
    auto push = deserialize_server_push(c.wire);
    // Must stop the test on failure, because the next line reads error(), which exists only for a
    // refused text.
    ASSERT_FALSE(push.has_value()) << c.wire;
    EXPECT_NE(push.error().message.find(c.error_part), std::string::npos) << c.wire << " -> " << push.error().message;
  }
}

TEST(ServerPushReemission, EventNameIsCopied) {
  // Built directly, without the reader, so this test depends on the writing side alone. The values
  // are in field order: container 1, message 2.
  const ServerPush push = ServerPush::MessageRemoved{1, 2};
  // An empty and a non-ASCII name must come through unchanged, and the payload must not depend on
  // the name.
  const std::vector<std::string> names = {"push", "", "другое имя"};
  for (const auto& name : names) {
    PageEvent event = serialize_push_event(name, push);
    EXPECT_EQ(event.name, name);
    EXPECT_EQ(event.payload, R"({"MessageRemoved":{"container_tenant_id":1,"message_id":2}})");
  }
}

}  // namespace
}  // namespace korvenna::protocol
