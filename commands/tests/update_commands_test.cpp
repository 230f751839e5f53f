// check_for_update and download_and_install_update invoked by name against the test peer's update
// server over TLS on 127.0.0.1: the page's answer, the standard-error lines and the event of a
// check; the install's answers, lines and hand-over, with a hand-over of the test's own that
// writes into a folder of the test and records the start and the exit instead of doing them.
#include "korvenna/commands/update_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "korvenna/async/test_runtime.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/peer/gost.hpp"
#include "korvenna/peer/update_server.hpp"

namespace korvenna::commands {
namespace {

using namespace std::chrono_literals;

// Runs the two update commands from their names to their answers against a real TLS peer in the
// same process. A fixture publishes files into a temporary folder that the peer's update server
// serves, registers a command in a table, invokes it, and waits on a future that the reply fulfils
// from the runtime. Checks of the install build on the fixture for the update check and add a log
// shared by the hand-over steps, which tests use both to inject errors and to see what ran. Files
// and injected errors must be in place before the invocation, and captured standard error is read
// only after the answer or the recorded exit.
class TempFolder {
 public:
  // mkdtemp replaces the X characters of the pattern in place, so the string holds the real name
  // only after success. On failure path_ stays empty, and the fixtures assert on that before they
  // use the folder.
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvenna-update-cmd-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The empty check keeps a folder that was never created from being removed, and the error code
  // keeps a failed removal from throwing out of a destructor.
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One call of the event callback. The defaulted equality lets a test compare name and payload in
// one expectation.
struct Event {
  std::string name;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
};

// Only the lines of the update check: the peer may write lines of its own meanwhile.
std::vector<std::string> update_lines(const std::string& captured) {
  std::vector<std::string> out;
  std::istringstream in(captured);
  std::string line;
  while (std::getline(in, line)) {
    // getline drops the newline, so it is put back for comparison with the complete expected
    // lines.
    if (line.starts_with("[update]")) out.push_back(line + "\n");
  }
  return out;
}

class UpdateCommandTest : public ::testing::Test {
 protected:
  // Order matters here: the update folder must exist before publish opens a file in it, the server
  // must be in the config before the peer starts, and the port can be read only from a started
  // peer. A failed assertion returns from this method at once.
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    std::filesystem::create_directories(folder_.path() / "update");
    updates_ = std::make_shared<peer::UpdateServer>(peer::UpdateServerConfig{folder_.path()});
    peer::PeerConfig config;
    config.http = updates_;
    auto started = peer::testing::EmbeddedPeer::start(std::move(config));
    ASSERT_TRUE(started) << started.error();
    peer_ = std::move(*started);
    settings_ = update_settings_from_build();
    settings_.host = peer::testing::kHost;
    settings_.port = peer_->port();
  }
  // Peer and runtime are stopped explicitly in the body, while mutex_ and events_ still exist,
  // because the event callback reaches both through this. A derived fixture's own members are
  // already destroyed by then, so work still running must not depend on them.
  ~UpdateCommandTest() override {
    peer_.stop();
    runtime_.finish();
  }

  // Replaces the served manifest. The old file is removed first, so nullopt leaves none and the
  // server answers 404. The bytes go out unchanged, which lets a case choose its own line endings.
  void publish(std::optional<std::string_view> manifest) const {
    std::error_code ec;
    const auto file = folder_.path() / "update" / "version-linux.txt";
    std::filesystem::remove(file, ec);
    if (!manifest) return;
    std::ofstream out(file, std::ios::binary);
    out.write(manifest->data(), static_cast<std::streamsize>(manifest->size()));
  }

