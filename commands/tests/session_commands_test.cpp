// The session commands as the page sees them: invoked by name with the page's JSON against the
// test peer's messenger over TLS on 127.0.0.1, answered with the page records or the failure
// texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvenna/commands/media_answer.hpp"
#include "session_harness.hpp"

namespace korvenna::commands::testing {
namespace {

using json = nlohmann::ordered_json;

// One valid invocation of each command for Anna: the request it sends and the answer it accepts.
struct Command {
  // The key looked up in the command table. TheTableHoldsTheSessionCommands compares these names
  // with the registered ones, so a command added to the table needs a row here too.
  std::string name;
  std::string args;          // the page's JSON; unused for the raw upload
  std::string request_kind;  // what reaches the server
  std::string answer_kind;   // what it accepts; empty for typing, which waits for nothing
};

// The rows are used by position as well as by name: AnswersDoNotDependOnTheServersForm picks 0, 1,
// 4, 5 and 10, so insert new rows at the end. Each request_kind appears once, which
// ServerRefusalsReachThePageWithCodeAndMessage relies on when it expects exactly one request of
// each kind.
const std::vector<Command>& every_command() {
  static const std::vector<Command> commands = {
      {"list_chats", "{}", "ListChats", "Chats"},
      {"open_chat", R"({"container_tenant_id":5005,"limit":10})", "OpenChat", "ChatOpened"},
      {"mark_read", R"({"container_tenant_id":5005,"up_to_seq":3})", "MarkRead", "ReadMarked"},
      {"typing", R"({"container_tenant_id":5005,"typing":true})", "Typing", ""},
      {"chat_info", R"({"container_tenant_id":5005})", "ChatInfo", "ChatInfo"},
      {"find_users", R"({"query":"вер"})", "FindUsers", "Users"},
      {"start_chat", R"({"with_tenant_id":1103})", "StartChat", "ChatStarted"},
      {"create_group", R"({"title":"T","kind":"g"})", "CreateGroup", "ChatStarted"},
      {"join_group", R"({"container_tenant_id":5006})", "JoinGroup", "ChatStarted"},
      {"leave_group", R"({"container_tenant_id":5007})", "LeaveGroup", "GroupLeft"},
      {"get_profile", "{}", "GetProfile", "Profile"},
      {"update_profile", R"({"bio":"b"})", "UpdateProfile", "Profile"},
      {"send_message", R"({"container_tenant_id":5001,"text":"t"})", "SendMessage", "MessageAccepted"},
      {"send_media_message", R"({"container_tenant_id":5005,"upload_id":7001,"caption":""})", "SendMediaMessage",
       "MessageAccepted"},
      {"send_album_message", R"({"container_tenant_id":5005,"items":[{"upload_id":7001}],"caption":""})",
       "SendAlbumMessage", "MessageAccepted"},
      {"delete_message", R"({"container_tenant_id":5005,"message_id":1})", "DeleteMessage", "MessageDeleted"},
      {"react", R"({"container_tenant_id":5005,"message_id":2,"emoji":"👍","on":true})", "React", "Reacted"},
      {"upload_media", R"({"container_tenant_id":5001,"media_kind":"file","bytes":[1,2]})", "UploadMedia",
       "MediaUploaded"},
      {"download_media", R"({"container_tenant_id":5005,"storage_ref":"media/5005/7001/mini"})", "DownloadMedia",
       "MediaData"},
      {"upload_media_chunked", "", "BeginUpload", "UploadBegun"},
  };
  return commands;
}

// The defaults name Anna's notes chat, 5001, which exists and which she may write to. The file
// name is fixed; cases that need it absent or different build their own header list.
std::vector<RawHeader> upload_headers(std::string container = "5001", std::string kind = "file") {
  return {{"x-container", std::move(container)}, {"x-media-kind", std::move(kind)}, {"x-filename", "a.bin"}};
}

// Repeatable pseudo-random contents: the same n and seed give the same bytes, so what comes back
// can be compared without a stored sample. Different seeds make files that can be told apart, and
// n of 0 gives an empty file.
std::vector<std::uint8_t> file_of(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> f(n);
  // Unsigned 32-bit arithmetic wraps by definition, so the generator's modulus of 2^32 needs no
  // explicit step. The low bits of such a generator repeat after short periods, hence the top byte
  // is the one taken below.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : f) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return f;
}

// Adds to the harness the three steps the tests share: running a table row, logging in as Anna
// with her answer checked, and uploading a file for its key.
class SessionCommandsTest : public SessionHarness {
 protected:
  // The chunked upload takes a raw body with headers and refuses JSON, so it cannot go through
  // call() like the others; its row's args stay empty and a three-byte file goes instead.
  Answer run(const Command& c) {
    if (c.name == "upload_media_chunked") return upload({1, 2, 3}, upload_headers());
    return call(c.name, c.args);
  }

  // Must return void, as ASSERT_EQ needs. The assertion leaves this helper alone and not the
  // calling test, which carries on after a mismatch with the failure already recorded.
  void login_anna() {
    const Answer who = login("anna");
    ASSERT_EQ(who, json_answer(R"({"account_id":101,"tenant_id":1101,"display_name":"Анна Смирнова","contour":"k1"})"));
  }

