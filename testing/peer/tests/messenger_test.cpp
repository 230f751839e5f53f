// The messenger driven through its frame handler with requests written the way the client writes
// them, on in-process sessions; one test goes over TLS with the independent test client.
#include "korvenna/peer/messenger.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/peer/peer.hpp"
#include "test_client.hpp"

namespace korvenna::peer {
namespace {

namespace tc = testclient;
using json = nlohmann::ordered_json;

// The fixture's clock returns this fixed time in milliseconds, so a timestamp in a push can be
// compared as exact text.
constexpr std::int64_t kNow = 1'750'000'000'000;

// Holds its sessions by shared pointer and never drops one, so a closed session or one the
// messenger has forgotten is still listed here. An unknown id gives a null pointer.
class FakeRegistry : public SessionRegistry {
 public:
  std::vector<std::shared_ptr<Session>> sessions;
  std::shared_ptr<Session> find(std::uint64_t id) const override {
    for (const auto& s : sessions) {
      if (s->id() == id) return s;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<Session>> all() const override { return sessions; }
};

// Stands in for a network session: it keeps outgoing frames in memory, where a test takes them by
// type. close, abort and fail all only set the closed flag, and fail also keeps its reason, so the
// recorded frames stay readable after the end.
class FakeSession : public Session {
 public:
  FakeSession(std::uint64_t id, FakeRegistry& registry) : id_(id), registry_(registry) {}
  std::uint64_t id() const override { return id_; }
  const HandshakeRecord& handshake() const override { return record_; }
  SessionRegistry& registry() override { return registry_; }
  void send(std::uint8_t type, Bytes payload) override {
    // The sequence number advances only for frames recorded while open. Frames sent later leave
    // just their type behind, which lets the stop test prove that nothing followed the close.
    if (!closed)
      sent.push_back({type, 1, seq_++, std::move(payload)});
    else
      sent_after_close.push_back(type);
  }
  // A raw frame keeps the flags and sequence number it came with, does not advance seq_, and is
  // recorded even when the session is closed.
  void send_raw(Frame frame) override { sent.push_back({frame.type, frame.flags, frame.seq, frame.payload}); }
  void close() override { closed = true; }
  void abort() override { closed = true; }
  void fail(std::string why) override {
    failure = std::move(why);
    closed = true;
  }
  // Returned by reference, so whatever the handler stores here lives as long as this session does.
  std::shared_ptr<void>& handler_state() override { return state_; }

  // Takes the frames of one type sent so far.
  std::vector<Bytes> take(std::uint8_t type) {
    std::vector<Bytes> out;
    // Matching frames are moved out and erased while the others stay in order. A second take of
    // the same type therefore returns only what was sent in between, and taking answers leaves the
    // pushes in place.
    std::erase_if(sent, [&](RecordedFrame& f) {
      if (f.type != type) return false;
      out.push_back(std::move(f.payload));
      return true;
    });
    return out;
  }
  std::vector<std::string> take_text(std::uint8_t type) {
    std::vector<std::string> out;
    for (auto& b : take(type)) out.emplace_back(b.begin(), b.end());
    return out;
  }

  std::vector<RecordedFrame> sent;
  // The types of frames sent once the session was closed (a real one would not write them).
  std::vector<std::uint8_t> sent_after_close;
  bool closed = false;
  std::string failure;

 private:
  std::uint64_t id_;
  FakeRegistry& registry_;
  HandshakeRecord record_;
  std::shared_ptr<void> state_;
  std::uint64_t seq_ = 0;
};

Bytes text_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// The json alias is ordered_json, which keeps keys in the order they were read. Comparing this
// list with an expected one thus checks the order of the keys as well as their presence.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// The client's range request layout, little-endian, written here apart from the peer's reader.
Bytes range_request(std::uint8_t op, std::uint64_t transfer, std::string_view key, std::uint64_t offset,
                    std::uint32_t length, const Bytes& chunk_sum, std::uint64_t file_len, const Bytes& file_sum,
                    const Bytes& data) {
  Bytes out;
  // Writes the low n bytes of v, lowest first: le(300, 2) appends 0x2C and then 0x01.
  auto le = [&](std::uint64_t v, int n) {
    for (int k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  out.push_back(op);
  le(transfer, 8);
  // The key is preceded by its length in two bytes, so the fields after it move with the key.
  // Everything up to the chunk length takes 1 + 8 + 2 + 8 + 4 = 23 bytes plus the key.
  le(key.size(), 2);
  out.insert(out.end(), key.begin(), key.end());
  le(offset, 8);
  le(length, 4);
  // Ops 2 and 3 carry the chunk's checksum, and op 3 adds the whole file's length and checksum
  // before the data. For op 2 the file_len and file_sum arguments are ignored, so callers may pass
  // 0 and an empty sum.
  if (op >= 2) out.insert(out.end(), chunk_sum.begin(), chunk_sum.end());
  if (op == 3) {
    le(file_len, 8);
    out.insert(out.end(), file_sum.begin(), file_sum.end());
  }
  if (op >= 2) out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A status of -1 means that the reply could not be read, which no real status byte can produce
// since a byte is read as 0 to 255.
struct RangeAnswer {
  std::uint64_t transfer = 0;
  int status = -1;
  std::uint64_t extra_1 = 0;
  std::uint64_t extra_2 = 0;
};

// Reads the fixed 29-byte reply: transfer number (8), status (1), two extra values (8 each) and
// four closing bytes that must be zero. Another length returns the default answer, whose status of
// -1 then fails the caller's comparison.
RangeAnswer read_range_reply(const Bytes& p) {
  RangeAnswer r;
  if (p.size() != 29) return r;
  auto le = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    // Walks from the highest byte down, so the bytes 2C 01 give (1 << 8) | 0x2C = 300.
    for (int k = n - 1; k >= 0; --k) v = (v << 8) | p[at + static_cast<std::size_t>(k)];
    return v;
  };
  r.transfer = le(0, 8);
  r.status = p[8];
  r.extra_1 = le(9, 8);
  r.extra_2 = le(17, 8);
  EXPECT_EQ(le(25, 4), 0u);
  return r;
}

// Base of the messenger tests: it owns one messenger on a fixed clock and a registry of fake
// sessions. Requests go in through frame, and call and body wait for nothing, because the answer
// is expected to be recorded by the time on_frame returns. Some tests replace messenger midway,
// and the helpers then use the new one because they read the member each time.
class MessengerTest : public ::testing::Test {
 protected:
  explicit MessengerTest(MessengerConfig config = {}) {
    // The clock is set here after the derived fixture has filled in its config, so a config passed
    // in cannot bring a clock of its own.
    config.now_ms = [] { return kNow; };
    messenger = std::make_shared<Messenger>(std::move(config));
  }

  // Gives each session a new id, and lists it in the registry before it is used, so the messenger
  // can find it when it sends pushes.
  std::shared_ptr<FakeSession> open() {
    auto s = std::make_shared<FakeSession>(next_id++, registry);
    registry.sessions.push_back(s);
    return s;
  }

  void frame(FakeSession& s, std::uint8_t type, Bytes payload) {
    // Each session counts its incoming frames from 0, because operator[] creates a missing counter
    // as zero.
    RecordedFrame f{type, 1, seqs[s.id()]++, std::move(payload)};
    messenger->on_frame(s, f);
  }

  // Sends one request and returns its answer's text, or nullopt when none came.
  std::optional<std::string> call(FakeSession& s, const std::string& request) {
    frame(s, 0x10, text_bytes(request));
    // Only answers (0x11) are taken. Pushes (0x12) caused by the same request stay in the session
    // until a test asks for them, so a test that compares pushes exactly must drain the earlier
    // ones first.
    auto answers = s.take_text(0x11);
    if (answers.empty()) return std::nullopt;
    EXPECT_EQ(answers.size(), 1u);
    return answers.back();
  }

  // The answer's body {"Kind": fields} as parsed JSON.
  json body(FakeSession& s, const std::string& request) {
    auto text = call(s, request);
    if (!text) {
      ADD_FAILURE() << "no answer to " << request;
      return json();
    }
    json env = json::parse(*text);
    // Works for answers in object form only, where body is a key. The tests of the array form
    // parse the text from call themselves.
    return env["body"];
  }

  std::string req(const std::string& kind, const std::string& fields) {
    // Every call uses up a request id, also when the text is built ahead in a table of cases. A
    // test that needs the id must read next_req before calling this.
    return R"({"req_id":)" + std::to_string(next_req++) + R"(,"body":{")" + kind + R"(":)" + fields + "}}";
  }

  // Opens a new session on every call, so calling it twice with one nickname gives two sessions of
  // the same account. The nickname must be one of the demo accounts, because the password is
  // looked up there.
  std::shared_ptr<FakeSession> logged_in(const std::string& nickname) {
    auto s = open();
    const DemoAccount* demo = nullptr;
    for (const auto& d : demo_accounts()) {
      if (d.nickname == nickname) demo = &d;
    }
    EXPECT_NE(demo, nullptr);
    json b = body(*s, req("Login", R"({"kind":"Nickname","login":")" + nickname + R"(","password":")" +
                                       std::string(demo->password) + R"(","contour":"tesmira"})"));
    EXPECT_TRUE(b.contains("LoggedIn")) << b.dump();
    return s;
  }

  // Finds a chat by the title stored with it. A missing title fails the test and returns 0, which
  // lets the test run on to its own checks.
  std::int64_t chat_titled(std::string_view title) {
    for (const auto& c : messenger->chats()) {
      if (c.title == title) return c.container_tenant_id;
    }
    ADD_FAILURE() << "no chat " << title;
    return 0;
  }

  // Finds the two-person chat of a and b whichever of them is listed first, and passes over the
  // chat an account has with itself. Both nicknames must exist, since their accounts are read
  // straight away.
  std::int64_t direct_chat(std::string_view a, std::string_view b) {
    auto x = messenger->account(a)->account_id, y = messenger->account(b)->account_id;
    for (const auto& c : messenger->chats()) {
      if (c.type_code != "d" || c.is_self || c.members.size() != 2) continue;
      if ((c.members[0].account_id == x && c.members[1].account_id == y) ||
          (c.members[0].account_id == y && c.members[1].account_id == x)) {
        return c.container_tenant_id;
      }
    }
    ADD_FAILURE() << "no direct chat";
    return 0;
  }

  std::shared_ptr<Messenger> messenger;
  FakeRegistry registry;
  std::uint64_t next_id = 1;
  std::uint64_t next_req = 1;
  std::map<std::uint64_t, std::uint64_t> seqs;
};

// ---- accounts ---------------------------------------------------------------------------------

TEST_F(MessengerTest, LoginByPhoneEmailOrNicknameAndRefusals) {
  struct Case {
    const char* kind;
    const char* login;
    const char* password;
    const char* answer;  // the whole expected answer after the req_id
  };
  // The accepted logins show the matching rules: an email in other letter case is taken, and so is
  // a nickname with a leading @. A right password under the wrong kind fails, and a wrong
  // password, an unknown login and an empty password all get the same text, so the answer does not
  // tell which part was wrong.
  const Case cases[] = {
      {"Phone", "+79990000001", "anna-pass",
       R"({"LoggedIn":{"account_id":101,"tenant_id":1101,"display_name":"Анна Смирнова","contour":"tesmira"}})"},
      {"Email", "Boris@Korvenna.test", "boris-pass",
       R"({"LoggedIn":{"account_id":102,"tenant_id":1102,"display_name":"Борис Петров","contour":"tesmira"}})"},
      {"Nickname", "@vera", "vera-pass",
       R"({"LoggedIn":{"account_id":103,"tenant_id":1103,"display_name":"Вера Ким","contour":"tesmira"}})"},
      {"Nickname", "anna", "boris-pass",
       R"({"Error":{"code":"bad_credentials","message":"неверный логин или пароль"}})"},
      {"Nickname", "anna", "", R"({"Error":{"code":"bad_credentials","message":"неверный логин или пароль"}})"},
      {"Phone", "anna", "anna-pass", R"({"Error":{"code":"bad_credentials","message":"неверный логин или пароль"}})"},
      {"Nickname", "nobody", "x", R"({"Error":{"code":"bad_credentials","message":"неверный логин или пароль"}})"},
      {"Login", "anna", "anna-pass",
       R"({"Error":{"code":"bad_request","message":"поле kind: ожидалось Phone, Email или Nickname"}})"},
  };
  for (const Case& c : cases) {
    auto s = open();
    // Read before req is called, because req puts this id into the request and then moves next_req
    // on.
    std::uint64_t id = next_req;
    auto answer = call(*s, req("Login", std::string(R"({"kind":")") + c.kind + R"(","login":")" + c.login +
                                            R"(","password":")" + c.password + R"(","contour":"tesmira"})"));
    ASSERT_TRUE(answer) << c.login;
    EXPECT_EQ(*answer, R"({"req_id":)" + std::to_string(id) + R"(,"body":)" + c.answer + "}")
        << c.kind << " " << c.login;
    bool ok = std::string_view(c.answer).starts_with(R"({"LoggedIn")");
    // The answer and the messenger's own record must agree: a session counts as logged in exactly
    // when the reply was LoggedIn.
    EXPECT_EQ(messenger->logged_in(s->id()).has_value(), ok) << c.login;
  }
}

TEST_F(MessengerTest, EveryRequestBeforeLoginIsRefused) {
  auto s = open();
  // The request is well formed and its req_id is echoed, so the refusal comes from the missing
  // login alone.
  auto answer = call(*s, R"({"req_id":3,"body":"ListChats"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"req_id":3,"body":{"Error":{"code":"unauthorized","message":"сначала выполните вход"}}})");
}

// ---- answer shapes --------------------------------------------------------------------------

TEST_F(MessengerTest, EveryRequestKindGetsItsAnswerWithTheKeysInOrder) {
  auto anna = logged_in("anna");
  const std::int64_t direct = direct_chat("anna", "boris");
  const std::int64_t hike = chat_titled("Походный клуб");
  const std::int64_t news = chat_titled("Новости клуба");
  const std::int64_t books = chat_titled("Книжный клуб");
  // This copy is taken before the cases run. The requests built from it keep naming the demo's
  // messages, even though later cases add to the chat and delete its first message.
  const auto chat = messenger->chat(direct);
  const std::string d = std::to_string(direct);
  const std::string own_message = std::to_string(chat->messages.front().message_id);
  const std::int64_t boris_tenant = messenger->account("boris")->tenant_id;

  const std::vector<std::string> message_keys = {"message_id", "seq",          "author_id", "author_name",
                                                 "text",       "timestamp_ms", "reply_to",  "reply_preview",
                                                 "reactions",  "attachments"};
  const std::vector<std::string> attachment_keys = {"attachment_id", "media_kind", "mini_ref",   "full_ref",
                                                    "blur_ref",      "blurhash",   "width",      "height",
                                                    "duration_ms",   "waveform",   "size_bytes", "filename"};
  const std::vector<std::string> reaction_keys = {"emoji", "count", "mine"};

  struct Case {
    std::string request;
    std::string kind;
    std::vector<std::string> fields;
  };
  // The cases share one messenger and run from top to bottom, so their order matters. OpenChat
  // comes before SendMessage and so sees the three demo messages, and LeaveGroup gives back what
  // JoinGroup asked for. JoinGroup is also a repeat, as Anna is a member of this chat from the
  // start, and it is still answered with ChatStarted.
  const std::vector<Case> cases = {
      {R"({"req_id":50,"body":"ListChats"})", "Chats", {"chats"}},
      {req("OpenChat", R"({"container_tenant_id":)" + d + R"(,"limit":50})"),
       "ChatOpened",
       {"container_tenant_id", "messages"}},
      {req("SendMessage", R"({"container_tenant_id":)" + d + R"(,"text":"да","reply_to":null})"),
       "MessageAccepted",
       {"container_tenant_id", "message_id", "seq"}},
      {req("MarkRead", R"({"container_tenant_id":)" + d + R"(,"up_to_seq":2})"),
       "ReadMarked",
       {"container_tenant_id", "up_to_seq"}},
      {req("FindUsers", R"({"query":"bor"})"), "Users", {"users"}},
      {req("StartChat", R"({"with_tenant_id":)" + std::to_string(boris_tenant) + "}"),
       "ChatStarted",
       {"container_tenant_id"}},
      {req("CreateGroup", R"({"title":"Новая","kind":"gt"})"), "ChatStarted", {"container_tenant_id"}},
      {req("JoinGroup", R"({"container_tenant_id":)" + std::to_string(books) + "}"),
       "ChatStarted",
       {"container_tenant_id"}},
      {req("LeaveGroup", R"({"container_tenant_id":)" + std::to_string(books) + "}"),
       "GroupLeft",
       {"container_tenant_id"}},
      {req("DeleteMessage", R"({"container_tenant_id":)" + d + R"(,"message_id":)" + own_message + "}"),
       "MessageDeleted",
       {"container_tenant_id", "message_id"}},
      {R"({"req_id":51,"body":"GetProfile"})",
       "Profile",
       {"account_id", "tenant_id", "display_name", "nickname", "bio", "contour"}},
      {req("UpdateProfile", R"({"bio":"новое"})"),
       "Profile",
       {"account_id", "tenant_id", "display_name", "nickname", "bio", "contour"}},
      {req("React", R"({"container_tenant_id":)" + d + R"(,"message_id":)" +
                        std::to_string(chat->messages[1].message_id) + R"(,"emoji":"👍","on":true})"),
       "Reacted",
       {"container_tenant_id", "message_id", "reactions"}},
      {req("ChatInfo", R"({"container_tenant_id":)" + d + "}"),
       "ChatInfo",
       {"container_tenant_id", "title", "type_code", "is_self", "peer", "members"}},
      {req("UploadMedia",
           R"({"container_tenant_id":)" + d + R"(,"media_kind":"document","filename":null,"bytes":[1,2,255]})"),
       "MediaUploaded",
       {"upload_id", "attachment"}},
      {req("DownloadMedia", R"({"container_tenant_id":)" + std::to_string(hike) + R"(,"storage_ref":")" +
                                messenger->chat(hike)->messages.back().attachments[0].full_ref + R"("})"),
       "MediaData",
       {"bytes"}},
      {req("BeginUpload",
           R"({"container_tenant_id":)" + d + R"(,"media_kind":"document","filename":"a.txt","total_len":0})"),
       "UploadBegun",
       {"upload_key", "chunk_bytes"}},
      {req("SendMediaMessage", R"({"container_tenant_id":)" + std::to_string(news) +
                                   R"(,"upload_id":7004,"caption":"","reply_to":null,"blurhash":null})"),
       "MessageAccepted",
       {"container_tenant_id", "message_id", "seq"}},
      {req("SendAlbumMessage",
           R"({"container_tenant_id":)" + std::to_string(hike) +
               R"(,"items":[{"upload_id":7002,"blurhash":"v1:1x1:AAAA"},{"upload_id":7003,"blurhash":null}],"caption":"альбом","reply_to":null})"),
       "MessageAccepted",
       {"container_tenant_id", "message_id", "seq"}},
  };
  for (const Case& c : cases) {
    json b = body(*anna, c.request);
    // The body must hold the expected kind and nothing else. This is an ASSERT because the checks
    // below index into that kind, and on a non-const json a missing key would be created silently
    // instead of failing.
    ASSERT_EQ(keys(b), std::vector<std::string>{c.kind}) << c.request << " -> " << b.dump();
    EXPECT_EQ(keys(b[c.kind]), c.fields) << c.request;
    const json& f = b[c.kind];
    if (c.kind == "Chats") {
      ASSERT_FALSE(f["chats"].empty());
      for (const json& row : f["chats"]) {
        EXPECT_EQ(keys(row), (std::vector<std::string>{"container_tenant_id", "title", "snippet", "unread",
                                                       "timestamp_ms", "muted", "is_self", "type_code"}));
      }
    } else if (c.kind == "ChatOpened") {
      // Exactly the demo's three messages, since this case runs before anything is sent. The
      // second one is used for the attachment and reaction shapes because it carries both.
      ASSERT_EQ(f["messages"].size(), 3u);
      for (const json& m : f["messages"]) EXPECT_EQ(keys(m), message_keys);
      EXPECT_EQ(keys(f["messages"][1]["attachments"][0]), attachment_keys);
      EXPECT_EQ(keys(f["messages"][1]["reactions"][0]), reaction_keys);
    } else if (c.kind == "Users") {
      ASSERT_EQ(f["users"].size(), 1u);
      EXPECT_EQ(keys(f["users"][0]), (std::vector<std::string>{"tenant_id", "account_id", "display_name", "nickname"}));
    } else if (c.kind == "Reacted") {
      ASSERT_FALSE(f["reactions"].empty());
      EXPECT_EQ(keys(f["reactions"][0]), reaction_keys);
    } else if (c.kind == "ChatInfo") {
      EXPECT_EQ(keys(f["peer"]),
                (std::vector<std::string>{"tenant_id", "account_id", "display_name", "nickname", "bio"}));
      ASSERT_EQ(f["members"].size(), 2u);
      EXPECT_EQ(keys(f["members"][0]),
                (std::vector<std::string>{"tenant_id", "account_id", "display_name", "nickname", "role", "is_owner"}));
    } else if (c.kind == "MediaUploaded") {
      EXPECT_EQ(keys(f["attachment"]), attachment_keys);
      // The request uploaded the three bytes 1, 2 and 255.
      EXPECT_EQ(f["attachment"]["size_bytes"], 3);
    } else if (c.kind == "MediaData") {
      ASSERT_TRUE(f["bytes"].is_array());
      EXPECT_EQ(f["bytes"][0], 0x89);  // a PNG
    }
  }
  // A typing notice is answered by nothing but its pushes.
  EXPECT_FALSE(call(*anna, req("Typing", R"({"container_tenant_id":)" + d + R"(,"typing":true})")));
}

TEST_F(MessengerTest, AnswersAreCompactAndEscapedTheWayTheClientWrites) {
  auto anna = logged_in("anna");
  const std::string d = std::to_string(direct_chat("anna", "boris"));
  // In the raw literal the backslashes reach the messenger as JSON escapes, so the stored text
  // contains a real quote, backslash, newline, tab and control character. The answer must escape
  // these again and leave the slash, the Cyrillic letter and the emoji as they are.
  json sent = body(*anna, req("SendMessage", R"({"container_tenant_id":)" + d +
                                                 R"(,"text":"a\"b\\c\n\t\u001f/Ж😀","reply_to":null})"));
  ASSERT_TRUE(sent.contains("MessageAccepted"));
  // A limit of 1 returns the newest message, which is the one just sent, so its text can be
  // searched for without picking a message.
  auto text = call(*anna, R"({"req_id":99,"body":{"OpenChat":{"container_tenant_id":)" + d + R"(,"limit":1}}})");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("text":"a\"b\\c\n\t\u001f/Ж😀")"), std::string::npos) << *text;
  EXPECT_EQ(json::parse(*text).dump(), *text);  // compact, and escaped the one canonical way
  EXPECT_TRUE(text->starts_with(R"({"req_id":99,"body":{"ChatOpened":{"container_tenant_id":)" + d +
                                R"(,"messages":[{"message_id":)"))
      << *text;
  EXPECT_NE(text->find(R"("reply_to":null,"reply_preview":null,"reactions":[],"attachments":[]})"), std::string::npos);
}

// ---- chat behaviour ---------------------------------------------------------------------------

TEST_F(MessengerTest, RepliesCarryAPreviewAndReactionsCountPerViewer) {
  auto anna = logged_in("anna");
  auto boris = logged_in("boris");
  const std::string d = std::to_string(direct_chat("anna", "boris"));
  json first = body(
      *anna,
      req("SendMessage",
          R"({"container_tenant_id":)" + d +
              R"(,"text":"Очень длинное сообщение, которое в предпросмотре ответа должно быть сокращено до восьмидесяти символов","reply_to":null})"));
  const std::int64_t first_id = first["MessageAccepted"]["message_id"];
  json reply = body(*boris, req("SendMessage", R"({"container_tenant_id":)" + d + R"(,"text":"ответ","reply_to":)" +
                                                   std::to_string(first_id) + "}"));
  ASSERT_TRUE(reply.contains("MessageAccepted")) << reply.dump();
  json opened = body(*anna, req("OpenChat", R"({"container_tenant_id":)" + d + R"(,"limit":1})"));
  const json& m = opened["ChatOpened"]["messages"][0];
  EXPECT_EQ(m["reply_to"], first_id);
  // The preview keeps 80 characters and then adds the ellipsis. It counts characters and not
  // bytes: the text is mostly Cyrillic at two bytes a letter, so 80 bytes would have stopped much
  // earlier.
  EXPECT_EQ(m["reply_preview"], "Очень длинное сообщение, которое в предпросмотре ответа должно быть сокращено до…");
  // A message names its author by tenant id, while read marks and typing notices name the actor by
  // account id.
  EXPECT_EQ(m["author_id"], messenger->account("boris")->tenant_id);

  const std::string target = std::to_string(first_id);
  struct Step {
    FakeSession* who;
    const char* emoji;
    bool on;
    const char* expected_for_actor;
  };
  // The steps build on one another. Emoji stay in the order they were first used, mine is worked
  // out for the session that asks, and an emoji whose last reaction is taken back leaves the list.
  // When Anna removes a 😂 she never gave, the count stays 1, because only one's own reaction can
  // be taken back.
  const Step steps[] = {
      {anna.get(), "👍", true, R"([{"emoji":"👍","count":1,"mine":true}])"},
      {boris.get(), "👍", true, R"([{"emoji":"👍","count":2,"mine":true}])"},
      {boris.get(), "👍", true, R"([{"emoji":"👍","count":2,"mine":true}])"},  // twice counts once
      {boris.get(), "😂", true, R"([{"emoji":"👍","count":2,"mine":true},{"emoji":"😂","count":1,"mine":true}])"},
      {anna.get(), "👍", false, R"([{"emoji":"👍","count":1,"mine":false},{"emoji":"😂","count":1,"mine":false}])"},
      {anna.get(), "😂", false, R"([{"emoji":"👍","count":1,"mine":false},{"emoji":"😂","count":1,"mine":false}])"},
      {boris.get(), "😂", false, R"([{"emoji":"👍","count":1,"mine":true}])"},
  };
  for (const Step& s : steps) {
    json r = body(*s.who, req("React", R"({"container_tenant_id":)" + d + R"(,"message_id":)" + target +
                                           R"(,"emoji":")" + s.emoji + R"(","on":)" + (s.on ? "true" : "false") + "}"));
    EXPECT_EQ(r["Reacted"]["reactions"].dump(), s.expected_for_actor) << s.emoji << s.on;
  }
}

TEST_F(MessengerTest, RefusalsForOtherPeoplesChatsMessagesAndChannels) {
  auto anna = logged_in("anna");
  auto vera = logged_in("vera");
  const std::string d = std::to_string(direct_chat("anna", "boris"));
  const std::string news = std::to_string(chat_titled("Новости клуба"));
  const auto direct = messenger->chat(direct_chat("anna", "boris"));
  // The second demo message is one Anna did not write, so her attempt to delete it must end in
  // forbidden, while an id that does not exist ends in not_found.
  const std::string boris_message = std::to_string(direct->messages[1].message_id);
  struct Case {
    FakeSession* who;
    std::string request;
    std::string code;
  };
  // The cases separate three kinds of refusal: forbidden for a chat or message that exists but is
  // not the caller's to use, not_found for an id that leads nowhere, and bad_request for a field
  // of the wrong type or range. A limit of 4294967296 is one more than 32 bits hold, and 5005.0 is
  // refused because it is written as a fraction. The largest 64-bit total_len is readable as a
  // number, so it gets too_large.
  const std::vector<Case> cases = {
      {vera.get(), req("OpenChat", R"({"container_tenant_id":)" + d + R"(,"limit":5})"), "forbidden"},
      {vera.get(), req("SendMessage", R"({"container_tenant_id":)" + d + R"(,"text":"x","reply_to":null})"),
       "forbidden"},
      {vera.get(), req("ChatInfo", R"({"container_tenant_id":)" + d + "}"), "forbidden"},
      {vera.get(), req("JoinGroup", R"({"container_tenant_id":)" + d + "}"), "forbidden"},
      {anna.get(), req("OpenChat", R"({"container_tenant_id":999999,"limit":5})"), "not_found"},
      {anna.get(), req("DeleteMessage", R"({"container_tenant_id":)" + d + R"(,"message_id":)" + boris_message + "}"),
       "forbidden"},
      {anna.get(), req("DeleteMessage", R"({"container_tenant_id":)" + d + R"(,"message_id":424242})"), "not_found"},
      {anna.get(), req("LeaveGroup", R"({"container_tenant_id":)" + d + "}"), "forbidden"},
      {vera.get(), req("SendMessage", R"({"container_tenant_id":)" + news + R"(,"text":"x","reply_to":null})"),
       "forbidden"},
      {anna.get(), req("SendMessage", R"({"container_tenant_id":)" + d + R"(,"text":"x","reply_to":424242})"),
       "not_found"},
      {anna.get(),
       req("SendMediaMessage",
           R"({"container_tenant_id":)" + d + R"(,"upload_id":7004,"caption":"","reply_to":null,"blurhash":null})"),
       "not_found"},  // that upload belongs to another chat
      {anna.get(), req("CreateGroup", R"({"title":"x","kind":"q"})"), "bad_request"},
      {anna.get(), req("StartChat", R"({"with_tenant_id":-5})"), "not_found"},
      {anna.get(), req("DownloadMedia", R"({"container_tenant_id":)" + d + R"(,"storage_ref":"media/1/2/full"})"),
       "not_found"},
      {anna.get(), req("OpenChat", R"({"container_tenant_id":"5005","limit":5})"), "bad_request"},
      {anna.get(), req("OpenChat", R"({"container_tenant_id":5005,"limit":-1})"), "bad_request"},
      {anna.get(), req("OpenChat", R"({"container_tenant_id":5005,"limit":4294967296})"), "bad_request"},
      {anna.get(), req("OpenChat", R"({"container_tenant_id":5005.0,"limit":1})"), "bad_request"},
      {anna.get(), req("React", R"({"container_tenant_id":5005,"message_id":1,"emoji":"x","on":1})"), "bad_request"},
      {anna.get(),
       req("UploadMedia", R"({"container_tenant_id":)" + d + R"(,"media_kind":"x","filename":null,"bytes":[256]})"),
       "bad_request"},
      {anna.get(),
       req("BeginUpload", R"({"container_tenant_id":)" + d +
                              R"(,"media_kind":"document","filename":null,"total_len":18446744073709551615})"),
       "too_large"},
      {vera.get(),
       req("BeginUpload",
           R"({"container_tenant_id":)" + d + R"(,"media_kind":"document","filename":null,"total_len":1})"),
       "forbidden"},
      {anna.get(), req("Frobnicate", "{}"), "bad_request"},
      {anna.get(), R"({"req_id":77,"body":{"ListChats":{}}})", "bad_request"},
      {anna.get(), R"({"req_id":78,"body":"OpenChat"})", "bad_request"},
      {anna.get(), R"({"req_id":79,"body":{"ListChats":1,"GetProfile":2}})", "bad_request"},
  };
  for (const Case& c : cases) {
    json b = body(*c.who, c.request);
    // Stops at the first answer that is not an error, because reading its code below would
    // otherwise compare against null and hide the real answer.
    ASSERT_TRUE(b.contains("Error")) << c.request << " -> " << b.dump();
    EXPECT_EQ(b["Error"]["code"], c.code) << c.request;
    EXPECT_EQ(keys(b["Error"]), (std::vector<std::string>{"code", "message"}));
  }
  EXPECT_EQ(messenger->chat(direct_chat("anna", "boris"))->messages.size(), 3u);  // nothing was written
}

TEST_F(MessengerTest, GroupsDirectChatsProfilesAndReadMarks) {
  auto anna = logged_in("anna");
  auto gleb = logged_in("gleb");
  // Gleb creates a channel; Anna joins it as a subscriber and leaves it again.
  json created = body(*gleb, req("CreateGroup", R"({"title":"Глеб пишет","kind":"c"})"));
  const std::int64_t channel = created["ChatStarted"]["container_tenant_id"];
  json joined = body(*anna, req("JoinGroup", R"({"container_tenant_id":)" + std::to_string(channel) + "}"));
  EXPECT_EQ(joined["ChatStarted"]["container_tenant_id"], channel);
  json info = body(*anna, req("ChatInfo", R"({"container_tenant_id":)" + std::to_string(channel) + "}"));
  EXPECT_EQ(info["ChatInfo"]["type_code"], "c");
  EXPECT_EQ(info["ChatInfo"]["peer"], nullptr);
  EXPECT_EQ(
      info["ChatInfo"]["members"].dump(),
      R"([{"tenant_id":1104,"account_id":104,"display_name":"Глеб Орлов","nickname":"gleb","role":"owner","is_owner":true},)"
      R"({"tenant_id":1101,"account_id":101,"display_name":"Анна Смирнова","nickname":"anna","role":"subscriber","is_owner":false}])");
  json left = body(*anna, req("LeaveGroup", R"({"container_tenant_id":)" + std::to_string(channel) + "}"));
  EXPECT_EQ(left["GroupLeft"]["container_tenant_id"], channel);
  // Only the owner is left, so leaving removed Anna from the member list and did not just hide the
  // chat from her.
  EXPECT_EQ(messenger->chat(channel)->members.size(), 1u);

  // A direct chat is started once; asking again gives the same chat.
  const std::string gleb_tenant = "1104";
  json first = body(*anna, req("StartChat", R"({"with_tenant_id":)" + gleb_tenant + "}"));
  // Asked from the other side, with Anna's tenant id sent by Gleb. The pair must be recognised in
  // either order, or two direct chats would exist for the same two people.
  json again = body(*gleb, req("StartChat", R"({"with_tenant_id":1101})"));
  EXPECT_EQ(first["ChatStarted"]["container_tenant_id"], again["ChatStarted"]["container_tenant_id"]);
  json dm = body(
      *anna, req("ChatInfo", R"({"container_tenant_id":)" + first["ChatStarted"]["container_tenant_id"].dump() + "}"));
  // The title of a direct chat is the other person's name as the caller sees it, and peer
  // describes that person too. In the channel above, peer was null.
  EXPECT_EQ(dm["ChatInfo"]["title"], "Глеб Орлов");
  EXPECT_EQ(dm["ChatInfo"]["peer"].dump(),
            R"({"tenant_id":1104,"account_id":104,"display_name":"Глеб Орлов","nickname":"gleb","bio":null})");

  // Profile text: set, read back, cleared.
  EXPECT_EQ(body(*gleb, req("UpdateProfile", R"({"bio":"Читаю всё подряд"})"))["Profile"]["bio"], "Читаю всё подряд");
  EXPECT_EQ(
      body(*gleb, R"({"req_id":500,"body":"GetProfile"})")["Profile"].dump(),
      R"({"account_id":104,"tenant_id":1104,"display_name":"Глеб Орлов","nickname":"gleb","bio":"Читаю всё подряд","contour":"tesmira"})");
  // An empty bio clears the field, and it reads back as null, the same as for an account that
  // never set one.
  EXPECT_EQ(body(*gleb, req("UpdateProfile", R"({"bio":""})"))["Profile"]["bio"], nullptr);

  // Unread counts follow the read mark, which never moves back.
  const std::int64_t books = chat_titled("Книжный клуб");
  // Asks for the chat list anew each time, so it sees the current read mark. A result of -1 means
  // the chat is not listed at all, which differs from having no unread messages.
  auto unread = [&] {
    json chats = body(*anna, R"({"req_id":501,"body":"ListChats"})")["Chats"]["chats"];
    for (const json& row : chats) {
      if (row["container_tenant_id"] == books) return row["unread"].get<std::int64_t>();
    }
    return std::int64_t{-1};
  };
  EXPECT_EQ(unread(), 2);
  // Two messages are unread at first. Marking up to seq 1 leaves one, and the later request to
  // mark up to seq 0 must leave the count at one instead of raising it to two again.
  EXPECT_EQ(
      body(*anna, req("MarkRead", R"({"container_tenant_id":)" + std::to_string(books) + R"(,"up_to_seq":1})")).dump(),
      R"({"ReadMarked":{"container_tenant_id":)" + std::to_string(books) + R"(,"up_to_seq":1}})");
  EXPECT_EQ(unread(), 1);
  body(*anna, req("MarkRead", R"({"container_tenant_id":)" + std::to_string(books) + R"(,"up_to_seq":0})"));
  EXPECT_EQ(unread(), 1);

  // Search: by name, nickname, phone; never oneself; nothing for an empty query.
  struct Search {
    const char* query;
    std::vector<std::string> nicknames;
  };
  // The phone prefix fits all four demo accounts, but Anna is the one searching, so three come
  // back. Searching for her own nickname finds nobody for the same reason, and the @ and the
  // letter case of a query are ignored.
  const Search searches[] = {{"бор", {"boris"}}, {"@VER", {"vera"}}, {"+7999000000", {"boris", "vera", "gleb"}},
                             {"anna", {}},       {"", {}},           {"zzz", {}}};
  for (const Search& s : searches) {
    json users = body(*anna, req("FindUsers", std::string(R"({"query":")") + s.query + R"("})"))["Users"]["users"];
    std::vector<std::string> got;
    for (const json& u : users) got.push_back(u["nickname"]);
    EXPECT_EQ(got, s.nicknames) << s.query;
  }
}

// ---- pushes -----------------------------------------------------------------------------------

TEST_F(MessengerTest, PushesReachEverySessionOfTheChatsMembersAndNoOneElse) {
  auto anna = logged_in("anna");
  // A second session of the same account: pushes go to sessions and not to accounts, so both of
  // Anna's sessions must get a copy of their own.
  auto anna_too = logged_in("anna");
  auto boris = logged_in("boris");
  auto vera = logged_in("vera");
  auto stranger = open();  // not logged in
  const std::int64_t direct = direct_chat("anna", "boris");
  const std::string d = std::to_string(direct);

  auto sent =
      body(*anna, req("SendMessage", R"({"container_tenant_id":)" + d + R"(,"text":"привет","reply_to":null})"));
  const std::int64_t id = sent["MessageAccepted"]["message_id"];
  const std::int64_t seq = sent["MessageAccepted"]["seq"];
  // Written out as full text, so that the order of the keys and the null fields are checked too.
  // Unlike a message in ChatOpened, the push has no reactions, since a new message cannot have any
  // yet.
  const std::string appended = R"({"MessageAppended":{"container_tenant_id":)" + d + R"(,"message_id":)" +
                               std::to_string(id) + R"(,"seq":)" + std::to_string(seq) +
                               R"(,"author_id":1101,"author_name":"Анна Смирнова","text":"привет","timestamp_ms":)" +
                               std::to_string(kNow) + R"(,"reply_to":null,"reply_preview":null,"attachments":[]}})";
  for (FakeSession* s : {anna.get(), anna_too.get(), boris.get()}) {
    // The sender's own session gets the push as well. Taking it here also empties the list, so the
    // cases below start without old pushes.
    EXPECT_EQ(s->take_text(0x12), std::vector<std::string>{appended}) << s->id();
  }
  EXPECT_TRUE(vera->take(0x12).empty());
  EXPECT_TRUE(stranger->take(0x12).empty());

  struct Case {
    FakeSession* actor;
    std::string request;
    std::string push_for_boris;
    std::string push_for_anna;  // differs only where `mine` does
  };
  // A beginning without its closing brace, shared by requests and pushes: React adds its fields
  // and closes it, while DeleteMessage closes it at once.
  const std::string ids = R"({"container_tenant_id":)" + d + R"(,"message_id":)" + std::to_string(id);
  // An empty push_for_anna means that she gets the same text as Boris. The delete must come last,
  // because the reaction before it needs the message to exist. The typing notices have pushes but
  // no answer, which is why the loop uses call without looking at its result.
  const std::vector<Case> cases = {
      {boris.get(), req("MarkRead", R"({"container_tenant_id":)" + d + R"(,"up_to_seq":)" + std::to_string(seq) + "}"),
       R"({"ReadStateChanged":{"container_tenant_id":)" + d + R"(,"by_account_id":102,"up_to_seq":)" +
           std::to_string(seq) + "}}",
       ""},
      {boris.get(), req("Typing", R"({"container_tenant_id":)" + d + R"(,"typing":true})"),
       R"({"Typing":{"container_tenant_id":)" + d + R"(,"by_account_id":102,"by_name":"Борис Петров","typing":true}})",
       ""},
      {boris.get(), req("Typing", R"({"container_tenant_id":)" + d + R"(,"typing":false})"),
       R"({"Typing":{"container_tenant_id":)" + d + R"(,"by_account_id":102,"by_name":"Борис Петров","typing":false}})",
       ""},
      {boris.get(), req("React", ids + R"(,"emoji":"🎉","on":true})"),
       R"({"ReactionChanged":)" + ids + R"(,"reactions":[{"emoji":"🎉","count":1,"mine":true}]}})",
       R"({"ReactionChanged":)" + ids + R"(,"reactions":[{"emoji":"🎉","count":1,"mine":false}]}})"},
      {anna.get(), req("DeleteMessage", ids + "}"), R"({"MessageRemoved":)" + ids + "}}", ""},
  };
  for (const Case& c : cases) {
    call(*c.actor, c.request);
    const std::string for_anna = c.push_for_anna.empty() ? c.push_for_boris : c.push_for_anna;
    EXPECT_EQ(boris->take_text(0x12), std::vector<std::string>{c.push_for_boris}) << c.request;
    // The vector must hold exactly one push, so both a missing push and a doubled one fail here.
    EXPECT_EQ(anna->take_text(0x12), std::vector<std::string>{for_anna}) << c.request;
    EXPECT_EQ(anna_too->take_text(0x12), std::vector<std::string>{for_anna}) << c.request;
    EXPECT_TRUE(vera->take(0x12).empty()) << c.request;
    EXPECT_TRUE(stranger->take(0x12).empty()) << c.request;
  }
  // A refused request pushes nothing.
  call(*vera, req("Typing", R"({"container_tenant_id":)" + d + R"(,"typing":true})"));
  EXPECT_TRUE(anna->take(0x12).empty());
  EXPECT_TRUE(boris->take(0x12).empty());
  // A session that ended is forgotten.
  messenger->on_ended(*boris);
  EXPECT_FALSE(messenger->logged_in(boris->id()));
}

// ---- chunked uploads --------------------------------------------------------------------------

class UploadTest : public MessengerTest {
 protected:
  // Chunks of 4 bytes let small arrays cover whole chunks, partial ones and exact multiples. The
  // real chunk size would need large files for the same cases.
  UploadTest() : MessengerTest(config_with_chunk(4)) {}
  static MessengerConfig config_with_chunk(std::uint32_t n) {
    MessengerConfig c;
    c.chunk_bytes = n;
    return c;
  }

  // The key in both its forms: the number for looking up the upload in the messenger, and the text
  // because range requests carry the key as decimal digits.
  struct Begun {
    std::int64_t key;
    std::string key_text;
  };
  Begun begin(FakeSession& s, std::int64_t chat, std::uint64_t total, const char* kind = "document") {
    json b =
        body(s, req("BeginUpload", R"({"container_tenant_id":)" + std::to_string(chat) + R"(,"media_kind":")" + kind +
                                       R"(","filename":"f.bin","total_len":)" + std::to_string(total) + "}"));
    // The client must cut its file into the size the peer offers here, and the helpers below rely
    // on it being 4.
    EXPECT_EQ(b["UploadBegun"]["chunk_bytes"], 4);
    std::int64_t key = b["UploadBegun"]["upload_key"];
    return {key, std::to_string(key)};
  }

  // Sends one chunk as the client builds it and returns the status of the reply (-1: none).
  int chunk(FakeSession& s, std::uint8_t op, std::string_view key, std::uint64_t offset, const Bytes& data,
            const Bytes& file) {
    // A new transfer number goes out with every chunk, and exchange expects to find the same
    // number in the reply. Both checksums are worked out from what is passed in, so a chunk sent
    // this way is honest unless data does not come from file at that offset.
    Bytes payload = range_request(op, ++transfer, key, offset, static_cast<std::uint32_t>(data.size()),
                                  tc::hash256(data), file.size(), tc::hash256(file), data);
    return exchange(s, payload);
  }

  // Sends a finished payload and reads its reply. The payload must carry the current value of
  // transfer, so a caller that builds one itself has to raise the counter in step with it. The
  // reply is kept in last for tests that look at more than the status.
  int exchange(FakeSession& s, const Bytes& payload) {
    frame(s, 0x40, payload);
    auto replies = s.take(0x41);
    // No reply is reported as -1, which is how the silence and close faults become visible to a
    // caller.
    if (replies.empty()) return -1;
    EXPECT_EQ(replies.size(), 1u);
    RangeAnswer r = read_range_reply(replies[0]);
    EXPECT_EQ(r.transfer, transfer);
    last = r;
    return r.status;
  }

  // The whole file the client's way: chunks of 4, the last one (op 3) the first reaching the end.
  std::vector<int> upload_all(FakeSession& s, std::string_view key, const Bytes& file) {
    // Cuts the file at offsets 0, 4, 8 and so on, and stops after the last chunk or the first
    // status other than 0. With 9 bytes it sends op 2 at 0 and 4, then op 3 with one byte at 8. An
    // empty file is a single op 3 without data.
    std::vector<int> statuses;
    std::uint64_t offset = 0;
    for (;;) {
      std::uint64_t end = std::min<std::uint64_t>(file.size(), offset + 4);
      Bytes data(file.begin() + static_cast<std::ptrdiff_t>(offset), file.begin() + static_cast<std::ptrdiff_t>(end));
      // Uses >= so that a file of exactly 8 bytes ends with op 3 at offset 4. With > an extra
      // empty chunk would follow it.
      bool last_chunk = offset + 4 >= file.size();
      statuses.push_back(chunk(s, last_chunk ? 3 : 2, key, offset, data, file));
      if (last_chunk || statuses.back() != 0) return statuses;
      offset = end;
    }
  }

  std::uint64_t transfer = 0;
  RangeAnswer last;
};

TEST_F(UploadTest, FilesOfEverySizeArriveWholeAndDownloadTheSame) {
  auto anna = logged_in("anna");
  const std::int64_t chat = direct_chat("anna", "boris");
  // The sizes lie on and around multiples of the chunk size, where an error of one byte in finding
  // the last chunk would show, and include the empty file.
  for (std::size_t size : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 33u}) {
    Bytes file(size);
    // The pattern depends on the position and on the size, so swapped chunks or bytes left over
    // from the upload before would not compare equal.
    for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(i * 37 + size);
    Begun u = begin(*anna, chat, size);
    std::vector<int> statuses = upload_all(*anna, u.key_text, file);
    // One status of 0 for each chunk, with the size divided by 4 and rounded up: 5 gives 2, 9
    // gives 3 and 33 gives 9. Up to 4 bytes there is one chunk, also for the empty file, where
    // rounding up would give 0.
    EXPECT_EQ(statuses, std::vector<int>(size <= 4 ? 1 : (size + 3) / 4, 0)) << size;
    // In the reply to the last chunk both extra values equal the size of the file.
    EXPECT_EQ(last.extra_1, size);
    EXPECT_EQ(last.extra_2, size);
    auto stored = messenger->upload(u.key);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->complete) << size;
    EXPECT_EQ(stored->bytes, file) << size;
    EXPECT_EQ(tc::hash256(stored->bytes), tc::hash256(file));
    // The reference is built by hand from the chat id and the upload key, which ties the test to
    // its form: media/chat/key/full. The file can be downloaded before it is sent in a message.
    json data = body(
        *anna, req("DownloadMedia", R"({"container_tenant_id":)" + std::to_string(chat) + R"(,"storage_ref":"media/)" +
                                        std::to_string(chat) + "/" + u.key_text + R"(/full"})"));
    ASSERT_TRUE(data.contains("MediaData")) << data.dump();
    EXPECT_EQ(data["MediaData"]["bytes"].get<Bytes>(), file) << size;
  }
}