  // One invocation of check_for_update by name: its answer and the standard error meanwhile.
  std::pair<Answer, std::string> invoke_check() {
    CommandTable table;
    // Settings are passed on each invocation, so a test can change settings_ beforehand, as the
    // unreachable-server test does with the host. The callback locks because it may run on a
    // thread other than the test's.
    register_update_commands(table, runtime_.executor(), settings_, [this](std::string name, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::move(name), std::move(payload)});
    });
    // The reply shares ownership of the promise, so an answer that comes after the wait below has
    // given up still has a valid place to go.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    ::testing::internal::CaptureStderr();
    Invocation inv{"check_for_update", Payload::from_json("{}"),
                   Reply([answered](Answer a) { answered->set_value(std::move(a)); }, "check_for_update")};
    EXPECT_TRUE(invoke_handler(table, std::move(inv)));
    const bool in_time = answer.wait_for(60s) == std::future_status::ready;
    // The capture ends as soon as the answer is there, so the command must write its line before
    // it answers for the line to be seen. It also ends on a timeout, which leaves no capture open
    // for the next case.
    std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in_time) << "check_for_update did not answer";
    // Without this return, get() would block with no limit after a timeout. The default Answer
    // lets the caller's comparisons run and report instead.
    if (!in_time) return {Answer{}, captured};
    return {answer.get(), captured};
  }

  // Returns a copy taken under the lock, so a test can inspect it while callbacks may still add
  // events.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Declared first and therefore destroyed last of these members.
  async::TestRuntime runtime_;
  TempFolder folder_;
  std::shared_ptr<peer::UpdateServer> updates_;
  peer::testing::EmbeddedPeer peer_;
  client_core::UpdateSettings settings_;
  // Guards events_, which the callback fills and events() reads.
  std::mutex mutex_;
  std::vector<Event> events_;
};

TEST_F(UpdateCommandTest, LineAnswerAndEventInEachOutcome) {
  // The expected lines and JSON below spell out 0.1.12, so with another build version every case
  // would fail for the same reason; this stops the test first.
  ASSERT_EQ(settings_.current_version, "0.1.12");
  struct Case {
    const char* name;
    std::optional<std::string_view> manifest;
    std::string line;
    std::string json;
    bool event;
  };
  const Case cases[] = {
      {"newer", "0.1.13\n2026-12-01\n", "[update] проверка: текущая=0.1.12 сервер=0.1.13 доступно=true \n",
       R"({"available":true,"current":"0.1.12","server_version":"0.1.13","server_date":"2026-12-01","error":""})",
       true},
      {"current", "0.1.12\r\n2026-11-01\r\n", "[update] проверка: текущая=0.1.12 сервер=0.1.12 доступно=false \n",
       R"({"available":false,"current":"0.1.12","server_version":"0.1.12","server_date":"2026-11-01","error":""})",
       false},
      {"empty", "\n2026-11-01\n",
       "[update] проверка: текущая=0.1.12 сервер= доступно=false (ошибка: пустой манифест версии)\n",
       R"({"available":false,"current":"0.1.12","server_version":"","server_date":"2026-11-01","error":"пустой манифест версии"})",
       false},
      {"missing", std::nullopt,
       "[update] проверка: текущая=0.1.12 сервер= доступно=false (ошибка: HTTP не 200: HTTP/1.0 404 Not Found)\n",
       R"({"available":false,"current":"0.1.12","server_version":"","server_date":"","error":"HTTP не 200: HTTP/1.0 404 Not Found"})",
       false},
      // A control character of the server's cannot break the console line; the page gets it as it came.
      {"control", "0.2.0\x1b\n", "[update] проверка: текущая=0.1.12 сервер=0.2.0\\x1b доступно=true \n",
       R"({"available":true,"current":"0.1.12","server_version":"0.2.0\u001b","server_date":"","error":""})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.manifest);
    // Events pile up over the cases, so each case is judged by growth: "newer" takes the count
    // from 0 to 1, "control" from 1 to 2, and the three between leave it at 1. The event must be
    // delivered before the answer, since nothing waits for it afterwards.
    const std::size_t before = events().size();
    auto [answer, captured] = invoke_check();
    EXPECT_EQ(answer, (Answer{Answer::Kind::Json, c.json, {}}));
    EXPECT_EQ(update_lines(captured), std::vector<std::string>{c.line});
    const auto now = events();
    if (c.event) {
      // Fatal, because back() on an empty vector is undefined.
      ASSERT_EQ(now.size(), before + 1);
      EXPECT_EQ(now.back(), (Event{"update-available", c.json}));
    } else {
      EXPECT_EQ(now.size(), before);
    }
  }
  // Five cases with one connection each: the 404 of "missing" counts too, and no outcome leads to
  // a second try.
  EXPECT_EQ(updates_->connections("/update/version-linux.txt"), 5u);
}

// A failed connection is still a Json answer with the reason in its error field, not a Failed one,
// and no event is sent. The host is refused for its space while the port is the peer's real one.
TEST_F(UpdateCommandTest, AnUnreachableServerStillAnswersWithAStatus) {
  settings_.host = "bad host";
  auto [answer, captured] = invoke_check();
  // Built at run time because the port is known only once the peer has started. The same text is
  // expected in the JSON and in the console line; it holds no character that JSON would escape.
  const std::string error = "TLS-коннект к bad host:" + std::to_string(peer_->port()) + ": битый SNI для TLS";
  EXPECT_EQ(answer.kind, Answer::Kind::Json);
  EXPECT_EQ(answer.text,
            R"({"available":false,"current":"0.1.12","server_version":"","server_date":"","error":")" + error + "\"}");
  EXPECT_EQ(
      update_lines(captured),
      std::vector<std::string>{"[update] проверка: текущая=0.1.12 сервер= доступно=false (ошибка: " + error + ")\n"});
  EXPECT_TRUE(events().empty());
}