  // An upload through the page's chunked command; the upload key, or 0.
  std::int64_t upload_file(std::int64_t chat, const std::vector<std::uint8_t>& file, const std::string& kind = "file") {
    // The answer's text is the upload key as a bare decimal number, which is what the stoll below
    // parses.
    const Answer a = upload(file, upload_headers(std::to_string(chat), kind));
    // EXPECT and not ASSERT, because a function returning a value cannot use the fatal form. The
    // failure is recorded here, and 0 tells the caller to stop; callers check for it with
    // ASSERT_NE.
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a;
    // A failure text would make stoll throw, so anything but a JSON answer leaves before the
    // parse.
    if (a.kind != Answer::Kind::Json) return 0;
    return std::stoll(a.text);
  }
};

TEST_F(SessionCommandsTest, TheTableHoldsTheSessionCommands) {
  // The three names that have no row in every_command(); with the rows they must make up the whole
  // table.
  std::vector<std::string> expected = {"connect_and_login", "live_session", "logout"};
  for (const auto& c : every_command()) expected.push_back(c.name);
  // The rows stand in reading order while names() is compared as it comes, so the expected list is
  // sorted first. An extra, missing or repeated name makes the vectors differ.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(table_.names(), expected);
}

// Before any login every command reads its arguments and then answers the not-connected text,
// unchanged, without opening a connection. Arguments (and the upload's headers) come first.
TEST_F(SessionCommandsTest, BeforeLoginEveryCommandAnswersNotConnected) {
  // The rows hold valid arguments, so reading them succeeds and the missing session is what gets
  // reported.
  for (const auto& c : every_command()) {
    EXPECT_EQ(run(c), failed(std::string(kNotConnectedText))) << c.name;
  }
  // With no session either error could be reported; the refusal shows that the arguments are read
  // first. A limit is a u32, so -1 is out of range, and the text names the argument, the command
  // and the value.
  EXPECT_EQ(call("open_chat", R"({"container_tenant_id":5005,"limit":-1})"),
            (Answer{Answer::Kind::Refused,
                    "invalid argument `limit` of command `open_chat`: invalid value: integer `-1`, expected u32",
                    {}}));
  // An id in quotes is not converted to a number.
  EXPECT_EQ(call("start_chat", R"({"with_tenant_id":"5"})").kind, Answer::Kind::Refused);
  // The headers are checked in order: here the kind is valid and the container is not, in the next
  // line the container is valid and the kind is missing. Both errors come before the not-connected
  // text.
  EXPECT_EQ(upload({1}, upload_headers("x")), failed(std::string(kBadContainerHeaderText)));
  EXPECT_EQ(upload({1}, {{"x-container", "1"}}), failed(std::string(kNoMediaKindHeaderText)));
  EXPECT_TRUE(peer_->reports().empty()) << "a command before login touched the network";
}

TEST_F(SessionCommandsTest, ReadingCommandsAnswerPageRecords) {
  login_anna();
  // The answer is written out in full, so a field added to, dropped from or renamed in the page
  // record fails here.
  EXPECT_EQ(call("get_profile", "{}"),
            json_answer(R"({"account_id":101,"tenant_id":1101,"display_name":"Анна Смирнова","nickname":"anna",)"
                        R"("bio":"Люблю горы и хорошие книги.","contour":"k1"})"));
  // Newest first, as the server orders them; the notes chat has no message and no time.
  EXPECT_EQ(
      call("list_chats", "null"),
      json_answer(
          R"([{"container_tenant_id":5008,"title":"Новости клуба","snippet":"Открыт набор в летний поход. Пишите в группу клуба!",)"
          R"("unread":0,"timestamp_ms":1699989740000,"muted":false,"is_self":false,"type_code":"c"},)"
          R"({"container_tenant_id":5007,"title":"Книжный клуб","snippet":"Дочитал вторую часть, есть что сказать.",)"
          R"("unread":2,"timestamp_ms":1699989680000,"muted":false,"is_self":false,"type_code":"gt"},)"
          R"({"container_tenant_id":5006,"title":"Походный клуб","snippet":"Фотографии с прошлого похода:",)"
          R"("unread":2,"timestamp_ms":1699989560000,"muted":false,"is_self":false,"type_code":"g"},)"
          R"({"container_tenant_id":5005,"title":"Борис Петров","snippet":"Красота! В следующий раз зовите меня.",)"
          R"("unread":0,"timestamp_ms":1699989380000,"muted":false,"is_self":false,"type_code":"d"},)"
          R"({"container_tenant_id":5001,"title":"Избранное","snippet":"","unread":0,"timestamp_ms":0,"muted":false,)"
          R"("is_self":true,"type_code":"d"}])"));
  // The limit of 50 is above the chat's three messages, so the whole history comes, oldest first.
  // Each reply_preview repeats the text of the message named by reply_to: message 2 replies to 1
  // and carries the text of 1. Absent values appear as null and empty lists as [], never left out.
  EXPECT_EQ(
      call("open_chat", R"({"container_tenant_id":5005,"limit":50})"),
      json_answer(
          R"([{"message_id":1,"seq":1,"author_id":1101,"author_name":"Анна Смирнова","text":"Привет, Борис! Как прошли выходные?",)"
          R"("timestamp_ms":1699989260000,"reply_to":null,"reply_preview":null,"reactions":[],"attachments":[]},)"
          R"({"message_id":2,"seq":2,"author_id":1102,"author_name":"Борис Петров","text":"Отлично! Ходили в горы, вот вид с перевала.",)"
          R"("timestamp_ms":1699989320000,"reply_to":1,"reply_preview":"Привет, Борис! Как прошли выходные?",)"
          R"("reactions":[{"emoji":"👍","count":1,"mine":true},{"emoji":"🔥","count":2,"mine":true}],)"
          R"("attachments":[{"attachment_id":1,"media_kind":"image","mini_ref":"media/5005/7001/mini","full_ref":"media/5005/7001/full",)"
          R"("blur_ref":null,"blurhash":"v1:4x3:Kjw+ajzKqzw+6zzKKpE+apHKq5E+65HKKubKauY+q+bK6+Y+","width":96,"height":64,)"
          R"("duration_ms":null,"waveform":[],"size_bytes":19812,"filename":"pereval.png"}]},)"
          R"({"message_id":3,"seq":3,"author_id":1101,"author_name":"Анна Смирнова","text":"Красота! В следующий раз зовите меня.",)"
          R"("timestamp_ms":1699989380000,"reply_to":2,"reply_preview":"Отлично! Ходили в горы, вот вид с перевала.",)"
          R"("reactions":[],"attachments":[]}])"));
  // The limit goes as given: 0 asks for nothing, and the server sends nothing.
  EXPECT_EQ(call("open_chat", R"({"container_tenant_id":5005,"limit":0})"), json_answer("[]"));
  // 4294967295 is the largest u32, the upper edge of what the argument reader takes; the request
  // must carry it without clipping or turning negative.
  EXPECT_EQ(call("open_chat", R"({"container_tenant_id":5005,"limit":4294967295})").kind, Answer::Kind::Json);
  // Three requests, counting the one with limit 50 above, so index 1 is the limit of 0 and index 2
  // the largest one.
  const auto opens = requests("OpenChat");
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[1]["limit"], 0);
  EXPECT_EQ(opens[2]["limit"], 4294967295u);

  // A direct chat has its other member as peer, and its members have no role: null, with is_owner
  // false.
  EXPECT_EQ(
      call("chat_info", R"({"container_tenant_id":5005})"),
      json_answer(
          R"({"container_tenant_id":5005,"title":"Борис Петров","type_code":"d","is_self":false,)"
          R"("peer":{"tenant_id":1102,"account_id":102,"display_name":"Борис Петров","nickname":"boris","bio":null},)"
          R"("members":[{"tenant_id":1101,"account_id":101,"display_name":"Анна Смирнова","nickname":"anna","role":null,"is_owner":false},)"
          R"({"tenant_id":1102,"account_id":102,"display_name":"Борис Петров","nickname":"boris","role":null,"is_owner":false}]})"));
  // A group is the opposite case: peer is null and each member has a role, with is_owner true for
  // the one whose role is owner.
  EXPECT_EQ(
      call("chat_info", R"({"container_tenant_id":5006})"),
      json_answer(
          R"({"container_tenant_id":5006,"title":"Походный клуб","type_code":"g","is_self":false,"peer":null,)"
          R"("members":[{"tenant_id":1101,"account_id":101,"display_name":"Анна Смирнова","nickname":"anna","role":"owner","is_owner":true},)"
          R"({"tenant_id":1102,"account_id":102,"display_name":"Борис Петров","nickname":"boris","role":"member","is_owner":false},)"
          R"({"tenant_id":1103,"account_id":103,"display_name":"Вера Ким","nickname":"vera","role":"member","is_owner":false}]})"));

