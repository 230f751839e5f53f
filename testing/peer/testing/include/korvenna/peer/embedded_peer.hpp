// The test peer embedded in a test's or a benchmark's own process, started the one way the
// client's tests and benchmarks need it: listening on 127.0.0.1 on a port the system picks, with
// a fresh state (a new long-term key unless the configuration brings one, and, when it serves the
// messenger, a new messenger with the demo data unless its configuration says otherwise).
//
//   class MyTest : public ::testing::Test {
//    protected:
//     void SetUp() override {
//       peer::PeerConfig config;
//       config.recorded_frames_limit = 8;  // what each connection's report keeps
//       auto started = peer::testing::EmbeddedPeer::with_messenger({}, std::move(config));
//       ASSERT_TRUE(started) << started.error();
//       peer_ = std::move(*started);
//     }
//     ~MyTest() override {
//       runtime_.run(/* close every connection of the client */);
//       peer_.stop();
//       runtime_.finish();
//     }
//     async::TestRuntime runtime_;
//     peer::testing::EmbeddedPeer peer_;  // peer_->port(), peer_->public_key_hex(), peer_.messenger()
//   };
//
// The end comes in that order: the client closes its connections, the peer stops (which ends any
// connection still open, so that every reader of the client sees its end), and only then does the
// client's runtime run dry. The messenger outlives stop(), so a test can still look at what it
// kept. No test framework is needed here: benchmarks use it too.
#pragma once

#include <cassert>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "korvenna/peer/messenger.hpp"
#include "korvenna/peer/peer.hpp"

namespace korvenna::peer::testing {

inline constexpr const char* kHost = "127.0.0.1";

// "127.0.0.1:<port>", the address the client connects to.
inline std::string address_of(const Peer& peer) {
  return std::string(kHost) + ":" + std::to_string(peer.port());
}

class EmbeddedPeer {
 public:
  // A peer whose connections `config.handler` serves (Ping answered with Pong when it is empty),
  // with the faults, random source, key and limits of `config`; its address and port are ignored.
  [[nodiscard]] static std::expected<EmbeddedPeer, std::string> start(PeerConfig config = {}) {
    config.address = kHost;
    config.port = 0;
    auto started = Peer::start(std::move(config));
    if (!started) return std::unexpected(std::move(started.error()));
    EmbeddedPeer p;
    p.peer_ = std::move(*started);
    return p;
  }

  // A peer whose connections a new messenger made from `messenger` serves; `config.handler` is
  // replaced by it.
  [[nodiscard]] static std::expected<EmbeddedPeer, std::string> with_messenger(MessengerConfig messenger = {},
                                                                               PeerConfig config = {}) {
    auto handler = std::make_shared<Messenger>(std::move(messenger));
    config.handler = handler;
    auto started = start(std::move(config));
    if (started) started->messenger_ = std::move(handler);
    return started;
  }

  // Not started: false, and nothing to stop.
  EmbeddedPeer() = default;
  EmbeddedPeer(EmbeddedPeer&&) noexcept = default;
  EmbeddedPeer& operator=(EmbeddedPeer&& other) noexcept {
    if (this != &other) {
      stop();
      peer_ = std::move(other.peer_);
      messenger_ = std::move(other.messenger_);
    }
    return *this;
  }
  ~EmbeddedPeer() { stop(); }

  explicit operator bool() const { return peer_ != nullptr; }
  Peer& operator*() const { return *peer_; }
  Peer* operator->() const { return peer_.get(); }

  // Only for a peer started with_messenger.
  Messenger& messenger() const {
    assert(messenger_);
    return *messenger_;
  }

  std::string address() const { return address_of(*peer_); }

  // Ends every connection and joins the peer's thread; idempotent.
  void stop() {
    if (peer_) peer_->stop();
  }

 private:
  std::shared_ptr<Messenger> messenger_;
  std::unique_ptr<Peer> peer_;  // after the messenger: stopped first
};

}  // namespace korvenna::peer::testing