// What the page uploads for a picture: "KMG1", the two lengths (u32 little-endian), the full
// image, the mini image. The peer keeps both and answers each under its own reference.
TEST_F(UploadTest, AnImagePairIsServedAsItsFullAndMiniImages) {
  auto anna = logged_in("anna");
  const std::int64_t chat = direct_chat("anna", "boris");
  const std::string c = std::to_string(chat);
  // Appends to the given buffer, lowest byte first, with n chosen per field: 4 for lengths, 2 and
  // 3 for the dimensions below.
  auto le = [](Bytes& out, std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  // The first chunk of a WebP file of each kind, as canvases write them, with its canvas size.
  auto webp = [&](const char* fourcc, Bytes chunk) {
    Bytes out = {'R', 'I', 'F', 'F'};
    // A RIFF size counts everything after itself: the WEBP tag, the chunk's tag and the chunk's
    // length field make 12 bytes, and then comes the chunk. The 10-byte lossy chunk gives 22.
    le(out, static_cast<std::uint32_t>(12 + chunk.size()), 4);
    for (const char* t : {"WEBP", fourcc}) out.insert(out.end(), t, t + 4);
    le(out, static_cast<std::uint32_t>(chunk.size()), 4);
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
  };
  Bytes lossy = {0x50, 0x2a, 0x00, 0x9d, 0x01, 0x2a};
  // This form holds width and height as they are, 2 bytes each. The two forms below hold each
  // dimension less one.
  le(lossy, 2560, 2);
  le(lossy, 1920, 2);
  Bytes lossless = {0x2f};
  // Width less one in the low 14 bits and height less one in the next 14, so 639 and 479 stand for
  // 640 by 480.
  le(lossless, (639u) | (479u << 14), 4);
  Bytes extended = {0x10, 0, 0, 0};
  // Three bytes for each dimension less one: 4095 is read as 4096 and 0 as 1. A reader that
  // forgets to add the one would report a height of 0.
  le(extended, 4095, 3);
  le(extended, 0, 3);
  // The mini image is a real PNG of a size no full image here has, so its dimensions cannot be
  // mistaken for those of the full one.
  const Bytes mini = make_png(
      4, 3, [](std::uint32_t x, std::uint32_t, std::uint8_t rgb[3]) { rgb[0] = static_cast<std::uint8_t>(x * 60); });
  struct Case {
    Bytes full;
    std::int64_t width, height;
  };
  const std::vector<Case> cases = {
      {webp("VP8 ", lossy), 2560, 1920},
      {webp("VP8L", lossless), 640, 480},
      {webp("VP8X", extended), 4096, 1},
      {make_png(7, 5, [](std::uint32_t, std::uint32_t, std::uint8_t rgb[3]) { rgb[1] = 200; }), 7, 5},
  };
  for (const Case& k : cases) {
    Bytes pair = {'K', 'M', 'G', '1'};
    // The two lengths come before either image, full first and then mini, which is the order in
    // which the images follow.
    le(pair, static_cast<std::uint32_t>(k.full.size()), 4);
    le(pair, static_cast<std::uint32_t>(mini.size()), 4);
    pair.insert(pair.end(), k.full.begin(), k.full.end());
    pair.insert(pair.end(), mini.begin(), mini.end());
    Begun u = begin(*anna, chat, pair.size(), "image");
    ASSERT_EQ(upload_all(*anna, u.key_text, pair).back(), 0);
    json sent = body(*anna, req("SendMediaMessage", R"({"container_tenant_id":)" + c + R"(,"upload_id":)" + u.key_text +
                                                        R"(,"caption":"","reply_to":null,"blurhash":"v1:1x1:AAAA"})"));
    ASSERT_TRUE(sent.contains("MessageAccepted")) << sent.dump();
    // The message just sent is the last in the chat, and its attachment shows what the peer worked
    // out from the uploaded bytes. The request gave no dimensions, so width and height can only
    // come from the full image.
    const StoredAttachment a = messenger->chat(chat)->messages.back().attachments.at(0);
    const std::string base = "media/" + c + "/" + u.key_text + "/";
    EXPECT_EQ(a.full_ref, base + "full");
    EXPECT_EQ(a.mini_ref, base + "mini");
    EXPECT_EQ(a.width, k.width);
    EXPECT_EQ(a.height, k.height);
    for (auto [part, want] : {std::pair{"full", &k.full}, std::pair{"mini", &mini}}) {
      json data = body(*anna, req("DownloadMedia",
                                  R"({"container_tenant_id":)" + c + R"(,"storage_ref":")" + base + part + R"("})"));
      ASSERT_TRUE(data.contains("MediaData")) << part << data.dump();
      // Each part must come back without the 12-byte header and without bytes of the other image.
      EXPECT_EQ(data["MediaData"]["bytes"].get<Bytes>(), *want) << part;
    }
  }

  // A body that only looks like a container (a length one byte off) is a plain file: no mini image.
  Bytes broken = {'K', 'M', 'G', '1', 2, 0, 0, 0, 1, 0, 0, 0, 9, 9};
  Begun u = begin(*anna, chat, broken.size(), "image");
  ASSERT_EQ(upload_all(*anna, u.key_text, broken).back(), 0);
  json sent = body(*anna, req("SendMediaMessage", R"({"container_tenant_id":)" + c + R"(,"upload_id":)" + u.key_text +
                                                      R"(,"caption":"","reply_to":null,"blurhash":null})"));
  ASSERT_TRUE(sent.contains("MessageAccepted")) << sent.dump();
  const StoredAttachment a = messenger->chat(chat)->messages.back().attachments.at(0);
  // The header promises 2 + 1 bytes after its own 12, so 15 in all, but the body has 14. It is
  // therefore stored as an ordinary file, and width is missing too, as its bytes are no image with
  // a known size.
  EXPECT_EQ(a.mini_ref, std::nullopt);
  EXPECT_EQ(a.width, std::nullopt);
  // An unfinished request: the lines below add the part's name and close both the string and the
  // object. The whole body, header included, is served as full, and mini does not exist.
  const std::string base = R"({"container_tenant_id":)" + c + R"(,"storage_ref":"media/)" + c + "/" + u.key_text;
  EXPECT_EQ(body(*anna, req("DownloadMedia", base + R"(/full"})"))["MediaData"]["bytes"].get<Bytes>(), broken);
  EXPECT_EQ(body(*anna, req("DownloadMedia", base + R"(/mini"})"))["Error"]["code"], "not_found");
}

TEST_F(UploadTest, EachBrokenChunkGetsItsStatusAndChangesNothing) {
  auto anna = logged_in("anna");
  auto boris = logged_in("boris");
  const std::int64_t chat = direct_chat("anna", "boris");
  const Bytes file = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // chunks 0-3, 4-7, then the last 8
  // The three pieces of the file in the order they must arrive. The cases begin after the first
  // piece was accepted, so the peer then expects 4 bytes at offset 4.
  const Bytes first(file.begin(), file.begin() + 4), second(file.begin() + 4, file.begin() + 8), tail = {9};
  const Bytes zero(32, 0);

  struct Case {
    const char* what;
    // A function and not ready bytes, because the upload key is only known once the loop has begun
    // a new upload for the case.
    std::function<Bytes(const std::string& key)> request;
    FakeSession* sender;
    int status;
  };
  // Copies its arguments but reads transfer through this, at the moment the request is built. The
  // loop raises the counter right afterwards, so transfer + 1 is the number exchange will look
  // for.
  auto chunk_at = [&](std::uint8_t op, std::uint64_t offset, const Bytes& data, const Bytes& sum) {
    return [=, this](const std::string& key) {
      return range_request(op, transfer + 1, key, offset, static_cast<std::uint32_t>(data.size()), sum, file.size(),
                           tc::hash256(file), data);
    };
  };
  // The statuses seen here are 1 for an upload that cannot be found, 2 for one that belongs to
  // somebody else, 3 for a range or layout that does not fit and 4 for a wrong checksum. Apart
  // from the flaw a case is named after, its request is meant to be acceptable, so that the status
  // can only come from that flaw.
  const std::vector<Case> cases = {
      {"a checksum of other bytes", chunk_at(2, 4, second, tc::hash256(first)), anna.get(), 4},
      {"a checksum of zeros", chunk_at(2, 4, second, zero), anna.get(), 4},
      {"an offset behind what arrived", chunk_at(2, 0, first, tc::hash256(first)), anna.get(), 3},
      {"an offset ahead of what arrived", chunk_at(2, 8, tail, tc::hash256(tail)), anna.get(), 3},
      {"a chunk shorter than offered", chunk_at(2, 4, Bytes{5, 6}, tc::hash256(Bytes{5, 6})), anna.get(), 3},
      {"an ordinary chunk that reaches the end",
       [&](const std::string& key) {
         // These 5 bytes, 4 to 8, have a right checksum and offset, but they reach the end of the
         // file with op 2. The end may only be reached by op 3, which carries the checksum of the
         // whole file.
         Bytes rest(file.begin() + 4, file.end());
         return range_request(2, transfer + 1, key, 4, 5, tc::hash256(rest), 0, {}, rest);
       },
       anna.get(), 3},
      {"a length field that disagrees with the data",
       [&](const std::string& key) {
         Bytes p = range_request(2, transfer + 1, key, 4, 4, tc::hash256(second), 0, {}, second);
         // Leaves 3 bytes of data under a length field that says 4.
         p.pop_back();
         return p;
       },
       anna.get(), 3},
      {"an unknown op",
       [&](const std::string& key) {
         Bytes p = range_request(2, transfer + 1, key, 4, 4, tc::hash256(second), 0, {}, second);
         p[0] = 7;
         return p;
       },
       anna.get(), 3},
      {"a key that names no upload",
       [&](const std::string&) {
         return range_request(2, transfer + 1, "999", 4, 4, tc::hash256(second), 0, {}, second);
       },
       anna.get(), 1},
      {"a key with a leading zero",
       [&](const std::string& key) {
         // The key is compared as text in its one proper form: 0 followed by the digits is the
         // same number but finds no upload.
         return range_request(2, transfer + 1, "0" + key, 4, 4, tc::hash256(second), 0, {}, second);
       },
       anna.get(), 1},
      {"another account's upload", chunk_at(2, 4, second, tc::hash256(second)), boris.get(), 2},
      {"a header cut inside the length",
       [&](const std::string& key) {
         Bytes p = range_request(2, transfer + 1, key, 4, 4, tc::hash256(second), 0, {}, second);
         // The op, transfer number and key length take 11 bytes, then comes the key. Of the next
         // 10 bytes 8 are the offset, so the 4-byte length is cut after 2. The transfer number is
         // still whole, which is why this gets an answer.
         p.resize(11 + key.size() + 10);
         return p;
       },
       anna.get(), 3},
  };
  for (const Case& c : cases) {
    // Every case has an upload of its own with the first chunk in place, so no case can be
    // affected by what an earlier one did.
    Begun u = begin(*anna, chat, file.size());
    ASSERT_EQ(chunk(*anna, 2, u.key_text, 0, first, file), 0);
    Bytes p = c.request(u.key_text);
    ++transfer;
    EXPECT_EQ(exchange(*c.sender, p), c.status) << c.what;
    // The stored bytes are compared and not only the status, because a refused chunk that had been
    // appended would shift everything after it.
    EXPECT_EQ(messenger->upload(u.key)->bytes, first) << c.what;
    // The upload goes on from where it was.
    EXPECT_EQ(chunk(*anna, 2, u.key_text, 4, second, file), 0) << c.what;
    // The last chunk brings the checksum of the whole file, so it would also fail if the refused
    // bytes had entered the peer's running digest.
    EXPECT_EQ(chunk(*anna, 3, u.key_text, 8, tail, file), 0) << c.what;
    EXPECT_EQ(messenger->upload(u.key)->bytes, file) << c.what;
  }

  // The last chunk: a wrong whole-file checksum or length is refused, and a finished upload takes no more.
  struct Last {
    const char* what;
    Bytes file_sum;
    std::uint64_t file_len;
    int status;
  };
  // The order matters: the two refusals come first and must leave the upload open, or the right
  // chunk after them would not be accepted. All three send the same correct final byte.
  const Last lasts[] = {{"whole-file checksum of other bytes", tc::hash256(first), file.size(), 4},
                        {"file length unlike the announced one", tc::hash256(file), file.size() + 1, 3},
                        {"both right", tc::hash256(file), file.size(), 0}};
  Begun u = begin(*anna, chat, file.size());
  ASSERT_EQ(chunk(*anna, 2, u.key_text, 0, first, file), 0);
  ASSERT_EQ(chunk(*anna, 2, u.key_text, 4, second, file), 0);
  for (const Last& l : lasts) {
    Bytes p = range_request(3, transfer + 1, u.key_text, 8, 1, tc::hash256(tail), l.file_len, l.file_sum, tail);
    ++transfer;
    EXPECT_EQ(exchange(*anna, p), l.status) << l.what;
  }
  EXPECT_TRUE(messenger->upload(u.key)->complete);
  ++transfer;
  // Offset 9 is just where the finished file ends and the chunk is empty, so the offset itself
  // would fit. The refusal comes from the upload being complete.
  EXPECT_EQ(exchange(*anna, range_request(3, transfer, u.key_text, 9, 0, tc::hash256({}), 9, tc::hash256(file), {})),
            3);

  // An uploader who has left the chat may not go on.
  auto vera = logged_in("vera");
  const std::int64_t hike = chat_titled("Походный клуб");
  // The upload begins while Vera is still a member, so membership has to be checked again with
  // each chunk and not only at the start. The refusal is 2 and nothing is stored.
  Begun left = begin(*vera, hike, file.size());
  body(*vera, req("LeaveGroup", R"({"container_tenant_id":)" + std::to_string(hike) + "}"));
  EXPECT_EQ(chunk(*vera, 2, left.key_text, 0, first, file), 2);
  EXPECT_TRUE(messenger->upload(left.key)->bytes.empty());

  // Input too short to carry a transfer number is dropped without an answer.
  frame(*anna, 0x40, Bytes{2, 1, 0});
  // A reply must name the transfer it answers, and 3 bytes cannot hold the op and an 8-byte
  // number.
  EXPECT_TRUE(anna->take(0x41).empty());
}

// Chunks large enough to be absorbed into the running whole-file digest by the worker thread:
// the last chunk is checked against all of them (a checksum of other bytes is refused and
// changes nothing), and two uploads going on side by side keep their own digests.
TEST_F(UploadTest, LargeChunksAreCheckedAgainstTheWholeFile) {
  constexpr std::uint32_t kChunk = 256 * 1024;
  // Has to be set before the uploads begin, because the size to use is offered in the answer to
  // BeginUpload, which is checked below.
  messenger->set_chunk_bytes(kChunk);
  auto anna = logged_in("anna");
  const std::int64_t chat = direct_chat("anna", "boris");
  auto file_of = [](std::size_t n, std::uint8_t seed) {
    Bytes f(n);
    // i * 131 alone repeats every 256 bytes, which would make all the 256 KiB chunks equal. The
    // shifted term adds 64 per chunk, so the ordinary chunks differ and a digest taken over them
    // in the wrong order would not match.
    for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<std::uint8_t>(i * 131 + seed + (i >> 12));
    return f;
  };
  const Bytes files[2] = {file_of(4 * kChunk + 1000, 1), file_of(3 * kChunk + 7, 2)};
  std::string keys[2];
  std::int64_t ids[2];
  for (int k = 0; k < 2; ++k) {
    json b = body(
        *anna, req("BeginUpload", R"({"container_tenant_id":)" + std::to_string(chat) +
                                      R"(,"media_kind":"file","total_len":)" + std::to_string(files[k].size()) + "}"));
    ASSERT_EQ(b["UploadBegun"]["chunk_bytes"], kChunk);
    ids[k] = b["UploadBegun"]["upload_key"];
    keys[k] = std::to_string(ids[k]);
  }
  auto part = [](const Bytes& f, std::size_t from, std::size_t to) {
    return Bytes(f.begin() + static_cast<std::ptrdiff_t>(from), f.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // The ordinary chunks of both uploads, interleaved.
  for (std::size_t c = 0; c < 4; ++c) {
    for (int k = 0; k < 2; ++k) {
      const std::size_t from = c * kChunk;
      // Leaves out the chunk that would reach the end, which belongs to op 3. For the second file,
      // 3 * kChunk + 7 bytes long, this skips c = 3, while the first file still sends its fourth
      // whole chunk there.
      if (from + kChunk >= files[k].size()) continue;
      EXPECT_EQ(chunk(*anna, 2, keys[k], from, part(files[k], from, from + kChunk), files[k]), 0) << k << "/" << c;
    }
  }
  for (int k = 0; k < 2; ++k) {
    // Rounds down to a whole number of chunks, giving tails of 1000 and 7 bytes. This works
    // because neither size is a multiple of kChunk; with one that is, the tail would be empty.
    const std::size_t from = (files[k].size() / kChunk) * kChunk;
    const Bytes tail = part(files[k], from, files[k].size());
    ++transfer;
    // Sends the right data with the other file's checksum, so digests mixed up between the two
    // uploads would be accepted here. The refusal must not use up the digest, since the same tail
    // is then sent again with the right sum.
    EXPECT_EQ(exchange(*anna, range_request(3, transfer, keys[k], from, static_cast<std::uint32_t>(tail.size()),
                                            tc::hash256(tail), files[k].size(), tc::hash256(files[1 - k]), tail)),
              4)
        << k;
    EXPECT_EQ(chunk(*anna, 3, keys[k], from, tail, files[k]), 0) << k;
    auto stored = messenger->upload(ids[k]);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->complete);
    EXPECT_TRUE(stored->bytes == files[k]) << k;
  }
}

TEST_F(UploadTest, EachRangeFaultHitsTheChosenChunk) {
  auto anna = logged_in("anna");
  const std::int64_t chat = direct_chat("anna", "boris");
  // Ten bytes make three chunks, two of 4 and a last one of 2, so chunk 2 is in the middle and
  // chunk 3 is the end.
  const Bytes file = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  struct Case {
    RangeFault fault;
    RangeStatus status;
    std::vector<int> statuses;  // what the client sees, chunk by chunk, until it gives up
    bool closed;
  };
  // In the last two cases the status plays no part, as no reply goes out; the client sees -1 for
  // both, and only the closed flag tells them apart.
  const Case cases[] = {
      {RangeFault::Status, RangeStatus::NotFound, {0, 1}, false},
      {RangeFault::Status, RangeStatus::Forbidden, {0, 2}, false},
      {RangeFault::Status, RangeStatus::RangeErr, {0, 3}, false},
      {RangeFault::Status, RangeStatus::ChecksumErr, {0, 4}, false},
      {RangeFault::Status, RangeStatus::Internal, {0, 5}, false},
      {RangeFault::Silence, RangeStatus::Internal, {0, -1}, false},
      {RangeFault::Close, RangeStatus::Internal, {0, -1}, true},
  };
  for (const Case& c : cases) {
    // A new session for each case, because the close fault ends the one it hits.
    auto s = logged_in("anna");
    MessengerFaults faults;
    faults.range = c.fault;
    faults.range_status = c.status;
    // Chunks are counted from 1, so 2 is the chunk at offset 4. The first one passes, which gives
    // the leading 0 in every list of statuses.
    faults.range_chunk = 2;
    messenger->set_faults(faults);
    Begun u = begin(*s, chat, file.size());
    EXPECT_EQ(upload_all(*s, u.key_text, file), c.statuses) << range_status_name(c.status);
    EXPECT_EQ(s->closed, c.closed);
    // A chunk answered with a fault is not stored, so only the first 4 bytes are there.
    EXPECT_EQ(messenger->upload(u.key)->bytes, Bytes(file.begin(), file.begin() + 4));
    EXPECT_FALSE(messenger->upload(u.key)->complete);
  }
  // On its last chunk too.
  MessengerFaults faults;
  faults.range = RangeFault::Status;
  faults.range_status = RangeStatus::ChecksumErr;
  faults.range_chunk = 3;
  messenger->set_faults(faults);
  Begun u = begin(*anna, chat, file.size());
  EXPECT_EQ(upload_all(*anna, u.key_text, file), (std::vector<int>{0, 0, 4}));
  EXPECT_FALSE(messenger->upload(u.key)->complete);
}

// ---- answer faults and forms ------------------------------------------------------------------

// ---- the state file --------------------------------------------------------------------------

class SavedStateTest : public UploadTest {
 protected:
  // Adds a state file of its own to the upload fixture, named after the process and the test so
  // that parallel runs do not share one. Nothing is saved unless a test calls save_state.
  SavedStateTest()
      : file_(std::filesystem::temp_directory_path() /
              ("peer-state-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json")) {}
  ~SavedStateTest() override {
    std::filesystem::remove(file_);
    // A save that failed halfway may leave its .tmp file behind, so that is removed as well.
    std::filesystem::remove(file_.string() + ".tmp");
  }

  std::expected<std::shared_ptr<Messenger>, std::string> restored() {
    // The same chunk size and clock as the fixture's messenger, so that a test can put the
    // restored one in its place and go on with the same helpers.
    MessengerConfig c = config_with_chunk(4);
    c.now_ms = [] { return kNow; };
    return Messenger::restore(std::move(c), file_);
  }

  std::string saved_text() const {
    // Read as binary so that the comparison covers the exact bytes of the file.
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_text(const std::string& text) const { std::ofstream(file_, std::ios::binary | std::ios::trunc) << text; }

  std::filesystem::path file_;
};

TEST_F(SavedStateTest, WhatTheMessengerKeepsComesBackAndGoesOn) {
  auto anna = logged_in("anna");
  auto boris = logged_in("boris");
  const std::int64_t chat = direct_chat("anna", "boris");
  const std::string c = std::to_string(chat);
  ASSERT_TRUE(body(*anna, req("SendMessage", R"({"container_tenant_id":)" + c +
                                                 R"(,"text":"до перезапуска \"в кавычках\"","reply_to":1})"))
                  .contains("MessageAccepted"));
  const std::int64_t mine = messenger->chat(chat)->messages.back().message_id;
  body(*boris, req("React", R"({"container_tenant_id":)" + c + R"(,"message_id":)" + std::to_string(mine) +
                                R"(,"emoji":"👍","on":true})"));
  body(*boris, req("MarkRead", R"({"container_tenant_id":)" + c + R"(,"up_to_seq":4})"));
  // Message 1 is the one Anna's new message replies to. Deleting it puts a reply without its
  // original into the state, which has to survive the round trip as well.
  body(*anna, req("DeleteMessage", R"({"container_tenant_id":)" + c + R"(,"message_id":1})"));
  body(*anna, req("UpdateProfile", R"({"bio":"после перезапуска"})"));
  ASSERT_TRUE(body(*anna, req("CreateGroup", R"({"title":"Новая группа","kind":"g"})")).contains("ChatStarted"));
  // A finished document in a message, and an upload stopped after its first chunk.
  const Bytes document = {0, 1, 2, 0xFF, 0xFE, 0x80, 7, 8, 9};
  Begun done = begin(*anna, chat, document.size());
  ASSERT_EQ(upload_all(*anna, done.key_text, document).back(), 0);
  ASSERT_TRUE(
      body(*anna, req("SendMediaMessage", R"({"container_tenant_id":)" + c + R"(,"upload_id":)" + done.key_text +
                                              R"(,"caption":"","reply_to":null,"blurhash":null})"))
          .contains("MessageAccepted"));
  const Bytes unfinished = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  Begun half = begin(*anna, chat, unfinished.size());
  ASSERT_EQ(chunk(*anna, 2, half.key_text, 0, Bytes(unfinished.begin(), unfinished.begin() + 4), unfinished), 0);

  ASSERT_TRUE(messenger->save_state(file_));
  // No temporary file may remain beside the state file after a save that succeeded.
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".tmp"));
  const std::string text = saved_text();
  auto back = restored();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)->accounts(), messenger->accounts());
  EXPECT_EQ((*back)->chats(), messenger->chats());
  EXPECT_EQ((*back)->uploads(), messenger->uploads());
  ASSERT_TRUE((*back)->save_state(file_));
  // Compared as text, so it also fails when a value is read back correctly but written
  // differently, or when keys or list entries change places.
  EXPECT_EQ(saved_text(), text) << "a second round trip changes the file";

  // The restored messenger knows no session, takes the passwords it kept, and numbers on from
  // where the saved one stopped.
  std::set<std::int64_t> ids;
  for (const auto& ch : messenger->chats()) {
    // Collects the ids of all chats and not just this one, because message ids share one counter
    // and a restored counter that is too low could collide with a message elsewhere.
    for (const auto& m : ch.messages) ids.insert(m.message_id);
  }
  const std::int64_t last_seq = messenger->chat(chat)->messages.back().seq;
  // From here on the fixture's helpers talk to the restored messenger. The old sessions are still
  // in the registry, but this messenger has no login for them, so Anna has to log in again.
  messenger = *back;
  EXPECT_FALSE(messenger->logged_in(anna->id()));
  EXPECT_EQ(body(*anna, R"({"req_id":9,"body":"ListChats"})")["Error"]["code"], "unauthorized");
  anna = logged_in("anna");
  EXPECT_EQ(body(*anna, R"({"req_id":10,"body":"GetProfile"})")["Profile"]["bio"], "после перезапуска");
  json sent = body(*anna, req("SendMessage", R"({"container_tenant_id":)" + c + R"(,"text":"после","reply_to":null})"));
  ASSERT_TRUE(sent.contains("MessageAccepted")) << sent.dump();
  EXPECT_FALSE(ids.contains(sent["MessageAccepted"]["message_id"].get<std::int64_t>()));
  EXPECT_GT(sent["MessageAccepted"]["message_id"].get<std::int64_t>(), *ids.rbegin());
  // The sequence number belongs to the chat and goes up by exactly one, while the message id only
  // has to be higher than all the earlier ones.
  EXPECT_EQ(sent["MessageAccepted"]["seq"], last_seq + 1);
  json data = body(*anna, req("DownloadMedia", R"({"container_tenant_id":)" + c + R"(,"storage_ref":"media/)" + c +
                                                   "/" + done.key_text + R"(/full"})"));
  EXPECT_EQ(data["MediaData"]["bytes"].get<Bytes>(), document);
  // The stopped upload goes on, and its last chunk's whole-file check counts the first chunk too.
  EXPECT_EQ(chunk(*anna, 2, half.key_text, 4, Bytes(unfinished.begin() + 4, unfinished.begin() + 8), unfinished), 0);
  // The peer was restored with 4 of the 10 bytes, so its digest must be rebuilt from the stored
  // ones. Otherwise it would cover only the last 6 bytes and the checksum sent with op 3 would not
  // match.
  EXPECT_EQ(chunk(*anna, 3, half.key_text, 8, Bytes(unfinished.begin() + 8, unfinished.end()), unfinished), 0);
  EXPECT_EQ(messenger->upload(half.key)->bytes, unfinished);
}