  // The page gets null whether or not anything was stored, so the next line looks at the read mark
  // the server keeps for Anna.
  EXPECT_EQ(call("mark_read", R"({"container_tenant_id":5006,"up_to_seq":2})"), json_answer("null"));
  EXPECT_EQ(peer_.messenger().chat(kHikingGroup)->read.at(kAnna), 2);
  EXPECT_EQ(call("typing", R"({"container_tenant_id":5006,"typing":false})"), json_answer("null"));
  // Typing is answered without waiting for the server, so its frame may still be on the way when
  // call() returns. Reading the requests at once would race with it; this waits until one has
  // arrived.
  const auto typings = wait_for_requests("Typing", 1);
  ASSERT_EQ(typings.size(), 1u);
  EXPECT_EQ(typings[0], json::parse(R"({"container_tenant_id":5006,"typing":false})"));
}

// The page reads the same records whatever form the server wrote its answer in.
TEST_F(SessionCommandsTest, AnswersDoNotDependOnTheServersForm) {
  login_anna();
  // The rows for list_chats, open_chat, chat_info, find_users and get_profile. They change nothing
  // on the server, so the same call can be repeated and its answers compared.
  const std::vector<Command> reads = {every_command()[0], every_command()[1], every_command()[4], every_command()[5],
                                      every_command()[10]};
  // The reference answers are taken before any form is set, by command name; both other forms are
  // then measured against them.
  std::map<std::string, Answer> plain;
  for (const auto& c : reads) plain[c.name] = run(c);
  for (const auto form : {peer::AnswerForm::Array, peer::AnswerForm::UnknownKeys}) {
    peer::MessengerFaults faults;
    faults.form = form;
    peer_.messenger().set_faults(faults);
    for (const auto& c : reads)
      EXPECT_EQ(run(c), plain[c.name]) << c.name << " in form " << peer::answer_form_name(form);
  }
}

TEST_F(SessionCommandsTest, MessageCommandsSendWhatThePageGave) {
  login_anna();
  // reply_to absent, null and given; an empty text is sent as it is.
  EXPECT_EQ(call("send_message", R"({"container_tenant_id":5005,"text":"раз"})"),
            json_answer(R"({"container_tenant_id":5005,"message_id":11,"seq":4})"));
  // An explicit null is taken as an absent reply_to. The seq goes up by one within the chat, from
  // 4 to 5.
  EXPECT_EQ(call("send_message", R"({"container_tenant_id":5005,"text":"","reply_to":null})"),
            json_answer(R"({"container_tenant_id":5005,"message_id":12,"seq":5})"));
  // A key the command does not know is ignored, and does not reach the server, as the third dump
  // below shows.
  EXPECT_EQ(call("send_message", R"({"container_tenant_id":5005,"text":"три","reply_to":1,"unknown":[1]})"),
            json_answer(R"({"container_tenant_id":5005,"message_id":13,"seq":6})"));
  // A reply_to of the wrong type is refused rather than treated as absent, and nothing is sent:
  // the count below stays at 3.
  EXPECT_EQ(call("send_message", R"({"container_tenant_id":5005,"text":"x","reply_to":"1"})").kind,
            Answer::Kind::Refused);
  const auto sent = requests("SendMessage");
  ASSERT_EQ(sent.size(), 3u);
  // ordered_json keeps keys in the order they arrived, so comparing dumps checks the order of the
  // fields as well as their values. The page gave no reply_to here, yet the request has it as
  // null.
  EXPECT_EQ(sent[0].dump(), R"({"container_tenant_id":5005,"text":"раз","reply_to":null})");
  EXPECT_EQ(sent[1].dump(), R"({"container_tenant_id":5005,"text":"","reply_to":null})");
  EXPECT_EQ(sent[2].dump(), R"({"container_tenant_id":5005,"text":"три","reply_to":1})");

  // A media message names an upload made through the chunked command.
  const std::int64_t photo = upload_file(kDirectAnnaBoris, file_of(3000, 1), "image");
  // Two uploads with different keys, so that the albums below can show whether the order of items
  // is kept.
  const std::int64_t second = upload_file(kDirectAnnaBoris, file_of(10, 2), "image");
  ASSERT_NE(photo, 0);
  ASSERT_NE(second, 0);
  EXPECT_EQ(call("send_media_message", R"({"container_tenant_id":5005,"upload_id":)" + std::to_string(photo) +
                                           R"(,"caption":"","blurhash":null})"),
            json_answer(R"({"container_tenant_id":5005,"message_id":14,"seq":7})"));
  // The same upload is named in a second message and accepted, with its own message id and seq.
  // This time the optional fields have values.
  EXPECT_EQ(call("send_media_message", R"({"container_tenant_id":5005,"upload_id":)" + std::to_string(photo) +
                                           R"(,"caption":"c","reply_to":2,"blurhash":"v1:x"})"),
            json_answer(R"({"container_tenant_id":5005,"message_id":15,"seq":8})"));
  // reply_to and blurhash may be left out, the caption may not, even though an empty one is
  // accepted above.
  EXPECT_EQ(call("send_media_message", R"({"container_tenant_id":5005,"upload_id":1})").kind, Answer::Kind::Refused)
      << "the caption must be there";
  const auto media = requests("SendMediaMessage");
  // Two and not three: the call without a caption was refused before sending.
  ASSERT_EQ(media.size(), 2u);
  EXPECT_EQ(media[0].dump(), R"({"container_tenant_id":5005,"upload_id":)" + std::to_string(photo) +
                                 R"(,"caption":"","reply_to":null,"blurhash":null})");
  EXPECT_EQ(media[1].dump(), R"({"container_tenant_id":5005,"upload_id":)" + std::to_string(photo) +
                                 R"(,"caption":"c","reply_to":2,"blurhash":"v1:x"})");

  // Album items keep their order and previews, object and array forms alike; an empty list goes.
  const std::string a = std::to_string(photo), b = std::to_string(second);
  // Object form: the unknown key x is dropped and the second item's missing blurhash goes out as
  // null.
  EXPECT_EQ(
      call("send_album_message", R"({"container_tenant_id":5005,"items":[{"upload_id":)" + a +
                                     R"(,"blurhash":"p1","x":1},{"upload_id":)" + b + R"(}],"caption":"альбом"})"),
      json_answer(R"({"container_tenant_id":5005,"message_id":16,"seq":9})"));
  // Array form: an item is its fields by position, so [key] and [key,null] both mean no preview.
  // The uploads are named in reverse order, and the reply points at the album just sent.
  EXPECT_EQ(call("send_album_message", R"({"container_tenant_id":5005,"items":[[)" + b + R"(],[)" + a +
                                           R"(,null]],"caption":"","reply_to":16})"),
            json_answer(R"({"container_tenant_id":5005,"message_id":17,"seq":10})"));
  // Sent to the notes chat, which had no messages, so seq starts at 1 there while the message id
  // runs on from 17 to 18: seq counts within a chat, ids across chats.
  EXPECT_EQ(call("send_album_message", R"({"container_tenant_id":5001,"items":[],"caption":""})"),
            json_answer(R"({"container_tenant_id":5001,"message_id":18,"seq":1})"));
  // An empty array is an item without its upload_id, so the call is refused; an empty list of
  // items, just above, is not.
  EXPECT_EQ(call("send_album_message", R"({"container_tenant_id":5005,"items":[[]],"caption":""})").kind,
            Answer::Kind::Refused);
  const auto albums = requests("SendAlbumMessage");
  ASSERT_EQ(albums.size(), 3u);
  EXPECT_EQ(albums[0]["items"].dump(),
            R"([{"upload_id":)" + a + R"(,"blurhash":"p1"},{"upload_id":)" + b + R"(,"blurhash":null}])");
  // The second upload stands first, as the page listed it, and both array lengths give the same
  // object with a null blurhash.
  EXPECT_EQ(albums[1]["items"].dump(),
            R"([{"upload_id":)" + b + R"(,"blurhash":null},{"upload_id":)" + a + R"(,"blurhash":null}])");
  EXPECT_EQ(albums[1]["reply_to"], 16);
  EXPECT_EQ(albums[2].dump(), R"({"container_tenant_id":5001,"items":[],"caption":"","reply_to":null})");
  // The album with id 17 is the last one in this chat, since the empty album 18 went to 5001. The
  // server's own copy shows that the order reached storage, not just the request.
  const auto album = peer_.messenger().chat(kDirectAnnaBoris)->messages;
  // back() on an empty vector is undefined, so the test stops here if no message was kept.
  ASSERT_FALSE(album.empty());
  EXPECT_EQ(album.back().text, "");
  ASSERT_EQ(album.back().attachments.size(), 2u);
  EXPECT_EQ(album.back().attachments[0].full_ref, "media/5005/" + b + "/full");

  // Reactions after the change; none left gives [].
  EXPECT_EQ(call("react", R"({"container_tenant_id":5005,"message_id":11,"emoji":"👍","on":true})"),
            json_answer(R"([{"emoji":"👍","count":1,"mine":true}])"));
  EXPECT_EQ(call("react", R"({"container_tenant_id":5005,"message_id":11,"emoji":"👍","on":false})"),
            json_answer("[]"));
  // The number 1 does not stand for true; the flag must be a JSON boolean.
  EXPECT_EQ(call("react", R"({"container_tenant_id":5005,"message_id":11,"emoji":"👍","on":1})").kind,
            Answer::Kind::Refused);

  // The deleted message's id as a bare number.
  EXPECT_EQ(call("delete_message", R"({"container_tenant_id":5005,"message_id":12})"), json_answer("12"));
  // Message 2 was written by tenant 1102, Boris, while Anna is 1101, so the server refuses and its
  // code and message reach the page. Message 12 above is one of her own.
  EXPECT_EQ(call("delete_message", R"({"container_tenant_id":5005,"message_id":2})"),
            failed("сервер отклонил запрос [forbidden]: удалять можно только свои сообщения"));
}

TEST_F(SessionCommandsTest, DirectoryGroupAndProfileCommands) {
  login_anna();
  EXPECT_EQ(call("find_users", R"({"query":"Вера"})"),
            json_answer(R"([{"tenant_id":1103,"account_id":103,"display_name":"Вера Ким","nickname":"vera"}])"));
  // An empty query is not answered locally: the request below shows that it was sent, and the
  // server found nobody.
  EXPECT_EQ(call("find_users", R"({"query":""})"), json_answer("[]"));
  EXPECT_EQ(requests("FindUsers").back().dump(), R"({"query":""})");

  // No direct chat with Vera exists yet, so one is made with the next free id, 5009. Boris already
  // has chat 5005 with Anna, and asking again returns that id.
  EXPECT_EQ(call("start_chat", R"({"with_tenant_id":1103})"), json_answer("5009"));
  EXPECT_EQ(call("start_chat", R"({"with_tenant_id":1102})"), json_answer("5005"));
  // A negative id is a valid 64-bit integer, so the command passes it on and leaves the judgement
  // to the server.
  EXPECT_EQ(call("start_chat", R"({"with_tenant_id":-5})"),
            failed("сервер отклонил запрос [not_found]: пользователь не найден"));
  EXPECT_EQ(requests("StartChat").back().dump(), R"({"with_tenant_id":-5})");
  // The id must be a JSON integer: text, a number written with a fraction (42.0, though its value
  // is whole) and null are each refused.
  for (const char* bad : {R"({"with_tenant_id":"42"})", R"({"with_tenant_id":42.0})", R"({"with_tenant_id":null})"}) {
    EXPECT_EQ(call("start_chat", bad).kind, Answer::Kind::Refused) << bad;
  }
  // The calls with 1103, 1102 and -5; the three refused ones sent nothing.
  EXPECT_EQ(requests("StartChat").size(), 3u);

  // An empty title is passed on as it is, and the id follows 5009 from start_chat above.
  EXPECT_EQ(call("create_group", R"({"title":"","kind":"c"})"), json_answer("5010"));
  EXPECT_EQ(peer_.messenger().chat(5010)->title, "");
  // The command does not check the kind itself: zzz goes to the server, whose refusal quotes it.
  EXPECT_EQ(call("create_group", R"({"title":"X","kind":"zzz"})"),
            failed("сервер отклонил запрос [bad_request]: неизвестный вид группы: zzz"));

  // Leaving comes first so that the join has something to do. Both answer the group's id as a bare
  // number.
  EXPECT_EQ(call("leave_group", R"({"container_tenant_id":5007})"), json_answer("5007"));
  EXPECT_EQ(call("join_group", R"({"container_tenant_id":5007})"), json_answer("5007"));
  EXPECT_EQ(call("leave_group", R"({"container_tenant_id":5005})"),
            failed("сервер отклонил запрос [forbidden]: из личного чата нельзя выйти"));

  // An empty bio is sent as an empty text; the server then has none, and the page gets null.
  EXPECT_EQ(call("update_profile", R"({"bio":""})"),
            json_answer(R"({"account_id":101,"tenant_id":1101,"display_name":"Анна Смирнова","nickname":"anna",)"
                        R"("bio":null,"contour":"k1"})"));
  // The request keeps the empty text; the null in the page's record comes from the server's
  // answer.
  EXPECT_EQ(requests("UpdateProfile").back().dump(), R"({"bio":""})");
  // Quotes and a line feed inside the text must survive the JSON reading and writing in both
  // directions.
  EXPECT_EQ(call("update_profile", R"({"bio":"В \"горах\"\n"})"),
            json_answer(R"({"account_id":101,"tenant_id":1101,"display_name":"Анна Смирнова","nickname":"anna",)"
                        R"("bio":"В \"горах\"\n","contour":"k1"})"));