// What the test's hand-over did. The writer puts the bytes into `folder` as a new file, as the
// shell's does; `gate`, when set, holds the writer until the test opens it.
struct HandOverLog {
  std::filesystem::path folder;
  // Guards the other members that the steps and the test both touch. The gate is copied under it
  // but waited on without it.
  std::mutex mutex;
  std::vector<std::filesystem::path> written;
  std::vector<std::filesystem::path> started;
  int exits = 0;
  // Only handed on and recorded by the steps below, so it need not exist.
  std::filesystem::path target = "/opt/korvenna/korvenna";
  std::vector<std::filesystem::path> targets;  // the target of each start
  // Each of the three errors, when set, makes its step return that text before the step does or
  // records anything.
  std::optional<std::string> target_error;
  std::optional<std::string> write_error;
  std::optional<std::string> start_error;
  // A default shared_future is not valid, which the writer takes as no gate. A gate once opened
  // stays open for later writers.
  std::shared_future<void> gate;
  std::promise<void> writer_entered;
  // Keeps writer_entered from being fulfilled twice, which would throw when a second install
  // reaches the writer.
  bool entered_told = false;
  std::promise<void> exited;
};

// Builds the four steps around one log. Each lambda holds the shared pointer, so the log outlives
// the fixture's own reference if a step runs late. The steps read the log when called, not when
// registered, so a test may set errors after registration.
UpdateHandOver recording_hand_over(const std::shared_ptr<HandOverLog>& log) {
  UpdateHandOver steps;
  steps.target = [log]() -> std::expected<std::filesystem::path, std::string> {
    std::lock_guard lock(log->mutex);
    if (log->target_error) return std::unexpected(*log->target_error);
    return log->target;
  };
  steps.write_binary = [log](std::span<const std::uint8_t> bytes) -> std::expected<std::filesystem::path, std::string> {
    std::shared_future<void> gate;
    {
      std::lock_guard lock(log->mutex);
      // The gate is copied under the lock and waited on after the lock is released. Waiting with
      // the mutex held would block the test and the other steps for as long as the gate is closed.
      gate = log->gate;
      if (!log->entered_told) {
        log->entered_told = true;
        log->writer_entered.set_value();
      }
    }
    if (gate.valid()) gate.wait();
    std::lock_guard lock(log->mutex);
    // Read after the gate has opened, so an error set while the writer is held still takes effect.
    if (log->write_error) return std::unexpected(*log->write_error);
    // Numbered by the successful writes so far: the first file is korvenna-new-0, the next
    // korvenna-new-1. A failed write uses up no number.
    const auto path = log->folder / ("korvenna-new-" + std::to_string(log->written.size()));
    // The stream is declared after the lock and so closes before the mutex is released; whoever
    // locks next and finds the path in the log can read the complete file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    log->written.push_back(path);
    return path;
  };
  steps.start_helper = [log](const std::filesystem::path& helper,
                             const std::filesystem::path& target) -> std::expected<void, std::string> {
    std::lock_guard lock(log->mutex);
    if (log->start_error) return std::unexpected(*log->start_error);
    log->started.push_back(helper);
    log->targets.push_back(target);
    return {};
  };
  steps.exit = [log] {
    std::lock_guard lock(log->mutex);
    // Counts each call but fulfils the promise on the first only, as a second set_value would
    // throw. A repeated exit thus shows up as a count of 2.
    if (++log->exits == 1) log->exited.set_value();
  };
  return steps;
}

// The bytes depend on position alone, starting 11, 48, 85, and repeat after 253, so equal sizes
// give equal programs and a shifted or missing piece shows in a comparison.
std::string install_program(std::size_t size) {
  std::string program(size, '\0');
  for (std::size_t i = 0; i < size; ++i) program[i] = static_cast<char>((i * 37 + 11) % 253);
  return program;
}