TEST_F(SavedStateTest, ADamagedOrForeignFileIsRefusedWhole) {
  ASSERT_TRUE(messenger->save_state(file_));
  const std::string good = saved_text();
  // Shows that the unchanged file is accepted, so a refusal in the cases below is due to the
  // change made there.
  ASSERT_TRUE(restored()) << "the demo data's own file is refused";
  // Parses the good text again for every case, so changes do not add up, and writes it as compact
  // JSON after a single edit.
  auto changed = [&](const std::function<void(json&)>& change) {
    json j = json::parse(good);
    change(j);
    return j.dump();
  };
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // a part of the refusal
  };
  // The cases go from text that is no JSON, through values of the wrong type, to files that are
  // well formed but contradict themselves, such as a counter that would hand out an id already in
  // use. The edits name demo chats and uploads by position, so a change in the order of the demo
  // data has to be followed here.
  const std::vector<Case> cases = {
      {"empty", "", "not JSON"},
      {"cut in half", good.substr(0, good.size() / 2), "not JSON"},
      {"another program's JSON", R"({"windows":[{"x":1}]})", "not a state file"},
      {"a list", "[1,2,3]", "not an object"},
      {"a later version", changed([](json& j) { j["version"] = 2; }), "version 2"},
      {"a fraction for an id", changed([](json& j) { j["accounts"][0]["account_id"] = 101.5; }), "whole number"},
      {"a text for a number", changed([](json& j) { j["chats"][0]["next_seq"] = "2"; }), "whole number"},
      {"a number for a text", changed([](json& j) { j["chats"][5]["title"] = 5; }), "not a string"},
      {"a missing field", changed([](json& j) { j["uploads"][0].erase("complete"); }), "has no complete"},
      {"a negative counter", changed([](json& j) { j["next"]["chat"] = -1; }), "below 1"},
      {"an id at its counter", changed([](json& j) { j["next"]["message"] = 3; }), "not below its counter"},
      {"a member who is no account", changed([](json& j) { j["chats"][4]["members"][1]["account_id"] = 999; }), "999"},
      {"a reaction by no account", changed([](json& j) {
         j["chats"][4]["messages"][1]["reactions"][0]["accounts"] = {101, 998};
       }),
       "998"},
      {"messages out of order", changed([](json& j) { j["chats"][4]["messages"][1]["seq"] = 1; }), "order"},
      {"a chat twice", changed([](json& j) { j["chats"].push_back(j["chats"][4]); }), "repeats"},
      {"bytes that are not base64", changed([](json& j) { j["uploads"][0]["bytes"] = "AB$="; }), "not base64"},
      {"a finished upload cut short", changed([](json& j) { j["uploads"][0]["bytes"] = "AAAA"; }), "short"},
      {"an upload in no chat", changed([](json& j) { j["uploads"][0]["container_tenant_id"] = 4999; }),
       "chat that is not there"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write_text(k.text);
    auto refused = restored();
    ASSERT_FALSE(refused);
    // The refusal has to name the file as well as the reason, so that whoever starts the peer can
    // find what to look at.
    EXPECT_NE(refused.error().find(file_.string()), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find(k.reason), std::string::npos) << refused.error();
    EXPECT_EQ(saved_text(), k.text) << "a refused file was changed";
  }
  // A missing file is an error for restore too, and does not quietly lead to a messenger with
  // fresh demo data.
  std::filesystem::remove(file_);
  EXPECT_FALSE(restored());
}