  // The one-request upload: filename absent and empty are told apart; a bad byte sends nothing.
  EXPECT_EQ(
      call("upload_media", R"({"container_tenant_id":5001,"media_kind":"file","bytes":[0,1,255]})"),
      json_answer(R"({"upload_id":7005,"attachment":{"attachment_id":5,"media_kind":"file","mini_ref":null,)"
                  R"("full_ref":"media/5001/7005/full","blur_ref":null,"blurhash":null,"width":null,"height":null,)"
                  R"("duration_ms":null,"waveform":[],"size_bytes":3,"filename":null}})"));
  // An empty file name stays empty in the record, where the absent one above is null. An empty
  // kind and an empty body are accepted as well.
  EXPECT_EQ(
      call("upload_media", R"({"container_tenant_id":5001,"media_kind":"","filename":"","bytes":[]})"),
      json_answer(R"({"upload_id":7006,"attachment":{"attachment_id":6,"media_kind":"","mini_ref":null,)"
                  R"("full_ref":"media/5001/7006/full","blur_ref":null,"blurhash":null,"width":null,"height":null,)"
                  R"("duration_ms":null,"waveform":[],"size_bytes":0,"filename":""}})"));
  // A byte is an integer from 0 to 255. One above, one below, a fraction and a text in place of
  // the array are each refused.
  for (const char* bad : {"[256]", "[-1]", "[1.5]", "\"AAE=\""}) {
    EXPECT_EQ(
        call("upload_media", std::string(R"({"container_tenant_id":5001,"media_kind":"file","bytes":)") + bad + "}")
            .kind,
        Answer::Kind::Refused)
        << bad;
  }
  // Two requests out of six calls: a refused array did not reach the server even in part.
  const auto uploads = requests("UploadMedia");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].dump(), R"({"container_tenant_id":5001,"media_kind":"file","filename":null,"bytes":[0,1,255]})");
  EXPECT_EQ(uploads[1].dump(), R"({"container_tenant_id":5001,"media_kind":"","filename":"","bytes":[]})");
  // Compares the stored file, with both ends of the byte range in it, rather than the size the
  // answer reported.
  EXPECT_EQ(peer_.messenger().upload(7005)->bytes, (std::vector<std::uint8_t>{0, 1, 255}));
}