// Gives an empty string when the file cannot be opened.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts the direct entries of the folder, whatever their kind, and throws if the folder does not
// exist.
std::size_t files_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Adds to the check's fixture a second folder for written programs, apart from the served one, so
// whatever appears there came through the writer.
class InstallCommandTest : public UpdateCommandTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base only returns from the base's SetUp. The macro stops this one as
    // well, before it uses a peer that did not start.
    ASSERT_NO_FATAL_FAILURE(UpdateCommandTest::SetUp());
    ASSERT_FALSE(update_folder_.path().empty());
    log_ = std::make_shared<HandOverLog>();
    log_->folder = update_folder_.path();
    // The peer's own public key, so signatures the peer makes are accepted by default.
    pinned_ = server_key_from_hex(peer_->public_key_hex());
    ASSERT_TRUE(pinned_);
  }

  // Overwrites the program but leaves any .sig file as it is; a test that changes the signature
  // has to handle that file itself.
  void publish_program(std::string_view program) const {
    std::ofstream out(folder_.path() / "korvenna-linux-x86_64", std::ios::binary | std::ios::trunc);
    out.write(program.data(), static_cast<std::streamsize>(program.size()));
  }

  // Not part of SetUp, because registration takes pinned_ and settings_ as they are at the call
  // and a test may change them first.
  void register_install() {
    register_install_command(table_, runtime_.executor(), settings_, pinned_, recording_hand_over(log_));
  }

  // Invokes the install by name; the future is its page answer.
  std::future<Answer> start_install() {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    Invocation inv{"download_and_install_update", Payload::from_json("{}"),
                   Reply([answered](Answer a) { answered->set_value(std::move(a)); }, "download_and_install_update")};
    EXPECT_TRUE(invoke_handler(table_, std::move(inv)));
    return answer;
  }

  // Takes the future by reference and empties it with get(), so it works once for each future. A
  // timeout yields a default Answer and leaves the future unread.
  static Answer wait_answer(std::future<Answer>& answer) {
    const bool in_time = answer.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "download_and_install_update did not answer";
    return in_time ? answer.get() : Answer{};
  }

  TempFolder update_folder_;
  std::shared_ptr<HandOverLog> log_;
  std::optional<crypto::PublicKey> pinned_;
  // Kept for the whole test, unlike the table of invoke_check, so several installs can go through
  // one registration.
  CommandTable table_;
};

const std::string kFirstInstallLine = "[update] скачивание бинаря + проверка ГОСТ-подписи…\n";

// Success is awaited through the exit step, and the page's answer is left unread. The program has
// 1,000,000 bytes, the smallest size these tests see accepted: one byte less is refused in the
// failure table.
TEST_F(InstallCommandTest, AVerifiedProgramIsWrittenStartedAndTheProcessEnded) {
  register_install();
  const std::string program = install_program(1'000'000);
  publish_program(program);
  ::testing::internal::CaptureStderr();
  auto answer = start_install();
  // Taking the future after the start loses nothing, since the promise keeps a value that was set
  // earlier.
  auto exited = log_->exited.get_future();
  const bool ended = exited.wait_for(60s) == std::future_status::ready;
  const std::string captured = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << "the hand-over's exit was not reached";
  EXPECT_EQ(update_lines(captured),
            (std::vector<std::string>{kFirstInstallLine, "[update] подпись ОК, 1000000 байт — подмена EXE\n"}));
  std::lock_guard lock(log_->mutex);
  ASSERT_EQ(log_->written.size(), 1u);
  // A plain comparison under EXPECT_TRUE keeps a mismatch from printing two programs of a million
  // bytes.
  EXPECT_TRUE(file_text(log_->written[0]) == program) << "the written file differs from the published program";
  // The helper that is started must be the very file that was written.
  EXPECT_EQ(log_->started, log_->written);
  EXPECT_EQ(log_->targets, std::vector<std::filesystem::path>{log_->target});
  EXPECT_EQ(log_->exits, 1);
  EXPECT_EQ(updates_->connections("/korvenna-linux-x86_64"), 1u);
  EXPECT_EQ(updates_->connections("/korvenna-linux-x86_64.sig"), 1u);
}