TEST_F(MessengerTest, RequestFaultsChangeOnlyTheChosenKindsAnswer) {
  auto anna = logged_in("anna");
  // The honest answer, recorded before a fault is set. The checks below use it to show exactly
  // what each fault changed.
  const std::string real = *call(*anna, R"({"req_id":40,"body":"ListChats"})");
  struct Case {
    RequestFault fault;
    // Receives the session as well, because silence and a closed connection both give no answer
    // and differ only in the closed flag. A failed ASSERT in a check leaves just that function,
    // and the loop goes on.
    std::function<void(const std::optional<std::string>& answer, const FakeSession& s)> check;
  };
  const Case cases[] = {
      {RequestFault::Silence,
       [](const auto& a, const auto& s) {
         EXPECT_FALSE(a);
         EXPECT_FALSE(s.closed);
       }},
      {RequestFault::CloseMidRequest,
       [](const auto& a, const auto& s) {
         EXPECT_FALSE(a);
         EXPECT_TRUE(s.closed);
       }},
      {RequestFault::WrongKind,
       [](const auto& a, const auto&) {
         ASSERT_TRUE(a);
         EXPECT_EQ(*a, R"({"req_id":40,"body":{"GroupLeft":{"container_tenant_id":0}}})");
       }},
      {RequestFault::MalformedJson,
       [&real](const auto& a, const auto&) {
         ASSERT_TRUE(a);
         // Only the final brace is missing, so the text is the real answer up to its last
         // character and still cannot be parsed.
         EXPECT_EQ(*a, real.substr(0, real.size() - 1));
         EXPECT_FALSE(json::accept(*a));
       }},
      {RequestFault::UnknownReqId,
       [&real](const auto& a, const auto&) {
         ASSERT_TRUE(a);
         json got = json::parse(*a), want = json::parse(real);
         EXPECT_NE(got["req_id"], 40);
         // The body is untouched: the client gets a good answer that belongs to no request it
         // sent.
         EXPECT_EQ(got["body"], want["body"]);
       }},
  };
  for (const Case& c : cases) {
    // The login comes before the fault is set, and on a new session, since the close fault ends
    // the one used in its round.
    auto s = logged_in("anna");
    MessengerFaults faults;
    faults.request = c.fault;
    faults.on_kind = "ListChats";
    messenger->set_faults(faults);
    auto answer = call(*s, R"({"req_id":40,"body":"ListChats"})");
    c.check(answer, *s);
    if (!s->closed) {
      // Other kinds are answered as ever.
      auto profile = call(*s, R"({"req_id":41,"body":"GetProfile"})");
      ASSERT_TRUE(profile) << request_fault_name(c.fault);
      EXPECT_TRUE(profile->starts_with(R"({"req_id":41,"body":{"Profile":)"));
    }
    messenger->set_faults({});
  }
  // WrongKind on a LeaveGroup answers ChatStarted, so the kind is wrong there too.
  MessengerFaults faults;
  // No on_kind is given here, and the fault applies to LeaveGroup all the same. GroupLeft is the
  // usual wrong kind, so for this request it would have been the right one.
  faults.request = RequestFault::WrongKind;
  messenger->set_faults(faults);
  json b =
      body(*anna, req("LeaveGroup", R"({"container_tenant_id":)" + std::to_string(chat_titled("Походный клуб")) + "}"));
  EXPECT_TRUE(b.contains("ChatStarted")) << b.dump();
}