// download_media answers the bytes themselves, not a JSON array of numbers: a file of several
// chunks, an empty object, and the largest file one server answer carries (the server writes the
// bytes as numbers into one frame of at most 16 MiB: 8 MiB less 4 KiB of one-digit bytes), each
// byte for byte.
TEST_F(SessionCommandsTest, DownloadAnswersTheBytesThemselves) {
  login_anna();
  // With 1000 bytes a chunk, 4321 bytes make five chunks, the last of 321, so both the joining and
  // a short final chunk are exercised.
  peer_.messenger().set_chunk_bytes(1000);
  const auto file = file_of(4321, 7);
  const std::int64_t key = upload_file(kAnnaNotes, file);
  const std::int64_t empty = upload_file(kAnnaNotes, {});
  ASSERT_NE(key, 0);
  ASSERT_NE(empty, 0);
  // The storage reference of a stored file is media/<chat>/<upload key>/full, so the key from
  // upload_file is enough to build it.
  auto download = [this](std::int64_t upload) {
    return call("download_media",
                R"({"container_tenant_id":5001,"storage_ref":"media/5001/)" + std::to_string(upload) + "/full\"}");
  };
  // The whole Answer is compared: kind Bytes, no text, and the file's contents.
  EXPECT_EQ(download(key), (Answer{Answer::Kind::Bytes, "", file}));
  EXPECT_EQ(download(empty), (Answer{Answer::Kind::Bytes, "", {}}));
  // An empty reference is sent as it is and refused by the server, not by the command.
  EXPECT_EQ(call("download_media", R"({"container_tenant_id":5001,"storage_ref":""})"),
            failed("сервер отклонил запрос [not_found]: медиа не найдено"));
  EXPECT_EQ(requests("DownloadMedia").back().dump(), R"({"container_tenant_id":5001,"storage_ref":""})");

  // The chunk size is raised first: at 1000 bytes this file would take 8,385 chunks, at 1 MiB it
  // takes eight.
  peer_.messenger().set_chunk_bytes(1 << 20);
  std::vector<std::uint8_t> large = file_of((8u << 20) - 4096, 9);
  // One-digit values cost two characters each in the server's array, the digit and a comma. For
  // 8,384,512 bytes that is 16,769,025 characters with the brackets, which leaves 8,191 of the 16
  // MiB frame for the rest of the answer.
  for (auto& b : large) b %= 10;
  const std::int64_t big = upload_file(kAnnaNotes, large);
  ASSERT_NE(big, 0);
  const Answer got = download(big);
  ASSERT_EQ(got.kind, Answer::Kind::Bytes) << got;
  EXPECT_TRUE(got.text.empty());
  EXPECT_TRUE(got.bytes == large) << "the large file came back as " << got.bytes.size() << " other bytes";
}

// A file whose one-answer download would not fit the frame is refused before anything is sent,
// for a picture (its full image, after the page re-encoded it), a document and a recording alike;
// one byte less goes up and comes back byte for byte. Each body at the limit makes an answer array
// of exactly the limit less the envelope (16,776,192 characters).
TEST_F(SessionCommandsTest, UploadsThatCouldNotComeBackAreRefusedFirst) {
  login_anna();
  peer_.messenger().set_chunk_bytes(1 << 20);
  // Gives n + 1 bytes: n equal ones and a last one of its own, whose number of digits tunes the
  // length of the written array to the exact character.
  auto repeated = [](std::size_t n, std::uint8_t b, std::uint8_t last) {
    std::vector<std::uint8_t> out(n, b);
    out.push_back(last);
    return out;
  };
  // Builds the body of a picture upload: four marker bytes, the lengths of the full image and of
  // the small one, then the two images in that order. The lengths come first so that the reader
  // can cut the body apart.
  auto pair_of = [](const std::vector<std::uint8_t>& full, const std::vector<std::uint8_t>& mini) {
    std::vector<std::uint8_t> out = {'K', 'M', 'G', '1'};
    for (const std::size_t n : {full.size(), mini.size()}) {
      // Lengths are 32-bit, lowest byte first: 2000 is written as D0 07 00 00.
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), full.begin(), full.end());
    out.insert(out.end(), mini.begin(), mini.end());
    return out;
  };
  // The small image does not count towards the limit: the picture case at the limit passes
  // although its body is 2012 bytes longer than the full image.
  const std::vector<std::uint8_t> mini(2000, 77);
  struct Case {
    std::string name;
    std::string kind;
    std::vector<std::uint8_t> at_limit;  // the part that comes back in one answer
    bool picture;
  };
  // A byte costs its digits and a comma, the last one no comma, plus two brackets. Picture:
  // 5,592,063 × 3 + 1 + 2 = 16,776,192. Document: 4,194,047 × 4 + 2 + 2, the same. Recording:
  // 8,388,094 × 2 + 2 + 2, the same. So the limit in bytes depends on the values in the file, not
  // on its length alone.
  const std::vector<Case> cases = {
      {"picture", "image", repeated(5'592'063, 50, 7), true},
      {"document", "document", repeated(4'194'047, 255, 42), false},
      {"recording", "voice", repeated(8'388'094, 9, 99), false},
  };
  for (const auto& c : cases) {
    for (const bool over : {false, true}) {
      const std::string name = c.name + (over ? ": one byte over" : ": at the limit");
      std::vector<std::uint8_t> part = c.at_limit;
      // The extra 3 adds two characters, a comma and a digit, making 16,776,194.
      if (over) part.push_back(3);
      const auto body = c.picture ? pair_of(part, mini) : part;
      // Requests pile up over the loop, so "nothing sent" is checked as an unchanged count and not
      // as zero.
      const std::size_t before = requests("BeginUpload").size();
      const Answer got = upload(body, upload_headers("5001", c.kind));
      if (over) {
        // The text gives the part's own length and the length that would still fit. For a picture
        // both are about the full image, not the whole body.
        EXPECT_EQ(got, failed(media_too_large_text({part.size(), c.at_limit.size()}))) << name;
        EXPECT_EQ(requests("BeginUpload").size(), before) << name << ": something was sent";
        continue;
      }
      ASSERT_EQ(got.kind, Answer::Kind::Json) << name << ": " << got;
      const Answer back =
          call("download_media", R"({"container_tenant_id":5001,"storage_ref":"media/5001/)" + got.text + "/full\"}");
      ASSERT_EQ(back.kind, Answer::Kind::Bytes) << name << ": " << back;
      // Compared with the part and not with the body: for a picture, the full image must come back
      // without the leading lengths and the small image.
      EXPECT_TRUE(back.bytes == part) << name << ": came back as " << back.bytes.size() << " other bytes";
    }
  }

  // The one-request upload keeps the same rule.
  std::string args = R"({"container_tenant_id":5001,"media_kind":"document","bytes":[)";
  // Each 255 takes four characters with its comma, so n of them write 4n + 1 with the brackets.
  // The largest n within 16,776,192 is 4,194,047, the second number in the expected text; the
  // 4,194,049 built here need 16,776,197.
  for (std::size_t i = 0; i < 4'194'049; ++i) args += i ? ",255" : "255";
  args += "]}";
  const std::size_t before = requests("UploadMedia").size();
  EXPECT_EQ(call("upload_media", args), failed(media_too_large_text({4'194'049, 4'194'047})));
  EXPECT_EQ(requests("UploadMedia").size(), before);
}

