/*
 * Table-driven tests for the text-level helpers of the HTTP layer: turning a request path into a
 * target, reading a button from a JSON body, storing headers, building responses and recognising
 * page blob URLs. The tests share no state and can run in any order. Most loop over rows of input
 * and expected result and stream the input into the assertion, so a failure names its row and
 * later rows still run. The header test is the one where call order matters, because its lookups
 * depend on the fields added before them.
 */
#include "korvenna/desktop/http.hpp"

#include <gtest/gtest.h>

namespace korvenna::desktop {
namespace {

// The expected errors fix which rule wins. Without a leading "/ipc/" the result is NotIpc, even
// for "/ipc" itself. After "/ipc/window/" a bad remainder gives UnknownWindowOp, so "/ipc/window/"
// with nothing after it is not reported as BadCommandName.
TEST(IpcPath, CommandsWindowOperationsAndRefusals) {
  using R = std::expected<IpcTarget, IpcPathError>;
  struct Case {
    std::string_view path;
    R expected;
  };
  // These two lengths sit on either side of the limit: a 128-character name is accepted and a
  // 129-character one is refused.
  const std::string longest(128, 'a');
  const std::string too_long(129, 'a');
  // Case::path is a string_view, so the joined strings need named locals. A temporary built inside
  // the table would be destroyed before the loop reads it.
  const std::string longest_path = "/ipc/" + longest;
  const std::string too_long_path = "/ipc/" + too_long;
  const Case cases[] = {
      {"/ipc/connect_and_login", IpcCommand{"connect_and_login"}},
      {"/ipc/upload_media_chunked", IpcCommand{"upload_media_chunked"}},
      {"/ipc/Mixed_Case9", IpcCommand{"Mixed_Case9"}},
      {longest_path, IpcCommand{longest}},
      {"/ipc/window/minimize", IpcWindow{WindowOp::Minimize}},
      {"/ipc/window/toggle_maximize", IpcWindow{WindowOp::ToggleMaximize}},
      {"/ipc/window/close", IpcWindow{WindowOp::Close}},
      {"/ipc/window/is_maximized", IpcWindow{WindowOp::IsMaximized}},
      {"/ipc/window/start_drag", IpcWindow{WindowOp::StartDrag}},
      // "window" alone is a command name; the dispatcher refuses it as unknown.
      {"/ipc/window", IpcCommand{"window"}},
      {"/ipc/window/", std::unexpected(IpcPathError::UnknownWindowOp)},
      {"/ipc/window/Minimize", std::unexpected(IpcPathError::UnknownWindowOp)},
      {"/ipc/window/minimize/", std::unexpected(IpcPathError::UnknownWindowOp)},
      {"/ipc/window/hide", std::unexpected(IpcPathError::UnknownWindowOp)},
      {"/ipc/", std::unexpected(IpcPathError::BadCommandName)},
      {too_long_path, std::unexpected(IpcPathError::BadCommandName)},
      {"/ipc/bad%20name", std::unexpected(IpcPathError::BadCommandName)},
      {"/ipc/a/b", std::unexpected(IpcPathError::BadCommandName)},
      {"/ipc/send-message", std::unexpected(IpcPathError::BadCommandName)},
      {"/ipc/../index.html", std::unexpected(IpcPathError::BadCommandName)},
      {"/ipc/имя", std::unexpected(IpcPathError::BadCommandName)},
      {"/index.html", std::unexpected(IpcPathError::NotIpc)},
      {"/", std::unexpected(IpcPathError::NotIpc)},
      {"", std::unexpected(IpcPathError::NotIpc)},
      {"/ipc", std::unexpected(IpcPathError::NotIpc)},
      {"/IPC/load_login", std::unexpected(IpcPathError::NotIpc)},
      {"ipc/load_login", std::unexpected(IpcPathError::NotIpc)},
  };
  // Comparing std::expected values checks the error code too, so a path refused for the wrong
  // reason also fails.
  for (const Case& c : cases) EXPECT_EQ(parse_ipc_path(c.path), c.expected) << c.path;
}

// Whole numbers from 1 to 5 are accepted. 4294967297 is 2^32 + 1, which would become 1 if it were
// narrowed to 32 bits before the range check.
TEST(DragButton, OnlyAnObjectWithAButtonNumber) {
  struct Case {
    std::string_view body;
    std::optional<int> button;
  };
  const Case cases[] = {
      {R"({"button": 1})", 1},
      {R"({"button":3,"extra":true})", 3},
      {R"({"button": 5})", 5},
      {R"({"button": 0})", std::nullopt},
      {R"({"button": 6})", std::nullopt},
      {R"({"button": -1})", std::nullopt},
      {R"({"button": 1.5})", std::nullopt},
      {R"({"button": "1"})", std::nullopt},
      {R"({"button": 4294967297})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"(1)", std::nullopt},
      {R"({"button": 1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_drag_button(c.body), c.button) << c.body;
}

TEST(Headers, CaseInsensitiveNamesAndFoldedRepeats) {
  Headers h;
  h.add("Content-Type", "application/octet-stream");
  h.add("X-Container", "-42");
  h.add("x-media-kind", "image");
  h.add("X-FILENAME", "photo 1.jpg");
  h.add("Accept", "a");
  h.add("ACCEPT", "b");
  h.add("x-empty", "");

  struct Case {
    std::string_view name;
    // A pointer, so that an absent header (nullptr) differs from one present with an empty value,
    // such as x-empty.
    const char* value;  // nullptr: absent
  };
  const Case cases[] = {
      {"content-type", "application/octet-stream"},
      {"CONTENT-TYPE", "application/octet-stream"},
      {"x-container", "-42"},
      {"x-Media-Kind", "image"},
      {"x-filename", "photo 1.jpg"},
      {"accept", "a, b"},
      {"x-empty", ""},
      {"x-missing", nullptr},
      {"", nullptr},
      {"x-container ", nullptr},
  };
  for (const Case& c : cases) {
    const std::string* found = h.find(c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
      // get() returns an empty string for an absent name, so find() is needed to tell absent from
      // empty.
      EXPECT_EQ(h.get(c.name), "") << c.name;
    } else {
      // ASSERT leaves the test here on a null result, since the next line dereferences the
      // pointer.
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(*found, c.value) << c.name;
    }
  }
  for (const Header& field : h.all()) EXPECT_EQ(field.name, ascii_lower(field.name));
  // Seven add() calls leave six fields, because Accept and ACCEPT fold into one with the value "a,
  // b".
  EXPECT_EQ(h.all().size(), 6u);

  // set() replaces the folded "a, b" instead of appending to it, so the field count stays at six.
  h.set("accept", "c");
  EXPECT_EQ(h.get("Accept"), "c");
  EXPECT_EQ(h.all().size(), 6u);
  h.set("X-New", "n");
  EXPECT_EQ(h.get("x-new"), "n");
}

// Statuses from 400 to 599 pass through and others become 500, so an error text given 200 or 302
// is still sent as a failure.
TEST(Answers, FailuresNeverLookLikeSuccess) {
  struct Case {
    int given;
    int sent;
  };
  const Case cases[] = {{400, 400}, {404, 404}, {500, 500}, {503, 503}, {599, 599}, {200, 500},
                        {0, 500},   {302, 500}, {399, 500}, {600, 500}, {-1, 500}};
  for (const Case& c : cases) {
    const Response r = text_response(c.given, "Ошибка");
    EXPECT_EQ(r.status, c.sent) << c.given;
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "Ошибка");
  }
  const Response json = json_response("null");
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.content_type, "application/json");
  EXPECT_EQ(std::string(json.body.begin(), json.body.end()), "null");
  // Zero bytes at both ends show that the body keeps its full length and is not cut at a NUL.
  const Response bytes = bytes_response({0, 255, 0});
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body, (std::vector<std::uint8_t>{0, 255, 0}));
}

// The match is case-sensitive and needs the slash after the host plus at least one more character.
// Without that slash in the comparison, "localhost.example" and "localhost:8080" would pass as the
// page's own origin.
TEST(PageObjectUrl, OnlyTheBlobsOfThePagesOwnOrigin) {
  const struct {
    const char* uri;
    bool own;
  } cases[] = {
      {"blob:korvenna://localhost/0b5e1c3a-8d2f-4c1e-9a7b-2f6d1e0c9b8a", true},
      {"blob:korvenna://localhost/x", true},
      {"blob:korvenna://localhost/", false},
      {"blob:korvenna://localhost", false},
      {"blob:korvenna://localhost.example/x", false},
      {"blob:korvenna://localhost:8080/x", false},
      {"blob:korvenna://localhost?x", false},
      {"blob:http://localhost/x", false},
      {"blob:null/x", false},
      {"BLOB:korvenna://localhost/x", false},
      {"korvenna://localhost/x", false},
      {"blob:", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_object_url(c.uri), c.own) << c.uri;
}

}  // namespace
}  // namespace korvenna::desktop