TEST_F(MessengerTest, TheStopFaultStoresTheRequestAndLetsNothingOfItOut) {
  int stops = 0;
  MessengerConfig config;
  config.now_ms = [] { return kNow; };
  config.on_stop = [&stops] { ++stops; };
  // The on_stop callback belongs to the config, so a new messenger is needed to get one. It must
  // be in place before the logins, because the sessions log in to this messenger.
  messenger = std::make_shared<Messenger>(std::move(config));
  auto anna = logged_in("anna");
  auto boris = logged_in("boris");
  const std::int64_t d = direct_chat("anna", "boris");
  // The message is compared by count as well as by text, so a request stored twice would be
  // noticed.
  const std::size_t before = messenger->chat(d)->messages.size();
  MessengerFaults faults;
  faults.request = RequestFault::Stop;
  faults.on_kind = "SendMessage";
  messenger->set_faults(faults);
  // Another kind is answered as ever.
  ASSERT_TRUE(call(*anna, R"({"req_id":50,"body":"GetProfile"})"));
  EXPECT_EQ(stops, 0);
  auto answer = call(*anna, req("SendMessage", R"({"container_tenant_id":)" + std::to_string(d) +
                                                   R"(,"text":"сохранено до остановки","reply_to":null})"));
  EXPECT_FALSE(answer);
  // The callback runs once for the request, not once for each of the two sessions that are closed.
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(anna->closed);
  EXPECT_TRUE(boris->closed) << "every connection ends";
  for (const auto& s : {anna, boris}) {
    // Boris would normally get a push for this message and Anna one for her own session. Neither
    // may see it, although the message is already stored.
    EXPECT_TRUE(s->take(0x12).empty()) << "no push";
    EXPECT_TRUE(s->sent_after_close.empty()) << "nothing after the end either";
  }
  const auto stored = messenger->chat(d)->messages;
  ASSERT_EQ(stored.size(), before + 1);
  EXPECT_EQ(stored.back().text, "сохранено до остановки");
}