// A failed login leaves its session in the slot; the server refuses everything on it, and every
// command answers the refusal's code and message, unmarked. The typing notice waits for nothing.
TEST_F(SessionCommandsTest, ServerRefusalsReachThePageWithCodeAndMessage) {
  // The refused login still leaves a live connection, so the commands below get past the
  // not-connected check and the server is the one that answers.
  EXPECT_EQ(login("anna", "wrong"), failed("сервер отклонил запрос [bad_credentials]: неверный логин или пароль"));
  for (const auto& c : every_command()) {
    // An empty answer_kind marks typing, which is answered null as soon as it is queued and so
    // cannot report the refusal.
    const Answer expected = c.answer_kind.empty()
                                ? json_answer("null")
                                : failed("сервер отклонил запрос [unauthorized]: сначала выполните вход");
    EXPECT_EQ(run(c), expected) << c.name;
  }
  // Each command reached the server once, with no retry after a refusal. The typing frame has
  // arrived by now, since commands sent after it on the same connection were answered. The upload
  // stopped at its first request, BeginUpload.
  for (const auto& c : every_command()) EXPECT_EQ(requests(c.request_kind).size(), 1u) << c.request_kind;
}

TEST_F(SessionCommandsTest, AnswerOfAnotherKindIsAProtocolError) {
  login_anna();
  // Set after the login, so that the login itself gets its proper answer.
  set_request_fault(peer::RequestFault::WrongKind);
  for (const auto& c : every_command()) {
    if (c.answer_kind.empty()) {
      EXPECT_EQ(run(c), json_answer("null")) << c.name;
      continue;
    }
    // The peer's wrong answer is GroupLeft, except to the command that accepts GroupLeft, which
    // gets ChatStarted. The error text must name both the kind awaited and the kind that came.
    const std::string came = c.answer_kind == "GroupLeft" ? "ChatStarted" : "GroupLeft";
    EXPECT_EQ(run(c), failed("нарушение протокола: ожидался ответ " + c.answer_kind + ", пришёл " + came)) << c.name;
  }
}

