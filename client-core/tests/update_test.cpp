// The update client: the version rules and the manifest as tables, and the fetch against the
// test peer's update server over TLS on 127.0.0.1 (the peer's TLS and signing are its own).
#include "korvenna/client_core/update.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvenna/async/task.hpp"
#include "korvenna/async/test_runtime.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/crypto/sign.hpp"
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/peer/gost.hpp"
#include "korvenna/peer/update_server.hpp"

namespace korvenna::client_core {

// GoogleTest finds this printer by argument-dependent lookup, so it stands in the named namespace.
// Inside the unnamed one below, that lookup would miss it and a failed status comparison would not
// show the JSON text.
void PrintTo(const UpdateStatus& s, std::ostream* os) {
  *os << update_status_json(s);
}

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using peer::HttpFault;

// Char values above 0x7F wrap modulo 256, so "\xFF" becomes the byte 255 whether char is signed or
// not. text_of goes the other way, and the pair loses nothing.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

std::string text_of(const std::vector<std::uint8_t>& b) {
  return {b.begin(), b.end()};
}

// The offset expected is the one just past the final LF, which is also where the body starts.
// "HTTP/1.0 200 OK" has 15 characters and CR LF CR LF adds 4, hence 19, and the later CR LF CR LF
// in the body must not move it.
TEST(FindHeaderEnd, FindsOnlyTheFirstCrLfCrLf) {
  struct Case {
    std::string_view bytes;
    std::optional<std::size_t> end;
  };
  // The last row is a false start: the first CR is followed by another CR, so the match has to
  // begin again at offset 1 and ends at 5.
  const Case cases[] = {
      {"", std::nullopt},
      {"\r\n\r", std::nullopt},
      {"\r\n\r\n", 4},
      {"HTTP/1.0 200 OK\r\n\r\nbody\r\n\r\nmore", 19},
      {"a\n\nb", std::nullopt},          // LF LF is no end
      {"a\r\n\nb\n\r\n", std::nullopt},  // nor are the mixed runs
      {"\r\r\n\r\n", 5},
  };
  for (const auto& c : cases) {
    const auto b = bytes_of(c.bytes);
    EXPECT_EQ(find_header_end(b), c.end) << testing::PrintToString(std::string(c.bytes));
  }
}

// A sequence that is valid so far but cut short gives one U+FFFD, while a byte that can't continue
// what precedes it starts anew. After F4 only 80 to 8F may follow, so F4 90 80 80 breaks at once
// and each of its four bytes gets its own replacement. ED A0 80 gives three the same way, and C0,
// which starts no valid sequence, gives two with AF.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"0.1.13", "0.1.13"},
      {"\xD0\x92\xD0\xB5\xD1\x80\xD0\xB0", "\xD0\x92\xD0\xB5\xD1\x80\xD0\xB0"},  // Cyrillic stays
      {"a\xFFz", "a\uFFFDz"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // a cut sequence is one replacement
      {"\xE2\x82z", "\uFFFDz"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // an overlong form
      {"\uFEFF1", "\uFEFF1"},                                                    // the BOM is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(bytes_of(c.in)), c.out) << testing::PrintToString(std::string(c.in));
  }
}

// The comparison goes part by part as numbers, with the shorter list filled up with zeros. "v1.0"
// reads as 0, 0 and so loses to 0, 1, 12 at the second part, while "v0.1.13" still wins at the
// third, since its spoiled first part would have been 0 anyway. A "-rc1" tail doesn't count, so
// 12-rc1 equals 12.
TEST(CompareVersions, ReadsPartsTheWayTheManifestIsMeantToBeRead) {
  using std::strong_ordering;
  struct Case {
    std::string_view a, b;
    strong_ordering order;
  };
  // Twenty nines exceed the largest 64-bit signed value, which has 19 digits.
  const std::string nines(20, '9');
  // The rows hold string_views, so the joined text needs a named string that outlives the table. A
  // temporary inside the initializer would be gone before the loop reads it.
  const std::string nines_version = "0.1." + nines;
  const Case cases[] = {
      {"1.2", "1.2.0", strong_ordering::equal},  // a missing part is 0
      {"0.1.12-rc1", "0.1.12", strong_ordering::equal},
      {"0.1.13-beta", "0.1.12", strong_ordering::greater},
      {"v0.1.13", "0.1.12", strong_ordering::greater},  // "v0" reads as 0
      {"v1.0", "0.1.12", strong_ordering::less},
      {"0.1.12+1", "0.1.12", strong_ordering::less},  // "12+1" reads as 0
      {"0.1.13 beta", "0.1.12", strong_ordering::less},
      {"0.1.012", "0.1.12", strong_ordering::equal},
      {"+1.0", "1.0", strong_ordering::equal},
      {"0.1. 13", "0.1.12", strong_ordering::greater},
      {nines_version, "0.1.12", strong_ordering::less},  // the overflowing part is 0
      {"0.2", "0.1.99", strong_ordering::greater},
      {"", "0", strong_ordering::equal},
      {"", "0.0.1", strong_ordering::less},
      {"0.1.12.", "0.1.12", strong_ordering::equal},
      {"0.1.12", "0.1.13", strong_ordering::less},
  };
  for (const auto& c : cases) {
    // The two texts go into the message because a bare true or false would not tell which row
    // failed.
    EXPECT_TRUE(compare_versions(c.a, c.b) == c.order) << c.a << " against " << c.b;
  }
}

// A text with n dots gives n + 1 parts, so even the empty text has one part, 0. White space around
// a part and a single leading plus are accepted; anything else that isn't a number makes that part
// 0 and leaves its neighbours alone, as "+3.++3.3a" giving 3, 0, 0 shows.
TEST(ParseVersionParts, SplitsAtEveryDot) {
  struct Case {
    std::string_view text;
    std::vector<std::int64_t> parts;
  };
  const Case cases[] = {
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {"1.2.", {1, 2, 0}},
      {" 7 .\t8", {7, 8}},
      {"9223372036854775807", {9223372036854775807}},
      {"9223372036854775808", {0}},
      {"99999999999999999999", {0}},
      {"+", {0}},
      {"+3.++3.3a", {3, 0, 0}},
      {"\u30005", {5}},  // U+3000 is white space
      {"\uFEFF5", {0}},  // U+FEFF is not
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;
}

TEST(StatusFromManifest, LinesAndTheThreeFields) {
  struct Case {
    std::string_view manifest;
    UpdateStatus status;
  };
  const Case cases[] = {
      {"0.1.13\n2026-12-01\n", {true, "0.1.12", "0.1.13", "2026-12-01", ""}},
      {"0.1.13\r\n2026-12-01\r\nignored\r\n", {true, "0.1.12", "0.1.13", "2026-12-01", ""}},
      {"0.1.12\n", {false, "0.1.12", "0.1.12", "", ""}},
      {" \t0.1.11 \n  date  ", {false, "0.1.12", "0.1.11", "date", ""}},
      {"0.1.13", {true, "0.1.12", "0.1.13", "", ""}},  // a last line without LF counts
      // The BOM stays in line 1 and zeroes its first part.
      {"\uFEFF1.0.0\n", {false, "0.1.12", "\uFEFF1.0.0", "", ""}},
      {"1.0.0\n", {true, "0.1.12", "1.0.0", "", ""}},
      {"", {false, "0.1.12", "", "", std::string(kEmptyManifestText)}},
      {"\n0.1.13\n", {false, "0.1.12", "", "0.1.13", std::string(kEmptyManifestText)}},
      {" \r\n", {false, "0.1.12", "", "", std::string(kEmptyManifestText)}},
      {"0.1.12\r\r\n", {false, "0.1.12", "0.1.12", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_from_manifest(c.manifest, "0.1.12"), c.status) << testing::PrintToString(std::string(c.manifest));
  }
}

// The comparison is by exact text, so the key order matters as much as the values. Cyrillic passes
// through unescaped, while a quote and a line feed come out as backslash escapes, which the raw
// string spells literally.
TEST(UpdateStatusJson, FiveKeysInOrderWithoutBlanks) {
  EXPECT_EQ(update_status_json({true, "0.1.12", "0.1.13", "1 дек", ""}),
            R"({"available":true,"current":"0.1.12","server_version":"0.1.13","server_date":"1 дек","error":""})");
  EXPECT_EQ(
      update_status_json({false, "0.1.12", "", "", "HTTP не 200: \"x\"\n"}),
      R"({"available":false,"current":"0.1.12","server_version":"","server_date":"","error":"HTTP не 200: \"x\"\n"})");
}

// A folder of update files that goes away with the test.
class TempFolder {
 public:
  // mkdtemp overwrites the six X characters in place, so it needs a writable string of its own. If
  // it fails, path_ stays empty, which start_peer checks before serving anything from it.
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvenna-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, and an
  // empty path means there is no folder to remove.
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // Binary mode keeps CR LF and zero bytes as given, and trunc replaces an earlier file of that
  // name. A name may contain a subfolder, but the folder must exist already: ofstream creates
  // none, so the tests call create_directories first.
  void write(const std::string& name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::filesystem::path path_;
};

// Fixture that runs a peer and a client runtime in one process. A test starts the peer, puts files
// in folder_ or answers in a handler, adjusts settings_, and then fetches with get or get_within.
class UpdateFetchTest : public ::testing::Test {
 protected:
  // The peer is stopped and the runtime finished while all members still exist. Left to the member
  // destructors alone, settings_ would go first and the peer would still be up at that point.
  ~UpdateFetchTest() override {
    peer_.stop();
    runtime_.finish();
  }

  // An ASSERT in here only leaves this function, not the test, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop when the peer didn't start.
  void start_peer(bool tls12_only = false) {
    ASSERT_FALSE(folder_.path().empty());
    // The fixture and the peer share this server object, so a later set_fault acts on the running
    // peer and connections() reads its live counts.
    updates_ = std::make_shared<peer::UpdateServer>(peer::UpdateServerConfig{folder_.path(), HttpFault::None, 5ms});
    peer::PeerConfig config;
    config.http = updates_;
    config.tls12_only = tls12_only;
    auto started = peer::testing::EmbeddedPeer::start(std::move(config));
    ASSERT_TRUE(started) << started.error();
    peer_ = std::move(*started);
    settings_.host = peer::testing::kHost;
    // The port is known only once the peer runs, so the settings are filled in after the start.
    settings_.port = peer_->port();
    settings_.current_version = "0.1.12";
    settings_.manifest_path = "/update/version-linux.txt";
  }

  // Serves a handler of the test's own instead of the folder. updates_ stays null and neither the
  // version nor the manifest path is set, so after this call only plain fetches make sense, not
  // set_fault or connections.
  void start_peer_with(std::shared_ptr<peer::HttpHandler> handler) {
    peer::PeerConfig config;
    config.http = std::move(handler);
    auto started = peer::testing::EmbeddedPeer::start(std::move(config));
    ASSERT_TRUE(started) << started.error();
    peer_ = std::move(*started);
    settings_.host = peer::testing::kHost;
    settings_.port = peer_->port();
  }

  using Fetched = std::expected<std::vector<std::uint8_t>, std::string>;

  // The fetch's result, or none when it has not ended within `bound`; such a fetch is aborted
  // (it holds nothing of the test's stack) so that the next one starts alone.
  std::optional<Fetched> get_within(std::string path, std::size_t limit, std::chrono::milliseconds bound) {
    // Result and promise live on the heap and are shared with the task, because the task can still
    // be running when this function gives up and returns.
    auto out = std::make_shared<std::optional<Fetched>>();
    auto ended = std::make_shared<std::promise<void>>();
    auto done = ended->get_future();
    // The task gets its own copy of the settings and the path, so tests may change settings_ for
    // the next fetch while an old one is still winding down.
    const async::TaskHandle task = async::spawn(
        runtime_.executor(),
        [settings = settings_, path = std::move(path), limit, out, ended]() mutable -> asio::awaitable<void> {
          *out = co_await update_http_get(std::move(settings), std::move(path), limit);
          // Signalled after *out is written, so a waiter that sees the future ready also sees the
          // complete result.
          ended->set_value();
        });
    if (done.wait_for(bound) == std::future_status::ready) return std::move(*out);
    task.abort();
    // An abort is only a request, so this polls for the task's end, 1000 times 10 ms or about 10
    // seconds at most, and then reports no result either way.
    for (int i = 0; i < 1000 && !task.finished(); ++i) std::this_thread::sleep_for(10ms);
    return std::nullopt;
  }

  // Runs one fetch to its end and hands back its result. The lambda captures by reference, which
  // relies on run() returning only after the coroutine has finished. The starting value "not run"
  // makes a fetch that never stored anything show up as an error instead of an empty body.
  std::expected<std::vector<std::uint8_t>, std::string> get(std::string path, std::size_t limit = kBinaryLimit) {
    std::expected<std::vector<std::uint8_t>, std::string> out = std::unexpected(std::string("not run"));
    runtime_.run([&]() -> asio::awaitable<void> { out = co_await update_http_get(settings_, path, limit); });
    return out;
  }

  // Members are destroyed in reverse order, so the runtime, declared first, goes last, and the
  // folder goes after the peer and the fixture's hold on the server that reads from it.
  async::TestRuntime runtime_;
  TempFolder folder_;
  std::shared_ptr<peer::UpdateServer> updates_;
  peer::testing::EmbeddedPeer peer_;
  UpdateSettings settings_;
};

// The five lines are the request line, three headers and the blank line that ends the head. The
// text is compared whole, so a changed order, an added header or a port after the host would fail
// the test.
TEST_F(UpdateFetchTest, SendsExactlyTheFiveLinesWithAlpnHttp11) {
  ASSERT_NO_FATAL_FAILURE(start_peer());
  folder_.write("v.txt", "0.1.13\n");
  auto body = get("/v.txt");
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(text_of(*body), "0.1.13\n");
  const auto reports = peer_->reports();
  // Must hold before reports[0] is read, and also shows that one fetch makes one connection.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].alpn, "http/1.1");
  EXPECT_EQ(reports[0].http_request,
            "GET /v.txt HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: korvenna-updater\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(updates_->connections("/v.txt"), 1u);
}

// Each response form of the server, over TLS 1.3 and over TLS 1.2.
class UpdateEdgeCaseTest : public UpdateFetchTest, public ::testing::WithParamInterface<bool> {};

// Runs once per TLS version, and the expected results don't depend on which one is used.
TEST_P(UpdateEdgeCaseTest, ResponsesAndTheirResults) {
  const bool tls12 = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_peer(tls12));
  struct Case {
    const char* name;
    // A default string_view has a null data pointer, whereas "" points at a literal. That is how
    // "missing" writes no file and "empty" writes one of zero bytes.
    std::string_view file;  // the served file; nullptr data: no file
    HttpFault fault;
    std::expected<std::string, std::string> result;  // the body, or the error text (a prefix for "read: ")
  };
  // A status line without a reason phrase is refused even with code 200. The body is what follows
  // the first CR LF CR LF up to the end of the stream: later blank lines belong to it, and a too
  // short length header doesn't cut it, so all 12 bytes of "hello, world" come back. A stream that
  // ends without TLS close_notify is a read error though "hello" was served, since a cut-off body
  // would look the same.
  const Case cases[] = {
      {"hello", "hello", HttpFault::None, "hello"},
      {"empty", "", HttpFault::None, ""},
      {"no-reason", "hello", HttpFault::NoReason, std::unexpected("HTTP не 200: HTTP/1.0 200")},
      {"not-found", "hello", HttpFault::NotFound, std::unexpected("HTTP не 200: HTTP/1.1 404 Not Found")},
      {"missing", std::string_view(), HttpFault::None, std::unexpected("HTTP не 200: HTTP/1.0 404 Not Found")},
      {"lf-only", "hello", HttpFault::LfOnly, std::unexpected("HTTP: нет границы заголовков/тела")},
      {"no-lf", "hello", HttpFault::NoLf, std::unexpected("HTTP не 200: ")},
      {"crlf-in-body", "a\r\n\r\nb\r\n\r\n", HttpFault::None, "a\r\n\r\nb\r\n\r\n"},
      {"longer-than-length", "hello, world", HttpFault::ShortLength, "hello, world"},
      {"drip", "slow\r\n", HttpFault::Drip, "slow\r\n"},
      {"no-close-notify", "hello", HttpFault::NoCloseNotify, std::unexpected("read: ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".bin";
    if (c.file.data() != nullptr) folder_.write(name, c.file);
    // The fault stays set until the next call, so each row sets its own, HttpFault::None included.
    updates_->set_fault(c.fault);
    auto got = get("/" + name);
    if (c.result) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(text_of(*got), *c.result);
    } else if (c.result.error() == "read: ") {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with("read: ")) << got.error();
      // "read: " is 6 characters long, so a greater size means there is text after the prefix.
      EXPECT_GT(got.error().size(), 6u) << "the read error's own text follows";
    } else {
      ASSERT_FALSE(got) << text_of(*got);
      EXPECT_EQ(got.error(), c.result.error());
    }
  }
  // Covers the failed rows too: their connections also used the TLS version under test.
  for (const auto& r : peer_->reports()) EXPECT_EQ(r.tls_version, tls12 ? "TLSv1.2" : "TLSv1.3");
}

// The suffix becomes part of the test name, which must be letters and digits, so "TLSv1.2" itself
// would not do.
INSTANTIATE_TEST_SUITE_P(TlsVersions, UpdateEdgeCaseTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Tls12") : std::string("Tls13"); });

// A space can't occur in a server name, so the client refuses "bad host" by itself, still naming
// host and port in the error.
TEST_F(UpdateFetchTest, AHostThatIsNoServerNameFailsBeforeAnyConnection) {
  ASSERT_NO_FATAL_FAILURE(start_peer());
  folder_.write("v.txt", "1");
  settings_.host = "bad host";
  auto bad = get("/v.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "TLS-коннект к bad host:" + std::to_string(peer_->port()) + ": битый SNI для TLS");
  // A good fetch after it is the peer's first connection.
  settings_.host = peer::testing::kHost;
  ASSERT_TRUE(get("/v.txt"));
  // Had the bad host reached the peer, there would be two reports here.
  EXPECT_EQ(peer_->reports().size(), 1u);
}

// The top-level name .invalid is reserved never to resolve. Only the prefix is compared, because
// the rest is the resolver's own wording and differs between systems.
TEST_F(UpdateFetchTest, ANameWithoutAddressGivesTheConnectText) {
  ASSERT_NO_FATAL_FAILURE(start_peer());
  settings_.host = "nothing.invalid";
  auto bad = get("/v.txt");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("TLS-коннект к nothing.invalid:" + std::to_string(peer_->port()) + ": "))
      << bad.error();
}

// The bound is cut to 300 ms to keep the test short, and the same number must appear in the error
// text.
TEST_F(UpdateFetchTest, ASilentServerEndsTheReadAfterTheIdleBound) {
  ASSERT_NO_FATAL_FAILURE(start_peer());
  folder_.write("v.txt", "1");
  updates_->set_fault(HttpFault::Silence);
  settings_.idle_timeout = 300ms;
  auto got = get("/v.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "read: сервер обновлений не присылал данных 300 мс");
  // The connection is let go: the peer sees the client's end.
  EXPECT_TRUE(peer_->wait_until([](const auto& rs) { return rs.size() == 1 && !rs[0].end.empty(); }));
}

// Limits are inclusive: 65 bytes pass a limit of 65 and 66 don't. A signature is 64 bytes, so the
// limit leaves room for one extra byte, and a 65-byte signature reaches the length check, which
// can then name its size.
TEST_F(UpdateFetchTest, ABodyOrAHeadBeyondItsLimitIsRefused) {
  ASSERT_NO_FATAL_FAILURE(start_peer());
  folder_.write("big.txt", std::string(2 * 1024 * 1024, 'x'));
  folder_.write("sig", std::string(66, 's'));
  folder_.write("sig65", std::string(65, 's'));

  auto big = get("/big.txt", kManifestLimit);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "HTTP: тело ответа длиннее 65536 байт");
  auto sig = get("/sig", kSignatureLimit);
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error(), "HTTP: тело ответа длиннее 65 байт");
  auto sig65 = get("/sig65", kSignatureLimit);
  ASSERT_TRUE(sig65) << sig65.error();
  EXPECT_EQ(sig65->size(), 65u);

  // With LF-only lines the head never ends: the read stops at the head's limit.
  updates_->set_fault(HttpFault::LfOnly);
  // The short "lf-only" file elsewhere gets the missing-boundary error because its stream ends
  // early. Here 2 MiB without CR LF CR LF hit the head limit first.
  auto head = get("/big.txt", kManifestLimit);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "HTTP: заголовок ответа длиннее 16384 байт");

  // A refusal is reported as such, whatever its size.
  updates_->set_fault(HttpFault::NoReason);
  // The 2 MiB body is far over the manifest limit, yet the status line decides the error, not the
  // size.
  auto refused = get("/big.txt", kManifestLimit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "HTTP не 200: HTTP/1.0 200");
}

// Answers of the test's own by request path: the whole response as given, cut into the given
// pieces (each written as one TLS record, so each is what one read of the client gets).
class CraftedAnswers : public peer::HttpHandler {
 public:
  // Setting a path again replaces its reply. The lock is needed because the test adds rows while
  // the peer is running and may call respond from another thread.
  void set(const std::string& path, peer::HttpReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  peer::HttpReply respond(std::string_view head, const peer::StaticKey&) override {
    // The search starts behind the four characters of "GET ". For "GET /row0 HTTP/1.0" the next
    // space is at 9, so the path is the 5 characters "/row0". Without a second space the path is
    // empty and the answer is normally the 404 below.
    const auto space = head.find(' ', 4);
    const std::string path(head.substr(4, space == std::string_view::npos ? 0 : space - 4));
    std::lock_guard lock(mutex_);
    const auto it = replies_.find(path);
    // Returns a copy, so the stored reply stays in place and the path can be asked for again.
    if (it != replies_.end()) return it->second;
    peer::HttpReply missing;
    missing.bytes = "HTTP/1.0 404 Not Found\r\n\r\n";
    return missing;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, peer::HttpReply> replies_;
};

// A 200 head of exactly `size` bytes, CR LF CR LF included.
std::string head_of_size(std::size_t size) {
  // The fixed start has 25 characters and the end has 4, so a size of 100 gets 71 fill letters.
  // The size must be at least 29: the subtraction is unsigned and would wrap below that.
  const std::string start = "HTTP/1.0 200 OK\r\nX-Fill: ";
  return start + std::string(size - start.size() - 4, 'h') + "\r\n\r\n";
}

std::string body_of_size(std::size_t size) {
  std::string body(size, '\0');
  // The letters a to w repeat every 23 bytes, so a lost or doubled byte shifts all that follow and
  // is noticed. There is no CR or LF in the pattern that could pass for a head's end.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

// Responses around the head's and the body's limits, their ends split across TLS records in the
// ways that matter: each must end with its body or its limit text, never wait for bytes it has
// no room for.
TEST_F(UpdateFetchTest, AnswersAroundTheLimitsEndWithTheirBodyOrTheirLimitText) {
  auto answers = std::make_shared<CraftedAnswers>();
  ASSERT_NO_FATAL_FAILURE(start_peer_with(answers));
  // Long enough for any row on a loaded machine; a row that has not ended by the test's own bound
  // is a read that will never end.
  settings_.idle_timeout = 5s;
  const std::string head_text = "HTTP: заголовок ответа длиннее 16384 байт";
  const std::string manifest_text = "HTTP: тело ответа длиннее 65536 байт";
  const std::string signature_text = "HTTP: тело ответа длиннее 65 байт";
  constexpr std::size_t kHead = kHeadLimit;
  struct Case {
    const char* name;
    std::size_t head;                 // the head's size, CR LF CR LF included
    std::size_t body;                 // the body's size
    // Sizes are taken from the front of the response. With a 16384-byte head, a 9-byte body and
    // {1, 9000}, the writes are 1, 9000 and the remaining 7392 bytes.
    std::vector<std::size_t> pieces;  // the records the response is cut into (the rest: one write)
    std::size_t limit;
    std::optional<std::string> error;  // none: the body comes back whole
  };
  // The head limit counts the closing CR LF CR LF. A piece of kHead - 2 puts the split between the
  // two CR LF pairs, and kHead - 3 puts it inside the first pair. In the 16400-byte row the second
  // read brings 409 bytes with the head's end among them, and the head is still refused, so
  // finding the end isn't enough. The last row sends 100 + 70 bytes as 170 single-byte records.
  const Case cases[] = {
      {"head one under the limit, one record", kHead - 1, 9, {kHead - 1}, kManifestLimit, std::nullopt},
      {"head at the limit, one record", kHead, 9, {kHead}, kManifestLimit, std::nullopt},
      {"head and body filling one record of 16 KiB", 16000, 384, {kHead}, kManifestLimit, std::nullopt},
      {"head at the limit, CR LF | CR LF across records", kHead, 9, {kHead - 2}, kManifestLimit, std::nullopt},
      {"head at the limit, CR | LF CR LF across records", kHead, 9, {kHead - 3}, kManifestLimit, std::nullopt},
      {"head at the limit in three records", kHead, 9, {1, 9000}, kManifestLimit, std::nullopt},
      {"head one over the limit", kHead + 1, 9, {}, kManifestLimit, head_text},
      {"head one over the limit, its last byte alone", kHead + 1, 9, {kHead, 1}, kManifestLimit, head_text},
      {"head end in the read that crosses the limit", 16400, 9, {16000}, kManifestLimit, head_text},
      {"20 KB head and a 62 KB manifest", 20000, 62000, {kHead}, kManifestLimit, head_text},
      {"16.4 KB head and a 60-byte signature", 16400, 60, {kHead}, kSignatureLimit, head_text},
      {"manifest at its limit", 100, kManifestLimit, {}, kManifestLimit, std::nullopt},
      {"manifest one under its limit", 100, kManifestLimit - 1, {}, kManifestLimit, std::nullopt},
      {"manifest one over its limit", 100, kManifestLimit + 1, {}, kManifestLimit, manifest_text},
      {"head and manifest both at their limits", kHead, kManifestLimit, {kHead}, kManifestLimit, std::nullopt},
      {"head at its limit, manifest one over", kHead, kManifestLimit + 1, {kHead}, kManifestLimit, manifest_text},
      {"signature at its limit after a head at its limit", kHead, 65, {kHead}, kSignatureLimit, std::nullopt},
      {"signature one under its limit", kHead, 64, {kHead - 1}, kSignatureLimit, std::nullopt},
      {"signature one over its limit", kHead, 66, {kHead}, kSignatureLimit, signature_text},
      {"signature one over its limit in the head's record", 200, 66, {}, kSignatureLimit, signature_text},
      {"head and an over-long signature one byte per record", 100, 70, std::vector<std::size_t>(170, 1),
       kSignatureLimit, signature_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference is the row's index, which gives each row its own path. It works only
    // while c is a reference into the array; a copy would have an unrelated address.
    const std::string path = "/row" + std::to_string(&c - cases);
    const std::string body = body_of_size(c.body);
    peer::HttpReply reply;
    reply.bytes = head_of_size(c.head) + body;
    reply.pieces = c.pieces;
    answers->set(path, std::move(reply));
    // The bound is well above the 5 s idle timeout. A server that merely goes quiet would end the
    // fetch with the idle error, so running into 30 s means the client itself makes no progress.
    auto got = get_within(path, c.limit, 30s);
    if (!got) {
      ADD_FAILURE() << "the fetch did not end";
      continue;
    }
    // Every row is checked, so that each one a fault reaches shows.
    if (c.error && *got) {
      ADD_FAILURE() << "a body of " << (*got)->size() << " bytes instead of: " << *c.error;
    } else if (c.error) {
      EXPECT_EQ(got->error(), *c.error);
    } else if (!*got) {
      ADD_FAILURE() << got->error();
    } else {
      // Here *got is the fetch's result and **got the body. Comparing inside EXPECT_TRUE keeps a
      // mismatch from printing two bodies of up to 64 KiB.
      EXPECT_TRUE(text_of(**got) == body) << "a body of " << (*got)->size() << " bytes instead of " << body.size();
    }
  }
}

// No .sig file is written: the peer signs the program with its static key when asked for the path
// with .sig added. The program is 300 KiB, under the size floor of download_verified_update, so
// the parts are fetched and verified one by one here.
TEST_F(UpdateFetchTest, TheServedSignatureVerifiesWithThePinnedKey) {
  ASSERT_NO_FATAL_FAILURE(start_peer());
  std::string program(300 * 1024, '\0');
  // Multiplying by the odd number 7 runs through all 256 byte values, so zero bytes, CR and LF are
  // in the download too.
  for (std::size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i * 7 + 3);
  folder_.write("korvenna-linux-x86_64", program);
  auto binary = get("/korvenna-linux-x86_64", kBinaryLimit);
  auto sig = get("/korvenna-linux-x86_64.sig", kSignatureLimit);
  ASSERT_TRUE(binary) << binary.error();
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(text_of(*binary), program);
  ASSERT_EQ(sig->size(), 64u);
  auto key = crypto::decode_public_key(peer_->static_key().pub);
  ASSERT_TRUE(key);
  auto signature = crypto::signature_from_bytes(*sig);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(crypto::verify_signature(*key, *binary, *signature));
  (*binary)[100] ^= 1;
  // One changed bit in the program is enough for the same signature to fail.
  EXPECT_FALSE(crypto::verify_signature(*key, *binary, *signature));
  EXPECT_EQ(updates_->connections("/korvenna-linux-x86_64.sig"), 1u);
}

// Runs the whole check, fetch, decoding and comparison together. In the "\xFF" row the bad byte
// turns into U+FFFD, which spoils the first part to 0, so 1.0.0 is not seen as newer than 0.1.12.
// A failed fetch comes back as the status's error with the running version still filled in.
TEST_F(UpdateFetchTest, TheCheckComparesThePublishedVersionWithTheRunningOne) {
  ASSERT_NO_FATAL_FAILURE(start_peer());
  std::filesystem::create_directories(folder_.path() / "update");
  struct Case {
    std::optional<std::string_view> manifest;  // nullopt: no manifest file
    UpdateStatus status;
  };
  const Case cases[] = {
      {"0.1.13\r\n2026-12-01\r\n", {true, "0.1.12", "0.1.13", "2026-12-01", ""}},
      {"0.1.12\n2026-11-01\n", {false, "0.1.12", "0.1.12", "2026-11-01", ""}},
      {"\xFFv1.0.0\n", {false, "0.1.12", "\uFFFDv1.0.0", "", ""}},
      {"", {false, "0.1.12", "", "", std::string(kEmptyManifestText)}},
      {std::nullopt, {false, "0.1.12", "", "", "HTTP не 200: HTTP/1.0 404 Not Found"}},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Clears the previous row's manifest; otherwise the row without one would be served the file
    // of the row before.
    std::filesystem::remove(folder_.path() / "update" / "version-linux.txt", ec);
    if (c.manifest) folder_.write("update/version-linux.txt", *c.manifest);
    UpdateStatus got;
    runtime_.run([&]() -> asio::awaitable<void> { got = co_await check_update_status(settings_); });
    EXPECT_EQ(got, c.status) << (c.manifest ? testing::PrintToString(std::string(*c.manifest)) : "no manifest");
  }
  // Five rows with one request each, the 404 included, so a failed check is not retried.
  EXPECT_EQ(updates_->connections("/update/version-linux.txt"), 5u);
}

// A program of `size` bytes that is not all one value, so that a changed byte changes its digest.
std::string program_of_size(std::size_t size) {
  std::string program(size, '\0');
  // 251 is prime, so the values run through 251 different bytes before repeating, starting 17,
  // 148, 28.
  for (std::size_t i = 0; i < size; ++i) program[i] = static_cast<char>((i * 131 + 17) % 251);
  return program;
}

// The order of the checks shows in the rows: first the size, then the signature's fetch, its
// length, and last the verification. Each error comes from the first check that fails.
TEST_F(UpdateFetchTest, TheDownloadInstallsOnlyWhatThePinnedKeySigned) {
  ASSERT_NO_FATAL_FAILURE(start_peer());
  auto pinned = crypto::decode_public_key(peer_->static_key().pub);
  ASSERT_TRUE(pinned);
  // Another long-term key, drawn the peer's way, to sign with.
  const peer::Bytes other_d = peer::gost::random_scalar(peer::gost::system_random());

  // Served writes no signature file and leaves signing to the peer. Bytes, OtherKey and OfOriginal
  // write a .sig file, which is then served in place of the peer's own signature.
  enum class Sig { Served, None, Bytes, OtherKey, OfOriginal };
  struct Case {
    const char* name;
    std::size_t size;
    Sig sig;
    std::size_t sig_size;  // for Sig::Bytes
    // Zero for programs below 1,000,000 bytes: they are refused before the signature is asked for.
    std::uint64_t sig_requests;
    std::optional<std::string> error;  // none: the program's bytes come back
  };
  const std::string rejected = "ГОСТ-подпись обновления НЕ прошла проверку — установка отклонена";
  // 999,999 and 1,000,000 bytes sit on both sides of the size floor. The signature of 64 zero
  // bytes passes the length check and is stopped only by the verification, hence the different
  // text from the 0, 63 and 65 byte rows.
  const Case cases[] = {
      {"just-too-small", 999'999, Sig::Served, 0, 0, "подозрительно малый бинарь: 999999 байт — отказ установки"},
      {"tiny", 1, Sig::Served, 0, 0, "подозрительно малый бинарь: 1 байт — отказ установки"},
      {"empty", 0, Sig::Served, 0, 0, "подозрительно малый бинарь: 0 байт — отказ установки"},
      {"floor", 1'000'000, Sig::Served, 0, 1, std::nullopt},
      {"larger", 1'500'001, Sig::Served, 0, 1, std::nullopt},
      {"empty-signature", 1'000'000, Sig::Bytes, 0, 1,
       "битая подпись обновления: InvalidSignatureLength { expected: 64, got: 0 }"},
      {"signature-65", 1'000'000, Sig::Bytes, 65, 1,
       "битая подпись обновления: InvalidSignatureLength { expected: 64, got: 65 }"},
      {"signature-63", 1'000'000, Sig::Bytes, 63, 1,
       "битая подпись обновления: InvalidSignatureLength { expected: 64, got: 63 }"},
      // 64 bytes of zeros: r = s = 0 is out of range, a well-formed but worthless signature.
      {"zero-signature", 1'000'000, Sig::Bytes, 64, 1, rejected},
      {"other-key", 1'000'000, Sig::OtherKey, 0, 1, rejected},
      {"one-byte-changed", 1'000'000, Sig::OfOriginal, 0, 1, rejected},
      {"no-signature", 1'000'000, Sig::None, 0, 1, "HTTP не 200: HTTP/1.0 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case, so that each path's connection count is the case's own.
    const std::string dir = std::string("c-") + c.name;
    std::filesystem::create_directories(folder_.path() / dir);
    settings_.binary_path = "/" + dir + "/korvenna-linux-x86_64";
    settings_.signature_path = settings_.binary_path + ".sig";
    const std::string binary_file = dir + "/korvenna-linux-x86_64";
    const std::string sig_file = binary_file + ".sig";
    std::string program = program_of_size(c.size);
    folder_.write(binary_file, program);
    switch (c.sig) {
      case Sig::Served:
        break;
      case Sig::None:  // the served signature needs the program's file; the path is made to miss
        settings_.signature_path = "/" + dir + "/missing.sig";
        break;
      case Sig::Bytes:
        folder_.write(sig_file, std::string(c.sig_size, '\0'));
        break;
      case Sig::OtherKey: {
        // A well-formed signature over the right bytes, but by a key that isn't the pinned one.
        const peer::Bytes sig = peer::gost::sign(other_d, bytes_of(program), peer::gost::system_random());
        folder_.write(sig_file, text_of(sig));
        break;
      }
      case Sig::OfOriginal: {  // the peer's own signature of the program, served for a copy of it
        folder_.write(dir + "/original", program);
        // Asked for under the name of the copy, so this extra request doesn't count towards
        // signature_path, which is still expected to see exactly one.
        auto sig = get("/" + dir + "/original.sig", kSignatureLimit);
        ASSERT_TRUE(sig) << sig.error();
        folder_.write(sig_file, text_of(*sig));
        // Flips one bit in the middle and keeps the length, so the size check passes and the
        // verification has to catch it.
        program[program.size() / 2] ^= 0x01;
        folder_.write(binary_file, program);
        break;
      }
    }
    std::expected<std::vector<std::uint8_t>, std::string> got = std::unexpected(std::string("not run"));
    runtime_.run([&]() -> asio::awaitable<void> { got = co_await download_verified_update(settings_, *pinned); });
    if (c.error) {
      ASSERT_FALSE(got) << "installed " << got->size() << " bytes";
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_TRUE(text_of(*got) == program) << "the program's bytes differ from the served ones";
    }
    // Counts are kept per path, so exactly one request here means neither a retry nor a second
    // download, whatever the outcome.
    EXPECT_EQ(updates_->connections(settings_.binary_path), 1u);
    EXPECT_EQ(updates_->connections(settings_.signature_path), c.sig_requests);
  }
}

TEST_F(UpdateFetchTest, ARefusedProgramIsReportedWithTheFetchTextAndNoSignatureIsAskedFor) {
  ASSERT_NO_FATAL_FAILURE(start_peer());
  auto pinned = crypto::decode_public_key(peer_->static_key().pub);
  ASSERT_TRUE(pinned);
  // Exactly at the size floor, so the refusal below comes from the fetch and not from the size.
  folder_.write("korvenna-linux-x86_64", program_of_size(1'000'000));
  struct Case {
    HttpFault fault;
    std::string error;
  };
  const Case cases[] = {
      {HttpFault::NotFound, "HTTP не 200: HTTP/1.1 404 Not Found"},
      {HttpFault::NoReason, "HTTP не 200: HTTP/1.0 200"},
  };
  std::uint64_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(peer::http_fault_name(c.fault)));
    updates_->set_fault(c.fault);
    std::expected<std::vector<std::uint8_t>, std::string> got = std::unexpected(std::string("not run"));
    runtime_.run([&]() -> asio::awaitable<void> { got = co_await download_verified_update(settings_, *pinned); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    // Both rows use the same path and the server's count keeps growing, so 1 is expected after the
    // first row and 2 after the second.
    EXPECT_EQ(updates_->connections("/korvenna-linux-x86_64"), ++requests);
  }
  EXPECT_EQ(updates_->connections("/korvenna-linux-x86_64.sig"), 0u);
}

}  // namespace
}  // namespace korvenna::client_core