// Copies a value without the keys that begin with x_, at every depth, and keeps the order of the
// rest. For example {"x_a":1,"b":[{"x_c":2,"d":3}]} becomes {"b":[{"d":3}]}. Values that are
// neither objects nor arrays come back as they are.
json without_unknown_keys(const json& v) {
  if (v.is_object()) {
    json out = json::object();
    for (const auto& [k, e] : v.items()) {
      if (!k.starts_with("x_")) out[k] = without_unknown_keys(e);
    }
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& e : v) out.push_back(without_unknown_keys(e));
    return out;
  }
  return v;
}

TEST_F(MessengerTest, ArrayFormAndUnknownKeysCarryTheSameValues) {
  auto anna = logged_in("anna");
  auto boris = logged_in("boris");
  const std::string d = std::to_string(direct_chat("anna", "boris"));
  // A limit of 2 returns the second and third demo messages, so messages[0] below is the one that
  // has both a reaction and an attachment to compare.
  const std::string open = R"({"req_id":60,"body":{"OpenChat":{"container_tenant_id":)" + d + R"(,"limit":2}}})";
  const json plain = json::parse(*call(*anna, open));

  MessengerFaults faults;
  faults.form = AnswerForm::Array;
  messenger->set_faults(faults);
  json array = json::parse(*call(*anna, open));
  ASSERT_TRUE(array.is_array());
  // The envelope is a list as well: the request id and then the body. The body is still an object
  // with the kind as its one key, and the fields under that key are a list again.
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[0], 60);
  const json& fields = array[1]["ChatOpened"];
  ASSERT_TRUE(fields.is_array());
  EXPECT_EQ(fields[0], plain["body"]["ChatOpened"]["container_tenant_id"]);
  const json& plain_message = plain["body"]["ChatOpened"]["messages"][0];
  const json& array_message = fields[1][0];
  ASSERT_TRUE(array_message.is_array());
  ASSERT_EQ(array_message.size(), 10u);
  std::size_t i = 0;
  for (const auto& [k, v] : plain_message.items()) {
    // These two hold nested objects that become lists themselves, so they cannot be compared
    // directly. They are the last two keys, at places 8 and 9, so skipping them without raising i
    // does not put the others out of step.
    if (k == "attachments" || k == "reactions") continue;
    EXPECT_EQ(array_message[i++], v) << k;
  }
  EXPECT_EQ(array_message[9][0].size(), 12u);  // the attachment, as an array
  EXPECT_EQ(array_message[8][0].dump(), R"(["👍",1,true])");
  // A second login on a session that is logged in already. The answer repeats the contour sent in
  // the request, here c, which shows that the last value is not a constant.
  EXPECT_EQ(
      *call(
          *anna,
          R"({"req_id":61,"body":{"Login":{"kind":"Nickname","login":"anna","password":"anna-pass","contour":"c"}}})"),
      R"([61,{"LoggedIn":[101,1101,"Анна Смирнова","c"]}])");
  call(*anna, req("Typing", R"({"container_tenant_id":)" + d + R"(,"typing":true})"));
  // Pushes follow the chosen form too, with the fields in the same order as the keys have in
  // object form.
  EXPECT_EQ(boris->take_text(0x12), std::vector<std::string>{R"({"Typing":[)" + d + R"(,101,"Анна Смирнова",true]})"});

  faults.form = AnswerForm::UnknownKeys;
  messenger->set_faults(faults);
  json extra = json::parse(*call(*anna, open));
  EXPECT_TRUE(extra.contains("x_first"));
  EXPECT_TRUE(extra["body"]["ChatOpened"]["messages"][0].contains("x_last"));
  EXPECT_EQ(keys(extra["body"]), std::vector<std::string>{"ChatOpened"});  // the body keeps its one key
  json cleaned = without_unknown_keys(extra);
  // The id is set by hand, so the comparison with the plain answer is about the body. Every value
  // in it must be the same once the added keys are gone.
  cleaned["req_id"] = 60;
  EXPECT_EQ(cleaned, plain);
  call(*anna, req("Typing", R"({"container_tenant_id":)" + d + R"(,"typing":false})"));
  auto pushes = boris->take_text(0x12);
  ASSERT_EQ(pushes.size(), 1u);
  json push = json::parse(pushes[0]);
  EXPECT_EQ(keys(push), std::vector<std::string>{"Typing"});
  EXPECT_EQ(without_unknown_keys(push).dump(),
            R"({"Typing":{"container_tenant_id":)" + d +
                R"(,"by_account_id":101,"by_name":"Анна Смирнова","typing":false}})");
}