// The server closing the connection while a command waits: the Closed text behind the marker.
// Each command gets a connection of its own.
TEST_F(SessionCommandsTest, LostConnectionIsMarked) {
  login_anna();
  for (const auto& c : every_command()) {
    if (c.answer_kind.empty()) continue;
    // The order matters: the previous round's fault is cleared so that the new login can succeed,
    // the login replaces the closed connection, and then the fault is set for this row's request
    // kind.
    peer_.messenger().set_faults(peer::MessengerFaults{});
    relogin("anna");
    set_request_fault(peer::RequestFault::CloseMidRequest, c.request_kind);
    EXPECT_EQ(run(c), failed("KNET_DISCONNECTED: соединение закрыто (ответ не придёт)")) << c.name;
  }
  // Once the writer has noticed the closed stream, even the typing notice fails, marked, with the
  // transport's text; before that it is queued and answered null.
  Answer typing;
  // Polls for at most 200 × 50 ms, ten seconds. The connection used is the one closed by the last
  // row of the loop above. If the closure is never noticed, the answer is still JSON and the check
  // after the loop fails.
  for (int i = 0; i < 200; ++i) {
    typing = call("typing", R"({"container_tenant_id":5005,"typing":true})");
    if (typing.kind != Answer::Kind::Json) break;
    EXPECT_EQ(typing, json_answer("null"));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(typing.kind, Answer::Kind::Failed);
  // Just the beginning is compared, because the rest of the text comes from the transport.
  EXPECT_TRUE(typing.text.starts_with("KNET_DISCONNECTED: отказ транспорта: ")) << typing;
}

// The same fixture with a short reply timeout, kept apart so that the other tests do not run
// against 300 ms.
class SessionCommandsTimeoutTest : public SessionCommandsTest {
 protected:
  // The constructor runs before the test body, so the timeout is in place before login_anna opens
  // the session it applies to.
  SessionCommandsTimeoutTest() { reply_timeout_ = 300ms; }
};

TEST_F(SessionCommandsTimeoutTest, NoAnswerIsATimeoutWithoutTheMarker) {
  login_anna();
  // The silence is limited to ChatInfo, so the login before it and the find_users after it are
  // answered as usual.
  set_request_fault(peer::RequestFault::Silence, "ChatInfo");
  EXPECT_EQ(call("chat_info", R"({"container_tenant_id":5005})"), failed("истёк таймаут ожидания ответа сервера"));
  // The session goes on.
  EXPECT_EQ(call("find_users", R"({"query":"Вера"})").kind, Answer::Kind::Json);
}

// The upload's headers as the page may send them, each case uploaded to the peer.
TEST_F(SessionCommandsTest, UploadHeaders) {
  login_anna();
  // The 2500-byte files below then go up in three chunks, 1000, 1000 and 500.
  peer_.messenger().set_chunk_bytes(1000);
  // Well-formed container numbers other than 5001, such as 0, 7 and the two extremes, pass the
  // header check and are refused by the server; they show the parsed value in the request instead
  // of a stored file.
  const std::string refused_chat = "сервер отклонил запрос [not_found]: чат не найден";
  // One set of headers with what must become of it: either the command's own refusal, or the three
  // values the BeginUpload request must carry.
  struct Case {
    std::string name;
    std::vector<RawHeader> headers;
    std::string refusal;  // non-empty: the command's own text, nothing sent
    std::int64_t container;
    std::string media_kind;
    std::optional<std::string> filename;
  };
  // A filename of nullopt leaves the header out altogether, while "" sends it empty; the two are
  // separate cases.
  auto with = [](std::string container, std::string kind, std::optional<std::string> filename) {
    std::vector<RawHeader> h = {{"x-container", std::move(container)}, {"x-media-kind", std::move(kind)}};
    if (filename) h.push_back({"x-filename", std::move(*filename)});
    return h;
  };
  const std::string bad_container(kBadContainerHeaderText), no_kind(kNoMediaKindHeaderText);
  // The container, kind and name are filler here, since the loop moves on to the next case once a
  // refusal is checked.
  auto refuse = [](std::string name, std::vector<RawHeader> headers, std::string text) {
    return Case{std::move(name), std::move(headers), std::move(text), 0, "", std::nullopt};
  };
  auto accept = [](std::string name, std::vector<RawHeader> headers, std::int64_t container, std::string kind,
                   std::optional<std::string> filename) {
    return Case{std::move(name), std::move(headers), "", container, std::move(kind), std::move(filename)};
  };
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // A container is an optional single sign and ASCII digits within the signed 64-bit range, with
  // no blanks; overflow is refused, not wrapped. A media kind may be empty or hold blanks and
  // tabs, but a line feed or a non-ASCII letter refuses the upload. A file name is milder: it is
  // percent-decoded, and one that is empty, unencoded Cyrillic, badly escaped or holding a control
  // byte, encoded or not, is dropped and the upload goes on without a name. In "100%.txt" the
  // percent sign is not followed by two hex digits.
  const std::vector<Case> cases = {
      accept("plain", with("5001", "file", "a.txt"), 5001, "file", "a.txt"),
      accept("plus sign", with("+5001", "file", std::nullopt), 5001, "file", std::nullopt),
      accept("leading zeros", with("0005001", "file", std::nullopt), 5001, "file", std::nullopt),
      accept("+0", with("+0", "file", std::nullopt), 0, "file", std::nullopt),
      accept("-0", with("-0", "file", std::nullopt), 0, "file", std::nullopt),
      accept("007", with("007", "file", std::nullopt), 7, "file", std::nullopt),
      accept("smallest", with("-9223372036854775808", "file", std::nullopt), min, "file", std::nullopt),
      accept("largest", with("9223372036854775807", "file", std::nullopt), max, "file", std::nullopt),
      refuse("above the largest", with("9223372036854775808", "file", std::nullopt), bad_container),
      refuse("below the smallest", with("-9223372036854775809", "file", std::nullopt), bad_container),
      refuse("2^64 (wraps to 0)", with("18446744073709551616", "file", std::nullopt), bad_container),
      refuse("empty", with("", "file", std::nullopt), bad_container),
      refuse("lone +", with("+", "file", std::nullopt), bad_container),
      refuse("lone -", with("-", "file", std::nullopt), bad_container),
      refuse("blank before", with(" 1", "file", std::nullopt), bad_container),
      refuse("blank after", with("5001 ", "file", std::nullopt), bad_container),
      refuse("tab before", with("\t5001", "file", std::nullopt), bad_container),
      refuse("hex", with("0x10", "file", std::nullopt), bad_container),
      refuse("exponent", with("1e3", "file", std::nullopt), bad_container),
      refuse("two signs", with("+-1", "file", std::nullopt), bad_container),
      refuse("DEL byte", with("5001\x7f", "file", std::nullopt), bad_container),
      refuse("fullwidth digit", with("５", "file", std::nullopt), bad_container),
      refuse("missing", {{"x-media-kind", "file"}}, bad_container),
      refuse("bad container before missing kind", {{"x-container", "x"}}, bad_container),
      accept("empty media kind", with("5001", "", std::nullopt), 5001, "", std::nullopt),
      accept("media kind taken exactly", with("5001", " a\tb ", std::nullopt), 5001, " a\tb ", std::nullopt),
      refuse("media kind missing", {{"x-container", "5001"}, {"x-filename", "a"}}, no_kind),
      refuse("media kind not ASCII", with("5001", "фото", std::nullopt), no_kind),
      refuse("media kind with a line feed", with("5001", "a\nb", std::nullopt), no_kind),
      accept("empty file name", with("5001", "file", ""), 5001, "file", std::nullopt),
      accept("Cyrillic file name, encoded", with("5001", "file", "%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf"), 5001, "file",
             "отчёт.pdf"),
      accept("Cyrillic file name, not encoded", with("5001", "file", "отчёт.pdf"), 5001, "file", std::nullopt),
      accept("file name with a control byte", with("5001", "file", "a\x01.txt"), 5001, "file", std::nullopt),
      accept("file name with an encoded line feed", with("5001", "file", "a%0A.txt"), 5001, "file", std::nullopt),
      accept("file name with a bad escape", with("5001", "file", "100%.txt"), 5001, "file", std::nullopt),
      accept("file name taken exactly", with("5001", "file", " my file.txt "), 5001, "file", " my file.txt "),
      accept("header names in any case", {{"X-Container", "5001"}, {"X-Media-Kind", "audio"}, {"X-FileName", "v.ogg"}},
             5001, "audio", "v.ogg"),
  };
  unsigned seed = 0;
  for (const auto& c : cases) {
    // A new seed for each case, so a stored file left over from an earlier case cannot pass for
    // this one.
    const auto file = file_of(2500, ++seed);
    const std::size_t before = requests("BeginUpload").size();
    const Answer got = upload(file, c.headers);
    const auto begun = requests("BeginUpload");
    if (!c.refusal.empty()) {
      EXPECT_EQ(got, failed(c.refusal)) << c.name;
      EXPECT_EQ(begun.size(), before) << c.name << ": something was sent";
      continue;
    }
    // One new BeginUpload, and the ASSERT also guards the back() below.
    ASSERT_EQ(begun.size(), before + 1) << c.name;
    const json& sent = begun.back();
    EXPECT_EQ(sent["container_tenant_id"].get<std::int64_t>(), c.container) << c.name;
    EXPECT_EQ(sent["media_kind"], c.media_kind) << c.name;
    // A dropped or absent name must be sent as null, not as an empty text.
    EXPECT_EQ(sent["filename"], c.filename ? json(*c.filename) : json(nullptr)) << c.name;
    EXPECT_EQ(sent["total_len"], file.size()) << c.name;
    // Containers other than the notes chat got this far with the right number in the request, and
    // end with the server's refusal.
    if (c.container != kAnnaNotes) {
      EXPECT_EQ(got, failed(refused_chat)) << c.name;
      continue;
    }
    ASSERT_EQ(got.kind, Answer::Kind::Json) << c.name << ": " << got;
    const auto kept = peer_.messenger().upload(std::stoll(got.text));
    ASSERT_TRUE(kept.has_value()) << c.name;
    // stoll skips leading blanks and stops at the first non-digit, so it would accept more than a
    // number. Writing the key back and comparing shows that the text holds nothing else.
    EXPECT_EQ(got.text, std::to_string(kept->upload_key)) << c.name << ": the key as a bare number";
    EXPECT_TRUE(kept->complete) << c.name;
    EXPECT_EQ(kept->bytes, file) << c.name;
    EXPECT_EQ(kept->media_kind, c.media_kind) << c.name;
    EXPECT_EQ(kept->filename, c.filename) << c.name;
  }

  // An empty body is an empty file.
  const Answer empty = upload({}, upload_headers());
  ASSERT_EQ(empty.kind, Answer::Kind::Json) << empty;
  const auto kept = peer_.messenger().upload(std::stoll(empty.text));
  ASSERT_TRUE(kept.has_value());
  // An empty file has no chunk to finish it, so completeness is checked separately from the empty
  // contents.
  EXPECT_TRUE(kept->complete);
  EXPECT_TRUE(kept->bytes.empty());

  // JSON is not a raw body, whatever it holds.
  const std::size_t before = request_frames();
  EXPECT_EQ(invoke("upload_media_chunked",
                   Payload::from_json(R"({"x-container":"5001","x-media-kind":"file","x-filename":"a"})")),
            failed(std::string(kRawBodyExpectedText)));
  // A payload with nothing set is refused with the same text as JSON.
  EXPECT_EQ(invoke("upload_media_chunked", Payload()), failed(std::string(kRawBodyExpectedText)));
  // Counts request frames of any kind, so neither refusal sent anything at all.
  EXPECT_EQ(request_frames(), before);
}

// A chunk the server refuses fails the upload with the session's text for it; a connection lost
// mid-upload is marked.
TEST_F(SessionCommandsTest, RefusedChunksFailTheUpload) {
  login_anna();
  // Files of 2500 bytes then have three chunks, so there is a chunk numbered 2 whether the count
  // starts at 0 or 1, and the fault strikes after the upload has begun.
  peer_.messenger().set_chunk_bytes(1000);
  // The fault, the status the peer gives for the chunk, and the text the page must see. With
  // RangeFault::Close the expected text is that of a closed connection and shows nothing of the
  // status.
  struct Case {
    peer::RangeFault fault;
    peer::RangeStatus status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {peer::RangeFault::Status, peer::RangeStatus::Forbidden,
       "сервер отклонил запрос [forbidden]: нет доступа к чату"},
      {peer::RangeFault::Status, peer::RangeStatus::ChecksumErr,
       "нарушение протокола: сервер отверг чек-сумму чанка загрузки (Стрибог не сошёлся)"},
      {peer::RangeFault::Close, peer::RangeStatus::Internal, "KNET_DISCONNECTED: соединение закрыто (ответ не придёт)"},
  };
  for (const auto& c : cases) {
    peer::MessengerFaults faults;
    faults.range = c.fault;
    faults.range_status = c.status;
    faults.range_chunk = 2;
    peer_.messenger().set_faults(faults);
    EXPECT_EQ(upload(file_of(2500, 3), upload_headers()), failed(c.text)) << c.text;
    // The fault is cleared before the new login, and the next case starts on a fresh connection;
    // after the Close case the old one is gone.
    peer_.messenger().set_faults(peer::MessengerFaults{});
    relogin("anna");
  }
}

// Many commands in flight on one session: each answered once, with its own answer.
TEST_F(SessionCommandsTest, ManyCommandsAtOnceOverOneSession) {
  login_anna();
  // Answers taken one at a time, before the crowd, to compare the concurrent ones with. Nothing
  // sent below changes Anna's profile or the members of 5006.
  const Answer profile = call("get_profile", "{}");
  const Answer info = call("chat_info", R"({"container_tenant_id":5006})");
  ASSERT_EQ(profile.kind, Answer::Kind::Json);
  ASSERT_EQ(info.kind, Answer::Kind::Json);

  // Five kinds of command in turn, ten of each.
  constexpr int kCount = 50;
  // Outlives the handler's reply, which holds a bare pointer to it. The counter is atomic because
  // answers may be delivered on another thread.
  struct Slot {
    std::string name;
    std::promise<Answer> promise;
    std::atomic<int> deliveries{0};
  };
  // Slots are held by pointer: the vector moves its elements as it grows, and a Slot must keep its
  // address for the callbacks; its atomic cannot be moved anyway.
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<std::future<Answer>> futures;
  for (int i = 0; i < kCount; ++i) {
    auto slot = std::make_unique<Slot>();
    std::string args;
    switch (i % 5) {
      case 0:
        slot->name = "get_profile", args = "{}";
        break;
      case 1:
        slot->name = "chat_info", args = R"({"container_tenant_id":5006})";
        break;
      case 2:
        // The text carries the loop index, so the ten messages differ: n2, n7 and so on up to n47.
        slot->name = "send_message", args = R"({"container_tenant_id":5001,"text":"n)" + std::to_string(i) + "\"}";
        break;
      case 3:
        slot->name = "typing", args = R"({"container_tenant_id":5006,"typing":true})";
        break;
      default:
        slot->name = "open_chat", args = R"({"container_tenant_id":5007,"limit":1})";
        break;
    }
    futures.push_back(slot->promise.get_future());
    // Taken before the unique_ptr is moved into the vector; moving the owner does not move the
    // Slot, so the pointer stays valid.
    Slot* s = slot.get();
    Reply reply(
        [s](Answer a) {
          // Only the first answer fills the promise, as a second set_value would throw. Further
          // ones are still counted, and the check at the end of the test reports them.
          if (s->deliveries.fetch_add(1) == 0) s->promise.set_value(std::move(a));
        },
        slot->name);
    // Called directly rather than through call(), which waits for the answer; this way the
    // commands overlap.
    ASSERT_TRUE(invoke_handler(table_, Invocation{slot->name, Payload::from_json(args), std::move(reply)}));
    slots.push_back(std::move(slot));
  }
  // Sets, so that two sends given the same id or seq would leave fewer than ten entries.
  std::set<std::int64_t> message_ids, seqs;
  for (int i = 0; i < kCount; ++i) {
    // Checked before get(), which would otherwise block for good if a command were never answered.
    ASSERT_EQ(futures[i].wait_for(90s), std::future_status::ready) << i << " was not answered";
    const Answer a = futures[i].get();
    ASSERT_EQ(a.kind, Answer::Kind::Json) << slots[i]->name << ": " << a;
    const std::string& name = slots[i]->name;
    if (name == "get_profile") {
      EXPECT_EQ(a, profile);
    }
    if (name == "chat_info") {
      EXPECT_EQ(a, info);
    }
    if (name == "typing") {
      EXPECT_EQ(a, json_answer("null"));
    }
    if (name == "open_chat") {
      // Nothing in this test writes to 5007, so the newest message is the same in each of the ten
      // answers. at() throws on an empty array instead of reading past it.
      EXPECT_EQ(json::parse(a.text).at(0).at("message_id"), 8);
    }
    if (name == "send_message") {
      const json sent = json::parse(a.text);
      EXPECT_EQ(sent.at("container_tenant_id"), kAnnaNotes);
      message_ids.insert(sent.at("message_id").get<std::int64_t>());
      seqs.insert(sent.at("seq").get<std::int64_t>());
    }
  }
  EXPECT_EQ(message_ids.size(), 10u);
  // The notes chat starts empty, so ten sends fill seq 1 to 10 without a gap. Which send gets
  // which number is left open, since they run at once.
  EXPECT_EQ(seqs, (std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(peer_.messenger().chat(kAnnaNotes)->messages.size(), 10u);
  // A later answer of the same invocation would show here.
  EXPECT_EQ(call("list_chats", "{}").kind, Answer::Kind::Json);
  // Exactly one: none would have failed the wait above, and two would mean a reply was used twice.
  for (const auto& s : slots) EXPECT_EQ(s->deliveries.load(), 1) << s->name;
}

}  // namespace
}  // namespace korvenna::commands::testing