TEST_F(InstallCommandTest, EachFailureAnswersItsTextAloneAndHandsNothingOver) {
  const std::string program = install_program(1'000'000);
  const std::string rejected = "ГОСТ-подпись обновления НЕ прошла проверку — установка отклонена";
  // A key that did not sign what the peer serves.
  const peer::Bytes other_d = peer::gost::random_scalar(peer::gost::system_random());
  // The public half of a fresh random scalar, decoded into the form that registration takes.
  auto other_xy = peer::gost::public_key(other_d);
  ASSERT_TRUE(other_xy) << other_xy.error();
  auto other_key = crypto::decode_public_key(*other_xy);
  ASSERT_TRUE(other_key);

  struct Case {
    const char* name;
    std::size_t size;
    std::optional<std::string> signature;  // the .sig file; none: the peer signs
    // With NotFound the download of the program itself fails, so the signature is not requested.
    peer::HttpFault fault;
    bool other_key;
    std::optional<std::string> target_error, write_error, start_error;
    std::string text;
    bool verified;  // the second line and the writer were reached
  };
  // The cases share one peer and one log. "small-again" and "other-key-again" repeat earlier cases
  // after different failures, so anything carried over from those would change their result.
  const Case cases[] = {
      {"small",
       999'999,
       std::nullopt,
       peer::HttpFault::None,
       false,
       {},
       {},
       {},
       "подозрительно малый бинарь: 999999 байт — отказ установки",
       false},
      {"empty-signature",
       1'000'000,
       std::string(),
       peer::HttpFault::None,
       false,
       {},
       {},
       {},
       "битая подпись обновления: InvalidSignatureLength { expected: 64, got: 0 }",
       false},
      {"signature-65",
       1'000'000,
       std::string(65, 'x'),
       peer::HttpFault::None,
       false,
       {},
       {},
       {},
       "битая подпись обновления: InvalidSignatureLength { expected: 64, got: 65 }",
       false},
      {"other-key", 1'000'000, std::nullopt, peer::HttpFault::None, true, {}, {}, {}, rejected, false},
      {"not-found",
       1'000'000,
       std::nullopt,
       peer::HttpFault::NotFound,
       false,
       {},
       {},
       {},
       "HTTP не 200: HTTP/1.1 404 Not Found",
       false},
      {"small-again",
       999'999,
       std::nullopt,
       peer::HttpFault::None,
       false,
       {},
       {},
       {},
       "подозрительно малый бинарь: 999999 байт — отказ установки",
       false},
      // Refused before anything is written: the program stays as it is.
      {"target",
       1'000'000,
       std::nullopt,
       peer::HttpFault::None,
       false,
       "current_exe: No such file or directory (os error 2)",
       {},
       {},
       "current_exe: No such file or directory (os error 2)",
       true},
      {"write",
       1'000'000,
       std::nullopt,
       peer::HttpFault::None,
       false,
       {},
       "запись temp: Permission denied (os error 13)",
       {},
       "запись temp: Permission denied (os error 13)",
       true},
      {"start",
       1'000'000,
       std::nullopt,
       peer::HttpFault::None,
       false,
       {},
       {},
       "спавн helper'а: Exec format error (os error 8)",
       "спавн helper'а: Exec format error (os error 8)",
       true},
      {"other-key-again", 1'000'000, std::nullopt, peer::HttpFault::None, true, {}, {}, {}, rejected, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pinned key is bound at registration and differs between cases, so each case registers
    // into an empty table.
    table_ = CommandTable{};
    std::optional<crypto::PublicKey> pinned = c.other_key ? std::optional(*other_key) : pinned_;
    register_install_command(table_, runtime_.executor(), settings_, pinned, recording_hand_over(log_));
    {
      std::lock_guard lock(log_->mutex);
      // All three are assigned in each case, so an absent value also clears the error of the case
      // before.
      log_->target_error = c.target_error;
      log_->write_error = c.write_error;
      log_->start_error = c.start_error;
    }
    // Empties the update folder, since "start" fails only after its file was written and the file
    // count of "other-key-again" would include it.
    for (const auto& entry : std::filesystem::directory_iterator(update_folder_.path())) {
      std::filesystem::remove(entry.path());
    }
    std::error_code ec;
    // A .sig file left by "signature-65" would otherwise be served to "other-key", which expects
    // the peer to sign. The error code covers the usual case of no such file.
    std::filesystem::remove(folder_.path() / "korvenna-linux-x86_64.sig", ec);
    if (c.signature) {
      std::ofstream sig(folder_.path() / "korvenna-linux-x86_64.sig", std::ios::binary);
      sig << *c.signature;
    }
    publish_program(c.size == program.size() ? program : install_program(c.size));
    updates_->set_fault(c.fault);

    // The server's counts run on through the cases, so the check below uses the difference.
    const auto sig_before = updates_->connections("/korvenna-linux-x86_64.sig");
    ::testing::internal::CaptureStderr();
    auto answer = start_install();
    const Answer got = wait_answer(answer);
    const std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, (Answer{Answer::Kind::Failed, c.text, {}}));
    std::vector<std::string> lines{kFirstInstallLine};
    // The second line comes after verification but before the hand-over, so "target", "write" and
    // "start" print it although they fail.
    if (c.verified) lines.push_back("[update] подпись ОК, 1000000 байт — подмена EXE\n");
    EXPECT_EQ(update_lines(captured), lines);
    const bool small = c.size < 1'000'000;
    const bool refused_first = c.fault == peer::HttpFault::NotFound;
    // The signature is fetched only once the program has arrived and is large enough: "small" and
    // "not-found" expect 0 connections, "signature-65" and "other-key" expect 1.
    EXPECT_EQ(updates_->connections("/korvenna-linux-x86_64.sig") - sig_before, small || refused_first ? 0u : 1u);
    // "target" counts here although its signature passed: the target must be resolved before the
    // writer runs. "write" and "start" are left out, as they get as far as the writer.
    if (!c.verified || c.target_error) {
      EXPECT_EQ(files_in(update_folder_.path()), 0u) << "a refused program reached the update folder";
    }
    std::lock_guard lock(log_->mutex);
    // The count is never reset, so this also covers the cases before.
    EXPECT_EQ(log_->exits, 0);
  }
}