TEST_F(MessengerTest, HostileRequestsNeverStopTheSession) {
  auto anna = logged_in("anna");
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Whether an input is answered is left open, as some have no usable request id: an answer only
  // has to be valid JSON, and the session must stay open. In the raw literal \xc3 stays as four
  // characters, an escape JSON does not have, while "\xff\xfe" is two real bytes. The deep nesting
  // would exhaust the stack of a reader that recurses without a limit.
  const std::string inputs[] = {
      "",
      "{",
      "null",
      "[1,2]",
      R"({"body":"ListChats"})",
      R"({"req_id":-1,"body":"ListChats"})",
      R"({"req_id":"1","body":"ListChats"})",
      R"({"req_id":1.5,"body":"ListChats"})",
      "\xff\xfe",
      R"({"req_id":1,"body":"\xc3"})",
      R"({"req_id":1,"body":)" + deep + "}",
      deep,
  };
  for (const std::string& in : inputs) {
    frame(*anna, 0x10, text_bytes(in));
    auto answers = anna->take_text(0x11);
    for (const auto& a : answers) EXPECT_TRUE(json::accept(a)) << a;
    EXPECT_FALSE(anna->closed);
  }
  // An ordinary request must still work on the same session, which shows that the bad ones left
  // nothing behind that blocks it.
  auto still = call(*anna, R"({"req_id":90,"body":"GetProfile"})");
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->starts_with(R"({"req_id":90,"body":{"Profile":)"));
  // Pings are still answered.
  frame(*anna, 0x20, text_bytes("k"));
  EXPECT_EQ(anna->take_text(0x21), std::vector<std::string>{"k"});
}

// Limits an answer to 4096 bytes, so that a file of less than a kilobyte reaches the limit.
class SmallFrameTest : public MessengerTest {
 protected:
  SmallFrameTest() : MessengerTest(small()) {}
  static MessengerConfig small() {
    MessengerConfig c;
    c.max_answer_bytes = 4096;
    return c;
  }
};

// The answer's array is counted exactly: with 4096 bytes a frame and 1024 kept for the envelope,
// an array of 3072 characters still goes out, one of 3073 or more does not.
TEST_F(SmallFrameTest, MediaTooLargeForOneAnswerIsRefused) {
  auto anna = logged_in("anna");
  const std::string d = std::to_string(direct_chat("anna", "boris"));
  // 767 bytes of 200 and one of 10: "[" + 767 * "200," + "10]" is 3072 characters.
  Bytes at_limit(767, 200);
  at_limit.push_back(10);
  Bytes one_over = at_limit;
  // The added 0 brings a comma and a digit, so the array grows from 3072 to 3074 characters.
  one_over.push_back(0);
  struct Case {
    const char* name;
    Bytes file;
    bool fits;
  };
  // The empty file becomes "[]" and must come back as an empty list, not as an error.
  for (const Case& c : {Case{"an array of exactly 3072 characters", at_limit, true},
                        Case{"one byte more", one_over, false}, Case{"nothing", {}, true}}) {
    // The byte vector turns into a JSON list of numbers, the form the request uses. The upload
    // must succeed for all three files, because the limit concerns the size of an answer and the
    // answer to an upload does not contain the bytes.
    json up = body(*anna, req("UploadMedia", R"({"container_tenant_id":)" + d +
                                                 R"(,"media_kind":"document","filename":"x","bytes":)" +
                                                 json(c.file).dump() + "}"));
    ASSERT_TRUE(up.contains("MediaUploaded")) << c.name << up.dump().substr(0, 200);
    const std::string ref = up["MediaUploaded"]["attachment"]["full_ref"];
    json b =
        body(*anna, req("DownloadMedia", R"({"container_tenant_id":)" + d + R"(,"storage_ref":")" + ref + R"("})"));
    if (c.fits) {
      ASSERT_TRUE(b.contains("MediaData")) << c.name << b.dump().substr(0, 200);
      EXPECT_EQ(b["MediaData"]["bytes"].get<Bytes>(), c.file) << c.name;
    } else {
      ASSERT_TRUE(b.contains("Error")) << c.name << b.dump().substr(0, 200);
      EXPECT_EQ(b["Error"]["code"], "too_large") << c.name;
    }
  }
}

// ---- demo data --------------------------------------------------------------------------------

// Inflates a PNG's IDAT with zlib and checks its chunk CRCs; returns width and height.
std::optional<std::pair<std::uint32_t, std::uint32_t>> check_png(const Bytes& png) {
  static const Bytes magic = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (png.size() < 8 || !std::equal(magic.begin(), magic.end(), png.begin())) return std::nullopt;
  std::size_t pos = 8;
  std::uint32_t w = 0, h = 0;
  Bytes idat;
  bool end = false;
  // PNG stores its numbers highest byte first. The caller must have checked that 4 bytes exist at
  // this place.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           png[at + 3];
  };
  while (!end) {
    // A chunk has 12 bytes besides its data: length, type and CRC with 4 each. This is checked
    // before the length is read, and again with the length added, so a cut file or a false length
    // ends the check instead of reading past the end.
    if (pos + 12 > png.size()) return std::nullopt;
    std::uint32_t len = be32(pos);
    if (pos + 12 + len > png.size()) return std::nullopt;
    std::string type(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                     png.begin() + static_cast<std::ptrdiff_t>(pos + 8));
    // The CRC covers the type and the data, hence 4 + len, but not the length field. The stored
    // value follows the data.
    uLong crc = crc32(0, png.data() + pos + 4, 4 + len);
    if (crc != be32(pos + 8 + len)) return std::nullopt;
    const std::uint8_t* data = png.data() + pos + 8;
    if (type == "IHDR") {
      // Accepts only 8 bits per channel and colour type 2, which is RGB without a palette or
      // alpha. The size of the pixel data below is worked out for 3 bytes a pixel.
      if (len != 13 || data[8] != 8 || data[9] != 2) return std::nullopt;
      w = be32(pos + 8);
      h = be32(pos + 12);
    } else if (type == "IDAT") {
      // The data of several IDAT chunks forms one zlib stream, so the parts are joined and
      // inflated together after the loop.
      idat.insert(idat.end(), data, data + len);
    } else if (type == "IEND") {
      end = true;
    }
    pos += 12 + len;
  }
  // Each row has one filter byte and then 3 bytes a pixel: an image 4 wide and 3 high needs 3 * (1
  // + 12) = 39 bytes. Inflating must give exactly this amount, so missing rows are found as well.
  Bytes raw(static_cast<std::size_t>(h) * (1 + 3 * w));
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, idat.data(), idat.size()) != Z_OK || raw_len != raw.size()) return std::nullopt;
  return std::pair{w, h};
}

TEST_F(MessengerTest, DemoDataIsThereWithWorkingPictures) {
  ASSERT_EQ(demo_accounts().size(), 4u);
  for (const DemoAccount& a : demo_accounts()) {
    // Every demo account must be reachable by its phone, its email and its nickname with the same
    // password. Each attempt has its own session, so an earlier login cannot make a later one look
    // successful.
    for (auto [kind, login] :
         {std::pair{"Phone", a.phone}, std::pair{"Email", a.email}, std::pair{"Nickname", a.nickname}}) {
      auto s = open();
      json b = body(*s, req("Login", std::string(R"({"kind":")") + kind + R"(","login":")" + std::string(login) +
                                         R"(","password":")" + std::string(a.password) + R"(","contour":"tesmira"})"));
      ASSERT_TRUE(b.contains("LoggedIn")) << login;
      EXPECT_EQ(b["LoggedIn"]["display_name"], std::string(a.display_name));
    }
  }
  auto anna = logged_in("anna");
  json chats = body(*anna, R"({"req_id":70,"body":"ListChats"})")["Chats"]["chats"];
  std::set<std::string> types;
  bool self = false;
  for (const json& c : chats) {
    types.insert(c["type_code"]);
    self = self || c["is_self"].get<bool>();
  }
  // Anna's five chats together cover all four type codes and include the one she has with herself,
  // so a client can be tried on each sort of chat with this one account.
  EXPECT_EQ(types, (std::set<std::string>{"d", "g", "gt", "c"}));
  EXPECT_TRUE(self);
  EXPECT_EQ(chats.size(), 5u);

  int pictures = 0;
  for (const json& c : chats) {
    const std::string id = c["container_tenant_id"].dump();
    json messages =
        body(*anna, req("OpenChat", R"({"container_tenant_id":)" + id + R"(,"limit":100})"))["ChatOpened"]["messages"];
    for (const json& m : messages) {
      for (const json& a : m["attachments"]) {
        ++pictures;
        EXPECT_EQ(a["media_kind"], "image");
        ASSERT_TRUE(a["blurhash"].is_string());
        const std::string preview = a["blurhash"];
        EXPECT_TRUE(preview.starts_with("v1:4x3:")) << preview;
        // The prefix v1:4x3: has 7 characters and leaves 48, which is 4 for each of the 12 pixels.
        EXPECT_EQ(preview.size(), 55u);
        for (const char* part : {"full_ref", "mini_ref"}) {
          json data = body(*anna, req("DownloadMedia",
                                      R"({"container_tenant_id":)" + id + R"(,"storage_ref":)" + a[part].dump() + "}"));
          ASSERT_TRUE(data.contains("MediaData")) << data.dump();
          auto size = check_png(data["MediaData"]["bytes"].get<Bytes>());
          ASSERT_TRUE(size) << a[part];
          if (std::string_view(part) == "full_ref") {
            EXPECT_EQ(a["width"], size->first);
            EXPECT_EQ(a["height"], size->second);
          } else {
            // The mini image is a quarter as wide as the full one; only its width is compared.
            EXPECT_EQ(size->first, a["width"].get<std::uint32_t>() / 4);
          }
        }
      }
    }
  }
  EXPECT_EQ(pictures, 4);
}

