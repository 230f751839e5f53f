// Invokes the session commands by name with the page's JSON, exactly as the page bridge does,
// against the test peer's messenger over TLS on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "korvenna/async/test_runtime.hpp"
#include "korvenna/commands/invoke.hpp"
#include "korvenna/commands/server_state.hpp"
#include "korvenna/commands/session_commands.hpp"
#include "korvenna/peer/embedded_peer.hpp"

namespace korvenna::commands {

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  static constexpr const char* kinds[] = {"Json", "Bytes", "Refused", "Failed"};
  return os << kinds[static_cast<int>(a.kind)] << "(" << a.text << (a.bytes.empty() ? "" : " +bytes") << ")";
}

namespace testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

inline Answer json_answer(std::string text) {
  return Answer{Answer::Kind::Json, std::move(text), {}};
}
inline Answer failed(std::string text) {
  return Answer{Answer::Kind::Failed, std::move(text), {}};
}

// The demo data's numbers (the messenger numbers accounts from 101, tenants 1000 above them,
// chats from 5001: the four notes chats first).
inline constexpr std::int64_t kAnna = 101;
inline constexpr std::int64_t kBorisTenant = 1102;
inline constexpr std::int64_t kVeraTenant = 1103;
inline constexpr std::int64_t kAnnaNotes = 5001;
inline constexpr std::int64_t kDirectAnnaBoris = 5005;
inline constexpr std::int64_t kHikingGroup = 5006;
inline constexpr std::int64_t kBookClub = 5007;
inline constexpr std::int64_t kChannel = 5008;
inline constexpr std::int64_t kNow = 1'700'000'000'000;

class SessionHarness : public ::testing::Test {
 protected:
  ~SessionHarness() override {
    // The last session's connection is closed by logout; its tasks and forwarder then end, the
    // keepalive (short here) at its next ping, and the runtime runs dry.
    if (state_) (void)call("logout", "{}");
    peer_.stop();
    runtime_.finish();
  }

  void SetUp() override {
    peer::MessengerConfig config;
    config.now_ms = [] { return kNow; };
    peer::PeerConfig peer_config;
    peer_config.recorded_frames_limit = 100'000;
    auto started = peer::testing::EmbeddedPeer::with_messenger(std::move(config), std::move(peer_config));
    ASSERT_TRUE(started) << started.error();
    peer_ = std::move(*started);

    ServerSettings settings;
    settings.host = peer::testing::kHost;
    settings.port = peer_->port();
    settings.public_key_hex = peer_->public_key_hex();
    settings.keepalive_interval = 200ms;
    settings.session.reply_timeout = reply_timeout_;
    state_ = std::make_shared<ServerState>(std::move(settings), runtime_.executor());
    register_session_commands(table_, runtime_.executor(), state_, [this](std::string name, std::string payload) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(std::move(name), std::move(payload));
    });
  }

  // Invokes and waits (boundedly) for the one answer.
  Answer invoke(const std::string& name, Payload payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Reply reply([promise](Answer a) { promise->set_value(std::move(a)); }, name);
    Invocation invocation{name, std::move(payload), std::move(reply)};
    if (!invoke_handler(table_, std::move(invocation))) return failed("<not handled>");
    if (future.wait_for(90s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return failed("<no answer>");
    }
    return future.get();
  }

  Answer call(const std::string& name, const std::string& json) { return invoke(name, Payload::from_json(json)); }

  Answer upload(std::vector<std::uint8_t> body, std::vector<RawHeader> headers) {
    RawBody raw;
    raw.bytes = std::move(body);
    raw.headers = std::move(headers);
    return invoke("upload_media_chunked", Payload::from_raw(std::move(raw)));
  }

  Answer login(const std::string& nickname, const std::string& password = "") {
    nlohmann::json args = {{"login_kind", "Nickname"},
                           {"login", nickname},
                           {"password", password.empty() ? nickname + "-pass" : password},
                           {"contour", "k1"}};
    return call("connect_and_login", args.dump());
  }

  // Logs in as `nickname` on a fresh connection (the last one is closed by the logout).
  void relogin(const std::string& nickname) {
    EXPECT_EQ(call("logout", "{}"), json_answer("null"));
    const Answer who = login(nickname);
    ASSERT_EQ(who.kind, Answer::Kind::Json) << who;
  }

  // For requests nothing answers (the typing notice): waits, boundedly, until the peer has `count`
  // of them, then returns them all.
  std::vector<nlohmann::ordered_json> wait_for_requests(const std::string& kind, std::size_t count) const {
    (void)peer_->wait_until([&](const std::vector<peer::SessionReport>& reports) {
      std::size_t n = 0;
      for (const auto& report : reports) {
        for (const auto& frame : report.received) {
          if (frame.type != peer::frame_type::Request) continue;
          auto j = nlohmann::ordered_json::parse(frame.payload.begin(), frame.payload.end(), nullptr, false);
          if (!j.is_discarded() && j.contains("body") && j["body"].is_object() && j["body"].contains(kind)) ++n;
        }
      }
      return n >= count;
    });
    return requests(kind);
  }

  // The fields of every request of `kind` the peer received, in order, over every connection,
  // with the keys in the order the client wrote them.
  std::vector<nlohmann::ordered_json> requests(const std::string& kind) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& report : peer_->reports()) {
      for (const auto& frame : report.received) {
        if (frame.type != peer::frame_type::Request) continue;
        auto j = nlohmann::ordered_json::parse(frame.payload.begin(), frame.payload.end(), nullptr, false);
        if (j.is_discarded() || !j.contains("body")) continue;
        const auto& body = j["body"];
        if (body.is_string() && body.get<std::string>() == kind) out.push_back(nlohmann::ordered_json::object());
        if (body.is_object() && body.contains(kind)) out.push_back(body[kind]);
      }
    }
    return out;
  }

  std::size_t request_frames() const {
    std::size_t n = 0;
    for (const auto& report : peer_->reports()) {
      for (const auto& frame : report.received) n += frame.type == peer::frame_type::Request ? 1 : 0;
    }
    return n;
  }

  void set_request_fault(peer::RequestFault fault, std::string on_kind = {}) {
    peer::MessengerFaults faults;
    faults.request = fault;
    faults.on_kind = std::move(on_kind);
    peer_.messenger().set_faults(faults);
  }

  std::chrono::milliseconds reply_timeout_ = 60s;
  async::TestRuntime runtime_;
  peer::testing::EmbeddedPeer peer_;
  std::shared_ptr<ServerState> state_;
  CommandTable table_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace testing
}  // namespace korvenna::commands