TEST_F(InstallCommandTest, ASecondInstallWhileOneRunsIsRefusedAtOnce) {
  register_install();
  publish_program(install_program(1'000'000));
  // If an assertion ends the test early, destroying this promise makes the gate ready with an
  // error, and wait() in the writer returns instead of blocking for good.
  std::promise<void> open_gate;
  auto entered = log_->writer_entered.get_future();
  {
    std::lock_guard lock(log_->mutex);
    // Gate and error are both set before the first install starts, because the writer copies the
    // gate as it enters.
    log_->gate = open_gate.get_future().share();
    log_->write_error = "запись temp: No space left on device (os error 28)";
  }
  auto first = start_install();
  ASSERT_EQ(entered.wait_for(60s), std::future_status::ready) << "the first install did not reach the writer";

  // Held in the writer, the first install is still running: the second fetches nothing.
  auto second = start_install();
  EXPECT_EQ(wait_answer(second), (Answer{Answer::Kind::Failed, std::string(kInstallRunningText), {}}));
  EXPECT_EQ(updates_->connections("/korvenna-linux-x86_64"), 1u);
  // A wait of zero only looks at the state: the first install must still be unanswered while its
  // writer is held.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the first install answered before its writer";

  open_gate.set_value();
  EXPECT_EQ(wait_answer(first),
            (Answer{Answer::Kind::Failed, "запись temp: No space left on device (os error 28)", {}}));

  // Once the first has failed, an install may run again.
  {
    std::lock_guard lock(log_->mutex);
    // Only the error is cleared. The gate has been opened already, so the third install's writer
    // passes straight through it.
    log_->write_error.reset();
  }
  auto third = start_install();
  auto exited = log_->exited.get_future();
  ASSERT_EQ(exited.wait_for(60s), std::future_status::ready) << "the third install did not hand over";
  // The first and the third install fetched the program; the refused second one added nothing.
  EXPECT_EQ(updates_->connections("/korvenna-linux-x86_64"), 2u);
  std::lock_guard lock(log_->mutex);
  // The first install failed in the writer before it recorded a path, so the single entry belongs
  // to the third.
  EXPECT_EQ(log_->written.size(), 1u);
  EXPECT_EQ(log_->started, log_->written);
}

TEST_F(InstallCommandTest, WithoutAPinnedKeyNothingIsFetched) {
  // Must come before register_install, which passes the key on.
  pinned_.reset();
  register_install();
  // The program is there to be fetched, so the zero connections below come from the absent key and
  // not from an absent file.
  publish_program(install_program(1'000'000));
  ::testing::internal::CaptureStderr();
  auto answer = start_install();
  const Answer got = wait_answer(answer);
  const std::string captured = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, (Answer{Answer::Kind::Failed, std::string(kNoUpdateKeyText), {}}));
  // Even the line that announces the download is not printed, so the key is checked before it.
  EXPECT_TRUE(update_lines(captured).empty());
  EXPECT_EQ(updates_->connections("/korvenna-linux-x86_64"), 0u);
}

}  // namespace
}  // namespace korvenna::commands
