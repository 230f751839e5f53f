// check_for_update invoked by name against the test peer's update server over TLS on 127.0.0.1:
// the page's answer, the one standard-error line and the event, in each outcome of a check.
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
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/peer/update_server.hpp"

namespace korvenna::commands {
namespace {

using namespace std::chrono_literals;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvenna-update-cmd-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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
    if (line.starts_with("[update]")) out.push_back(line + "\n");
  }
  return out;
}

class UpdateCommandTest : public ::testing::Test {
 protected:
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
  ~UpdateCommandTest() override {
    peer_.stop();
    runtime_.finish();
  }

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
    register_update_commands(table, runtime_.executor(), settings_, [this](std::string name, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::move(name), std::move(payload)});
    });
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    ::testing::internal::CaptureStderr();
    Invocation inv{"check_for_update", Payload::from_json("{}"),
                   Reply([answered](Answer a) { answered->set_value(std::move(a)); }, "check_for_update")};
    EXPECT_TRUE(invoke_handler(table, std::move(inv)));
    const bool in_time = answer.wait_for(60s) == std::future_status::ready;
    std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in_time) << "check_for_update did not answer";
    if (!in_time) return {Answer{}, captured};
    return {answer.get(), captured};
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  async::TestRuntime runtime_;
  TempFolder folder_;
  std::shared_ptr<peer::UpdateServer> updates_;
  peer::testing::EmbeddedPeer peer_;
  client_core::UpdateSettings settings_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

TEST_F(UpdateCommandTest, LineAnswerAndEventInEachOutcome) {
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
    const std::size_t before = events().size();
    auto [answer, captured] = invoke_check();
    EXPECT_EQ(answer, (Answer{Answer::Kind::Json, c.json, {}}));
    EXPECT_EQ(update_lines(captured), std::vector<std::string>{c.line});
    const auto now = events();
    if (c.event) {
      ASSERT_EQ(now.size(), before + 1);
      EXPECT_EQ(now.back(), (Event{"update-available", c.json}));
    } else {
      EXPECT_EQ(now.size(), before);
    }
  }
  EXPECT_EQ(updates_->connections("/update/version-linux.txt"), 5u);
}

TEST_F(UpdateCommandTest, AnUnreachableServerStillAnswersWithAStatus) {
  settings_.host = "bad host";
  auto [answer, captured] = invoke_check();
  const std::string error = "TLS-коннект к bad host:" + std::to_string(peer_->port()) + ": битый SNI для TLS";
  EXPECT_EQ(answer.kind, Answer::Kind::Json);
  EXPECT_EQ(answer.text,
            R"({"available":false,"current":"0.1.12","server_version":"","server_date":"","error":")" + error + "\"}");
  EXPECT_EQ(
      update_lines(captured),
      std::vector<std::string>{"[update] проверка: текущая=0.1.12 сервер= доступно=false (ошибка: " + error + ")\n"});
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace korvenna::commands