// The bulk data for measurements comes after the demo's and changes none of it: the demo chats
// keep their numbers, messages and places at the top of every list.
TEST_F(MessengerTest, BulkDemoDataComesAfterTheDemosAndLeavesItAsItWas) {
  // Logs in anew on whichever messenger the fixture holds at the time. The same function therefore
  // reads the plain lists here and those with bulk data in the loop.
  auto list_of = [&](const std::string& nickname) {
    return body(*logged_in(nickname), R"({"req_id":1,"body":"ListChats"})")["Chats"]["chats"];
  };
  const json plain_anna = list_of("anna"), plain_vera = list_of("vera");
  const std::vector<StoredChat> plain = messenger->chats();
  ASSERT_EQ(plain_anna.size(), 5u);

  struct Case {
    std::uint32_t chats, messages;
  };
  // The cases cover both kinds of bulk data together, each kind alone, and none. The last must
  // give exactly the plain demo.
  for (const Case c : {Case{1000, 100}, Case{0, 3}, Case{25, 0}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.chats) + " chats, " + std::to_string(c.messages) + " messages");
    MessengerConfig config;
    config.now_ms = [] { return kNow; };
    config.demo_chats = c.chats;
    config.demo_messages = c.messages;
    messenger = std::make_shared<Messenger>(std::move(config));
    // All the messages asked for go into one long chat, which exists only when the number is above
    // zero.
    const std::size_t long_chat = c.messages > 0 ? 1 : 0;

    const std::vector<StoredChat> all = messenger->chats();
    ASSERT_EQ(all.size(), plain.size() + c.chats + long_chat);
    // Compares by position as well as by id, so the demo's chats have to be the first ones stored
    // and must not have been moved or renumbered.
    for (std::size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(all[i].container_tenant_id, plain[i].container_tenant_id);
      EXPECT_EQ(all[i].title, plain[i].title);
      ASSERT_EQ(all[i].messages.size(), plain[i].messages.size());
      for (std::size_t k = 0; k < plain[i].messages.size(); ++k) {
        EXPECT_EQ(all[i].messages[k].message_id, plain[i].messages[k].message_id);
        EXPECT_EQ(all[i].messages[k].text, plain[i].messages[k].text);
      }
    }

    // In every list the demo's chats keep their order, those with messages above the new ones,
    // which follow newest first: the long chat, then the groups in the order they were made.
    const json anna = list_of("anna"), vera = list_of("vera");
    ASSERT_EQ(anna.size(), plain_anna.size() + c.chats + long_chat);
    // Vera's list has no long chat, because she is not a member of it, so her added rows begin
    // with the groups.
    ASSERT_EQ(vera.size(), plain_vera.size() + c.chats);
    // Divides a list into the demo's rows and the added ones, keeping the order within each part,
    // and checks on the way that the newest added row is older than the oldest demo row.
    auto split = [](const json& list, const json& plain_list) {
      std::set<std::int64_t> ids;
      for (const json& r : plain_list) ids.insert(r["container_tenant_id"].get<std::int64_t>());
      std::pair<json, json> parts{json::array(), json::array()};
      // The starting values make the comparison hold when nothing was added: newest_added stays 0
      // and is below any real time.
      std::int64_t oldest_demo = std::numeric_limits<std::int64_t>::max(), newest_added = 0;
      for (const json& r : list) {
        const bool demo = ids.contains(r["container_tenant_id"].get<std::int64_t>());
        (demo ? parts.first : parts.second).push_back(r);
        // A chat without messages has the time 0 and would make every added row look newer, so it
        // is left out.
        if (demo && r["timestamp_ms"] != 0) oldest_demo = std::min(oldest_demo, r["timestamp_ms"].get<std::int64_t>());
        if (!demo) newest_added = std::max(newest_added, r["timestamp_ms"].get<std::int64_t>());
      }
      EXPECT_LT(newest_added, oldest_demo);
      return parts;
    };
    const auto [anna_demo, anna_added] = split(anna, plain_anna);
    const auto [vera_demo, vera_added] = split(vera, plain_vera);
    // Whole rows are compared, so a changed snippet, unread count or time in a demo chat fails
    // too, and not just a changed order.
    EXPECT_EQ(anna_demo, plain_anna);
    EXPECT_EQ(vera_demo, plain_vera);
    if (long_chat) {
      // The long chat is the newest of the added ones, so it comes first, and the groups start one
      // place later in Anna's list.
      const json& row = anna_added[0];
      EXPECT_EQ(row["title"], "Длинная переписка");
      EXPECT_EQ(row["unread"], 0);
      EXPECT_EQ(row["type_code"], "g");
      auto boris = logged_in("boris");
      json opened = body(*boris, req("OpenChat", R"({"container_tenant_id":)" + row["container_tenant_id"].dump() +
                                                     R"(,"limit":100000})"))["ChatOpened"]["messages"];
      ASSERT_EQ(opened.size(), c.messages);
      for (std::size_t k = 0; k < opened.size(); ++k) {
        const std::string text = opened[k]["text"];
        // The texts are numbered from 1 as the sequence numbers are, so message k of the list must
        // name k + 1 in both places. A gap or a repeat anywhere in the chat would show.
        EXPECT_TRUE(text.starts_with("№" + std::to_string(k + 1) + ". ")) << text;
        EXPECT_EQ(opened[k]["seq"], k + 1);
        if (k > 0) {
          // Strictly later, so sorting the messages by time cannot change their order.
          EXPECT_GT(opened[k]["timestamp_ms"], opened[k - 1]["timestamp_ms"]);
        }
      }
    }
    std::map<std::string, int> themes;
    for (std::size_t i = 0; i < c.chats; ++i) {
      const json& row = anna_added[long_chat + i];
      const std::string title = row["title"];
      ASSERT_TRUE(title.ends_with(" " + std::to_string(i + 1))) << title;
      // A title is a theme, a space and the group's number. Cutting at the last space keeps a
      // theme whole even if it contains spaces itself.
      ++themes[title.substr(0, title.rfind(' '))];
      EXPECT_FALSE(row["snippet"].get<std::string>().empty());
      // Vera's row i is the same group as Anna's row long_chat + i, so both see the groups in the
      // same order.
      EXPECT_EQ(vera_added[i]["title"], title);
    }
    if (c.chats == 1000) {
      // The 1000 groups use ten themes, and the one looked at has its even share of 100.
      EXPECT_EQ(themes.size(), 10u);
      EXPECT_EQ(themes["Кино"], 100);
    }
  }
}

// The chat of one huge message: its text counted in characters, not bytes, of whole UTF-8
// sequences; it lists after the demo's chats and opens with the three short messages before it.
TEST_F(MessengerTest, HugeDemoMessageHasTheAskedCharactersAfterThreeShortOnes) {
  // The lengths 1 and 2 would catch a text that always contains a whole word, and the long odd one
  // lies far above what one repetition of a short text gives.
  for (const std::uint32_t huge : {1u, 2u, 33u, 200'001u}) {
    SCOPED_TRACE(huge);
    MessengerConfig config;
    config.now_ms = [] { return kNow; };
    config.demo_huge = huge;
    messenger = std::make_shared<Messenger>(std::move(config));
    auto anna = logged_in("anna");
    const json list = body(*anna, R"({"req_id":1,"body":"ListChats"})")["Chats"]["chats"];
    // The five chats Anna has in the plain demo and the one with the huge message.
    ASSERT_EQ(list.size(), 6u);
    const auto found =
        std::find_if(list.begin(), list.end(), [](const json& r) { return r["title"] == "Огромное сообщение"; });
    ASSERT_NE(found, list.end());
    const json& row = *found;
    EXPECT_EQ(row["unread"], 0);
    json opened = body(*anna, req("OpenChat", R"({"container_tenant_id":)" + row["container_tenant_id"].dump() +
                                                  R"(,"limit":100})"))["ChatOpened"]["messages"];
    ASSERT_EQ(opened.size(), 4u);
    // This length is in bytes, so the three messages are short however they are counted.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_LT(opened[k]["text"].get<std::string>().size(), 80u);
    const std::string text = opened[3]["text"];
    std::size_t chars = 0;
    // In UTF-8 the second and later bytes of a character have the form 10xxxxxx. Counting all the
    // other bytes counts characters: the Cyrillic К is D0 9A, and only D0 is counted.
    for (const char ch : text) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_EQ(chars, huge);
    // Two characters are enough to show that the text starts at its beginning; with a length of 1
    // there is only the first.
    EXPECT_TRUE(text.starts_with(huge == 1 ? "К" : "Кт")) << text.substr(0, 8);
  }
}

// ---- over TLS ---------------------------------------------------------------------------------

TEST(MessengerOverTls, LoginPushAndChunkedUploadThroughTheRealPeer) {
  MessengerConfig mc;
  // The size is set so that 2500 bytes need more than two chunks. Unlike in the fixture's tests,
  // the clock is the peer's own, so no times are compared here.
  mc.chunk_bytes = 1000;
  auto started = testing::EmbeddedPeer::with_messenger(mc);
  ASSERT_TRUE(started) << started.error();
  testing::EmbeddedPeer& peer = *started;
  Messenger& messenger = peer.messenger();

  // Opens a TLS connection, completes the handshake against the peer's static key and then logs
  // in. The handshake must come first, because send_sealed needs the keys it produces. The login
  // answer is read here, so the next frame a test reads belongs to its own request.
  auto connect = [&](const char* nickname, const char* password) {
    auto c = tc::TestClient::connect(peer->port());
    EXPECT_TRUE(c);
    c->handshake(peer->static_key().pub);
    c->send_sealed(0x10, tc::text_bytes(std::string(R"({"req_id":1,"body":{"Login":{"kind":"Nickname","login":")") +
                                        nickname + R"(","password":")" + password + R"(","contour":"tesmira"}}})"));
    tc::ReadResult r = c->read_opened();
    EXPECT_TRUE(r.frame);
    std::string text(r.frame->payload.begin(), r.frame->payload.end());
    EXPECT_TRUE(text.starts_with(R"({"req_id":1,"body":{"LoggedIn":)")) << text;
    return c;
  };
  auto anna = connect("anna", "anna-pass");
  auto boris = connect("boris", "boris-pass");
  std::int64_t chat = 0;
  for (const auto& c : messenger.chats()) {
    // Looks for Boris as the second member, which fits the way the demo data lists this chat. If
    // the order changed, chat would stay 0 and the ASSERT below would stop the test.
    if (c.type_code == "d" && !c.is_self && c.members.size() == 2 && c.members[1].account_id == 102) {
      chat = c.container_tenant_id;
    }
  }
  ASSERT_NE(chat, 0);
  const std::string d = std::to_string(chat);

  anna->send_sealed(0x10, tc::text_bytes(R"({"req_id":2,"body":{"SendMessage":{"container_tenant_id":)" + d +
                                         R"(,"text":"по TLS","reply_to":null}}})"));
  // On the sender's connection the answer has to arrive before the push about the same message,
  // since the frames are read one after the other and their types are compared in that order.
  tc::ReadResult accepted = anna->read_opened();
  ASSERT_TRUE(accepted.frame);
  EXPECT_EQ(accepted.frame->type, 0x11);
  tc::ReadResult own_push = anna->read_opened();
  ASSERT_TRUE(own_push.frame);
  EXPECT_EQ(own_push.frame->type, 0x12);
  tc::ReadResult push = boris->read_opened();
  ASSERT_TRUE(push.frame);
  EXPECT_EQ(push.frame->type, 0x12);
  std::string push_text(push.frame->payload.begin(), push.frame->payload.end());
  EXPECT_TRUE(push_text.starts_with(R"({"MessageAppended":{"container_tenant_id":)" + d)) << push_text;
  EXPECT_NE(push_text.find(R"("text":"по TLS")"), std::string::npos);

  // 2500 bytes in chunks of 1000: two ordinary chunks and a last one of 500.
  Bytes file(2500);
  // 251 does not divide the chunk size of 1000, so the chunks begin at different points of the
  // pattern and cannot be swapped without changing the file.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i % 251);
  anna->send_sealed(0x10, tc::text_bytes(R"({"req_id":3,"body":{"BeginUpload":{"container_tenant_id":)" + d +
                                         R"(,"media_kind":"document","filename":null,"total_len":2500}}})"));
  tc::ReadResult begun = anna->read_opened();
  ASSERT_TRUE(begun.frame);
  json b = json::parse(begun.frame->payload);
  const std::string key = b["body"]["UploadBegun"]["upload_key"].dump();
  EXPECT_EQ(b["body"]["UploadBegun"]["chunk_bytes"], 1000);
  // The offsets are 0, 1000 and 2000. At 2000 the sum 3000 is past the 2500 bytes, so that chunk
  // holds 500 and goes out with op 3, while the other two use op 2.
  for (std::uint64_t offset = 0, transfer = 1; offset < file.size(); offset += 1000, ++transfer) {
    Bytes data(file.begin() + static_cast<std::ptrdiff_t>(offset),
               file.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(file.size(), offset + 1000)));
    std::uint8_t op = offset + 1000 >= file.size() ? 3 : 2;
    anna->send_sealed(0x40, range_request(op, transfer, key, offset, static_cast<std::uint32_t>(data.size()),
                                          tc::hash256(data), file.size(), tc::hash256(file), data));
    tc::ReadResult r = anna->read_opened();
    ASSERT_TRUE(r.frame);
    EXPECT_EQ(r.frame->type, 0x41);
    EXPECT_EQ(r.frame->flags, 1);
    RangeAnswer reply = read_range_reply(r.frame->payload);
    EXPECT_EQ(reply.transfer, transfer);
    EXPECT_EQ(reply.status, 0);
  }
  auto stored = messenger.upload(std::stoll(key));
  // The upload is looked up while the peer is still running, and the peer is stopped only after
  // the stored bytes have been compared.
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->complete);
  EXPECT_EQ(tc::hash256(stored->bytes), tc::hash256(file));
  peer.stop();
}

}  // namespace
}  // namespace korvenna::peer

namespace korvenna::peer {
namespace {

TEST(MessengerOptions, BadMessengerOptionsExitWithTwoAndTheNamesParse) {
  // The values cover unknown names, missing arguments, text that is no number and numbers outside
  // the range: 0 is refused for a chunk because chunks count from 1, and 4294967296 is one more
  // than 32 bits hold. The demo counts are also refused together with --no-demo.
  const char* bad[] = {"--fault-request bogus",
                       "--fault-request",
                       "--answer-form arrays",
                       "--fault-range ok",
                       "--fault-range-chunk 0",
                       "--fault-range-chunk x",
                       "--chunk-bytes -1",
                       "--chunk-bytes 4294967296",
                       "--fault-on",
                       "--demo-chats",
                       "--demo-chats x",
                       "--demo-chats -1",
                       "--demo-chats 100001",
                       "--demo-messages 1e3",
                       "--no-demo --demo-messages 5",
                       "--demo-huge 6000001",
                       "--demo-huge x",
                       "--no-demo --demo-huge 9"};
  for (const char* args : bad) {
    // Runs the real program through the shell. Its messages are thrown away because only the exit
    // code counts, and the state folder lies under a path that should not exist, so a run that
    // accepted its options by mistake would find no usable state.
    std::string command = std::string(KORVENNA_PEER_EXE) + " " + args + " --state-dir /nonexistent/never 2>/dev/null";
    int status = std::system(command.c_str());
    // Checked first, because the exit code means something only when the program ended by itself
    // and was not killed by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
  }
  for (std::string_view n : {"none", "silence", "wrong-kind", "malformed-json", "unknown-req-id", "close", "stop"}) {
    auto f = request_fault_from_name(n);
    ASSERT_TRUE(f) << n;
    // Converting the value back has to give the same name, so two names leading to one fault would
    // be found here.
    EXPECT_EQ(request_fault_name(*f), n);
  }
  for (std::string_view n : {"object", "array", "unknown-keys"}) {
    auto f = answer_form_from_name(n);
    ASSERT_TRUE(f) << n;
    EXPECT_EQ(answer_form_name(*f), n);
  }
  const std::pair<std::string_view, RangeStatus> statuses[] = {{"not-found", RangeStatus::NotFound},
                                                               {"forbidden", RangeStatus::Forbidden},
                                                               {"range-err", RangeStatus::RangeErr},
                                                               {"checksum-err", RangeStatus::ChecksumErr},
                                                               {"internal", RangeStatus::Internal}};
  for (const auto& [n, s] : statuses) {
    // A status name gives a pair: the fault kind Status and the status to answer with. The names
    // silence and close give other kinds, so only their first part is looked at.
    auto f = range_fault_from_name(n);
    ASSERT_TRUE(f) << n;
    EXPECT_EQ(f->first, RangeFault::Status);
    EXPECT_EQ(f->second, s);
  }
  EXPECT_EQ(range_fault_from_name("silence")->first, RangeFault::Silence);
  EXPECT_EQ(range_fault_from_name("close")->first, RangeFault::Close);
  // Ok is the name of success and not a fault that can be asked for.
  EXPECT_FALSE(range_fault_from_name("Ok"));
  // This name is the status as it is called in the code, not the checksum-err spelling that the
  // option takes, so the two functions are not each other's reverse.
  EXPECT_EQ(range_status_name(RangeStatus::ChecksumErr), "ChecksumErr");
}

}  // namespace
}  // namespace korvenna::peer
