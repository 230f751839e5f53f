// The peer over real TLS on 127.0.0.1, driven by the independent test client.
#include <gtest/gtest.h>

#include "korvenna/peer/embedded_peer.hpp"
#include "test_client.hpp"

namespace korvenna::peer {
namespace {

namespace tc = testclient;
namespace asio = boost::asio;

// Starts a peer inside the test process. A failed start is recorded with its error and gives an
// empty EmbeddedPeer, since a function that returns a value cannot use ASSERT. Callers must
// therefore check the result before they use it.
testing::EmbeddedPeer start_peer(Faults faults = {}, gost::RandomSource random = {},
                                 std::shared_ptr<FrameHandler> handler = {}) {
  PeerConfig config;
  config.faults = faults;
  config.random = std::move(random);
  config.handler = std::move(handler);
  auto peer = testing::EmbeddedPeer::start(std::move(config));
  EXPECT_TRUE(peer) << (peer ? "" : peer.error());
  return peer ? std::move(*peer) : testing::EmbeddedPeer();
}

// Waits until the report of session `id` has a reason for its end. Ids count connections from 1 in
// the order they are made, including those that fail in TLS, so a test can work out the id by
// counting its own connects.
bool session_ended(const Peer& peer, std::uint64_t id) {
  return peer.wait_until([id](const auto& reports) {
    for (const auto& r : reports) {
      if (r.id == id && !r.end.empty()) return true;
    }
    return false;
  });
}

TEST(PeerSession, HandshakeSealedPingPongAndMatchingSessionValues) {
  auto peer = start_peer();
  ASSERT_TRUE(peer);
  auto client = tc::TestClient::connect(peer->port());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->alpn(), "kor");
  tc::ClientKeys keys = client->handshake(peer->static_key().pub);
  ASSERT_FALSE(keys.session_secret.empty());

  // A short payload, a longer one and an empty one; the empty frame must be sealed, opened and
  // echoed like the others.
  const tc::Bytes payloads[] = {tc::text_bytes("ka"), tc::Bytes(1000, 0x42), {}};
  for (std::uint64_t i = 0; i < std::size(payloads); ++i) {
    client->send_sealed(0x20, payloads[i]);
    tc::ReadResult r = client->read_opened();
    ASSERT_TRUE(r.frame) << r.error.message();
    EXPECT_EQ(r.frame->type, 0x21);
    EXPECT_EQ(r.frame->flags, 0x01);
    EXPECT_EQ(r.frame->seq, i);  // the peer numbers its own frames from 0
    EXPECT_EQ(r.frame->payload, payloads[i]);
  }

  // The reports are filled in on the peer's side while the test runs, so the test waits for the
  // state it needs before it copies a report.
  ASSERT_TRUE(peer->wait_until([](const auto& rs) { return rs.size() == 1 && rs[0].received.size() == 3; }));
  SessionReport rep = peer->reports()[0];
  EXPECT_TRUE(rep.established);
  EXPECT_TRUE(rep.failure.empty()) << rep.failure;
  EXPECT_EQ(rep.handshake.client_hello, client->client_hello());
  // Both sides derived these values on their own, so equality here checks the key derivation
  // itself. They are compared as hex so that a failure prints readable text.
  EXPECT_EQ(tc::hex(rep.handshake.session_secret), tc::hex(keys.session_secret));
  EXPECT_EQ(tc::hex(rep.handshake.session_id), tc::hex(keys.session_id));
  EXPECT_EQ(tc::hex(rep.handshake.c2s_key), tc::hex(keys.c2s));
  EXPECT_EQ(tc::hex(rep.handshake.s2c_key), tc::hex(keys.s2c));
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rep.received[i].seq, i);
    EXPECT_EQ(rep.received[i].payload, payloads[i]);
  }
}

// With a seeded random source and a fixed key, two peers answer the same ClientHello with the
// same bytes and arrive at the same session values.
TEST(PeerSession, InjectedRandomMakesTheHandshakeReproducible) {
  const tc::Bytes d = tc::unhex("1111111111111111111111111111111111111111111111111111111111111111");
  const tc::Bytes nonce = tc::unhex("00112233445566778899aabbccddeeff");
  std::vector<SessionReport> runs;
  for (int run = 0; run < 2; ++run) {
    // A new source for each run, so that both peers draw the same bytes from the start. One source
    // shared by the runs would go on where the first peer stopped, and the second ServerHello
    // would differ.
    auto random = std::make_shared<tc::SeededRandom>("fixed");
    // The lambda holds the source by shared pointer, so copies of the function go on drawing from
    // one stream instead of each repeating it.
    auto peer = start_peer({}, [random](std::span<std::uint8_t> out) { (*random)(out); });
    ASSERT_TRUE(peer);
    auto client = tc::TestClient::connect(peer->port());
    ASSERT_TRUE(client);
    tc::ReadResult hello = client->send_hello(d, nonce);
    ASSERT_TRUE(hello.frame);
    ASSERT_EQ(tc::classify_server_hello(*hello.frame, peer->static_key().pub, client->client_hello()), "Ok");
    tc::ClientKeys keys = client->finish(*hello.frame);
    // The client is done as soon as it has sent its last handshake message, while the peer still
    // has to process it. Without this wait the copied report could lack the session values.
    ASSERT_TRUE(peer->wait_until([](const auto& rs) { return rs.size() == 1 && rs[0].established; }));
    runs.push_back(peer->reports()[0]);
    EXPECT_EQ(runs.back().handshake.server_hello.payload, hello.frame->payload);
    EXPECT_EQ(runs.back().handshake.session_secret, keys.session_secret);
  }
  const HandshakeRecord& a = runs[0].handshake;
  const HandshakeRecord& b = runs[1].handshake;
  EXPECT_EQ(a.server_hello.payload, b.server_hello.payload);
  EXPECT_EQ(a.signed_message, b.signed_message);
  EXPECT_EQ(a.session_secret, b.session_secret);
  EXPECT_EQ(a.session_id, b.session_id);
  EXPECT_EQ(a.c2s_key, b.c2s_key);
  EXPECT_EQ(a.s2c_key, b.s2c_key);
}

TEST(PeerSession, EachServerHelloFaultIsRefusedTheWayAClientMust) {
  struct Case {
    HelloFault fault;
    const char* verdict;
  };
  // The verdicts also fix the order of the client's checks: an empty signature together with a
  // wrong key is reported as ServerKeyMismatch, so the key is compared first. SealedFlag is
  // accepted, which means the flag on a ServerHello does not make a client refuse it.
  const Case cases[] = {
      {HelloFault::WrongFrameType, "UnexpectedFrame"},
      {HelloFault::Short151, "UnexpectedFrame"},
      {HelloFault::BadMagic, "BadMagic"},
      {HelloFault::BadVersion, "BadVersion"},
      {HelloFault::EmptySignature, "EmptySignature"},
      {HelloFault::EmptySignatureWrongKey, "ServerKeyMismatch"},
      {HelloFault::TrailingByte, "UnexpectedFrame"},
      {HelloFault::ShortSignature63, "BadSignature"},
      {HelloFault::ForeignKeyAsStatic, "ServerKeyMismatch"},
      {HelloFault::ForeignSignature, "BadSignature"},
      {HelloFault::EphemeralOffCurve, "BadKeyMaterial"},
      {HelloFault::SealedFlag, "Ok"},
      {HelloFault::None, "Ok"},
  };
  auto peer = start_peer();
  ASSERT_TRUE(peer);
  // All cases share one peer, so this counter follows the session ids: the first case is session
  // 1, the second is session 2.
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(hello_fault_name(c.fault)));
    // Set before the connection is made, so that the new session meets this case's fault and not
    // the previous one.
    peer->set_faults(Faults{c.fault, SessionFault::None, 0});
    ++id;
    auto client = tc::TestClient::connect(peer->port());
    ASSERT_TRUE(client);
    tc::ReadResult hello = client->send_hello();
    ASSERT_TRUE(hello.frame) << hello.error.message();
    EXPECT_EQ(tc::classify_server_hello(*hello.frame, peer->static_key().pub, client->client_hello()), c.verdict);
    // Only the case at hand may change the header. WrongFrameType puts 0x11 where a ServerHello
    // has 0x02, and SealedFlag sets bit 0x01; every other case must keep the normal type and
    // flags.
    EXPECT_EQ(hello.frame->type, c.fault == HelloFault::WrongFrameType ? 0x11 : 0x02);
    EXPECT_EQ(hello.frame->flags, c.fault == HelloFault::SealedFlag ? 0x01 : 0x00);
    if (std::string(c.verdict) == "Ok") {
      // An accepted answer leads to a working session.
      client->finish(*hello.frame);
      client->send_sealed(0x20, tc::text_bytes("ka"));
      tc::ReadResult pong = client->read_opened();
      ASSERT_TRUE(pong.frame);
      EXPECT_EQ(pong.frame->payload, tc::text_bytes("ka"));
    } else {
      client.reset();  // a refusing client closes; the peer sees it
      EXPECT_TRUE(session_ended(*peer, id));
      auto rep = peer->report(id);
      ASSERT_TRUE(rep);
      EXPECT_TRUE(rep->fault_fired);
      EXPECT_FALSE(rep->established);
    }
  }
}

TEST(PeerSession, CloseBeforeAnswerEndsTheStreamCleanly) {
  auto peer = start_peer(Faults{HelloFault::CloseBeforeAnswer, SessionFault::None, 0});
  ASSERT_TRUE(peer);
  auto client = tc::TestClient::connect(peer->port());
  ASSERT_TRUE(client);
  tc::ReadResult r = client->send_hello();
  EXPECT_FALSE(r.frame);
  EXPECT_EQ(r.error, asio::error::eof) << r.error.message();  // close_notify, then the end of the stream
}

// The session faults, each after the first client Ping has been answered.
TEST(PeerSession, FaultsAfterTheHandshake) {
  // `check` runs after the first Ping has been answered, so the client has used sequence number 0
  // and so has the peer. An ASSERT inside it leaves only the lambda, and the test goes on with the
  // code after the call.
  struct Case {
    SessionFault fault;
    std::function<void(tc::TestClient&, Peer&)> check;
  };
  const Case cases[] = {
      {SessionFault::Close,
       [](tc::TestClient& c, Peer& peer) {
         tc::ReadResult r = c.read_frame();
         ASSERT_TRUE(r.frame);
         EXPECT_EQ(r.frame->type, 0x7F);
         EXPECT_EQ(r.frame->flags, 0x01);
         // The Pong took number 0, so the Close is the peer's second frame and carries 1.
         EXPECT_EQ(r.frame->seq, 1u);
         // The peer goes on reading after its Close.
         c.send_sealed(0x20, tc::text_bytes("after"));
         // Two frames: the Ping sent before the check, and this one, which arrived after the
         // peer's Close.
         EXPECT_TRUE(peer.wait_until([](const auto& rs) { return rs[0].received.size() == 2; }));
       }},
      {SessionFault::UnsealedResponse,
       [](tc::TestClient& c, Peer&) {
         // Read without opening, since this frame is not sealed. It still takes the next number in
         // the peer's sequence.
         tc::ReadResult r = c.read_frame();
         ASSERT_TRUE(r.frame);
         EXPECT_EQ(r.frame->type, 0x11);
         EXPECT_EQ(r.frame->flags, 0x00);
         EXPECT_EQ(r.frame->seq, 1u);
         EXPECT_EQ(r.frame->payload, tc::text_bytes("{}"));
       }},
      {SessionFault::Ping3,
       [](tc::TestClient& c, Peer& peer) {
         tc::ReadResult r = c.read_opened();
         ASSERT_TRUE(r.frame);
         EXPECT_EQ(r.frame->type, 0x20);
         EXPECT_EQ(r.frame->flags, 0x01);
         EXPECT_EQ(r.frame->payload, tc::text_bytes("abc"));
         c.send_sealed(0x21, r.frame->payload);
         ASSERT_TRUE(peer.wait_until([](const auto& rs) { return rs[0].received.size() == 2; }));
         auto pong = peer.reports()[0].received[1];
         EXPECT_EQ(pong.type, 0x21);
         EXPECT_EQ(pong.seq, 1u);
         EXPECT_EQ(pong.payload, tc::text_bytes("abc"));
       }},
      {SessionFault::StopReading,
       [](tc::TestClient& c, Peer& peer) {
         // Nothing is read any more, so the connection's buffers fill and a write stalls.
         const tc::Bytes big(1 << 20, 0x33);
         bool stalled = false;
         // Each write is 1 MiB, so at most 256 MiB are sent before the test gives up on a stall.
         // The payload is not encrypted despite the flag, which does not matter as long as the
         // peer reads nothing; the check that only one frame was received confirms that.
         for (int i = 0; i < 256 && !stalled; ++i) {
           boost::system::error_code ec;
           c.write_frame(0x20, 0x01, c.next_seq++, big, ec);
           stalled = ec == asio::error::timed_out;
           ASSERT_TRUE(!ec || stalled) << ec.message();
         }
         EXPECT_TRUE(stalled);
         EXPECT_EQ(peer.reports()[0].received.size(), 1u);
       }},
      {SessionFault::AbruptClose,
       [](tc::TestClient& c, Peer& peer) {
         tc::ReadResult r = c.read_frame();
         EXPECT_FALSE(r.frame);
         // A reset or an end without close_notify, never a clean TLS end.
         EXPECT_NE(r.error, asio::error::eof) << r.error.message();
         // Which of the two errors appears depends on how the end of the connection reaches the
         // client, so both are accepted.
         EXPECT_TRUE(r.error == asio::error::connection_reset || r.error == asio::ssl::error::stream_truncated)
             << r.error.message();
         EXPECT_TRUE(session_ended(peer, 1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(session_fault_name(c.fault)));
    // The last field is the number of client frames after which the fault fires: 1 here, so the
    // Ping is answered first. Each case gets a peer of its own, which is why the checks can use
    // report 0 and session id 1.
    auto peer = start_peer(Faults{HelloFault::None, c.fault, 1});
    ASSERT_TRUE(peer);
    auto client = tc::TestClient::connect(peer->port());
    ASSERT_TRUE(client);
    client->handshake(peer->static_key().pub);
    client->send_sealed(0x20, tc::text_bytes("ka"));
    tc::ReadResult pong = client->read_opened();
    ASSERT_TRUE(pong.frame);
    EXPECT_EQ(pong.frame->type, 0x21);
    EXPECT_EQ(pong.frame->seq, 0u);
    c.check(*client, *peer);
    EXPECT_TRUE(peer->reports()[0].fault_fired);
  }
}

TEST(PeerSession, FaultRightAfterTheHandshake) {
  // With a count of 0 the fault needs no client frame. The Close is then the first frame the peer
  // seals, so its sequence number is 0.
  auto peer = start_peer(Faults{HelloFault::None, SessionFault::Close, 0});
  ASSERT_TRUE(peer);
  auto client = tc::TestClient::connect(peer->port());
  ASSERT_TRUE(client);
  client->handshake(peer->static_key().pub);
  tc::ReadResult r = client->read_frame();
  ASSERT_TRUE(r.frame);
  EXPECT_EQ(r.frame->type, 0x7F);
  EXPECT_EQ(r.frame->seq, 0u);
}

// What the peer refuses from a client: each gives a failure in its report and ends the connection.
TEST(PeerSession, RefusesClientMistakesLoudly) {
  // `handshake_first` says whether `act` starts with a finished handshake or straight after TLS.
  // `failure_part` is a piece of the failure text in the peer's report, so a change to that
  // wording has to be made here as well.
  struct Case {
    const char* name;
    bool handshake_first;
    std::function<void(tc::TestClient&)> act;
    const char* failure_part;
  };
  // The sequence cases set next_seq by hand. After one accepted Ping the peer expects 1, so both 2
  // (skipped) and 0 (repeated) are refused with "expected 1". The oversized case sends only a
  // length prefix, 0x0100000b or 16777227 bytes, so the refusal must come from the length alone,
  // before any content arrives.
  const Case cases[] = {
      {"first sealed frame with seq 1", true,
       [](tc::TestClient& c) {
         c.next_seq = 1;
         c.send_sealed(0x20, tc::text_bytes("ka"));
       },
       "expected 0"},
      {"a skipped sequence number", true,
       [](tc::TestClient& c) {
         c.send_sealed(0x20, tc::text_bytes("ka"));
         c.read_opened();
         c.next_seq = 2;
         c.send_sealed(0x20, tc::text_bytes("ka"));
       },
       "expected 1"},
      {"a repeated sequence number", true,
       [](tc::TestClient& c) {
         c.send_sealed(0x20, tc::text_bytes("ka"));
         c.read_opened();
         c.next_seq = 0;
         c.send_sealed(0x20, tc::text_bytes("ka"));
       },
       "expected 1"},
      {"an unsealed Request", true, [](tc::TestClient& c) { c.write_frame(0x10, 0x00, 0, tc::text_bytes("{}")); },
       "without the sealed flag"},
      {"a Ping before the handshake", false, [](tc::TestClient& c) { c.write_frame(0x20, 0x01, 0, {}); },
       "expected a ClientHello"},
      {"a ClientHello with a bad magic", false,
       [](tc::TestClient& c) {
         // The length is that of a real ClientHello, so only the zeroed magic can be the cause of
         // the refusal.
         tc::Bytes hello(86, 0);
         c.write_frame(0x01, 0x00, 0, hello);
       },
       "magic"},
      {"a ClientHello with seq 1", false,
       [](tc::TestClient& c) {
         // Valid in everything but its sequence number: 4 bytes of magic, 2 of version, a 64-byte
         // point on the curve and 16 bytes of filler for the nonce make 86.
         tc::Bytes hello = {'K', 'T', 'P', '1', 0, 1};
         tc::Bytes q = tc::point_of(tc::Bytes(32, 0x07));
         hello.insert(hello.end(), q.begin(), q.end());
         hello.resize(86, 0xAB);
         c.write_frame(0x01, 0x00, 1, hello);
       },
       "ClientHello with flags 0 and seq 1"},
      {"a ClientFinished with flags 1", false,
       [](tc::TestClient& c) {
         ASSERT_TRUE(c.send_hello().frame);
         c.write_frame(0x03, 0x01, 0, {});
       },
       "ClientFinished with flags 1"},
      {"an unknown frame type", false, [](tc::TestClient& c) { c.write_frame(0x13, 0x00, 0, {}); },
       "unknown frame type"},
      {"a stream that ends inside a frame", false,
       [](tc::TestClient& c) {
         // The length is given because the text holds zero bytes, at which a plain literal would
         // be cut off. The prefix 0x64 announces 100 bytes, and only 3 follow before the stream
         // ends.
         c.write_raw(std::string("\x00\x00\x00\x64\x01\x00\x00", 7));
         c.end_tcp();
       },
       "the stream ended inside a frame"},
      {"an oversized frame", false, [](tc::TestClient& c) { c.write_raw(std::string("\x01\x00\x00\x0b", 4)); },
       "above the limit"},
  };
  auto peer = start_peer();
  ASSERT_TRUE(peer);
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    auto client = tc::TestClient::connect(peer->port());
    ASSERT_TRUE(client);
    if (c.handshake_first) client->handshake(peer->static_key().pub);
    c.act(*client);
    ASSERT_TRUE(session_ended(*peer, id));
    auto rep = peer->report(id);
    ASSERT_TRUE(rep);
    EXPECT_NE(rep->failure.find(c.failure_part), std::string::npos) << rep->failure;
    // The client sees the connection end.
    tc::ReadResult r;
    // Frames the peer sent before it refused may still be waiting, so they are read until an error
    // comes.
    do {
      r = client->read_frame();
    } while (r.frame);
    // A timeout would mean that the connection was still open; any other error counts as its end.
    EXPECT_NE(r.error, asio::error::timed_out);
  }
}

TEST(PeerSession, NonTlsBytesEndOnlyTheirOwnConnection) {
  auto peer = start_peer();
  ASSERT_TRUE(peer);
  {
    asio::io_context io;
    asio::ip::tcp::socket raw(io);
    raw.connect({asio::ip::make_address("127.0.0.1"), peer->port()});
    asio::write(raw, asio::buffer(std::string("GET / HTTP/1.0\r\n\r\n")));
    // The wait is inside the block, while the raw socket is still open, so it is the peer that
    // ends the session and not the client's close.
    ASSERT_TRUE(session_ended(*peer, 1));
  }
  EXPECT_EQ(peer->report(1)->end.rfind("TLS handshake failed", 0), 0u) << peer->report(1)->end;
  auto client = tc::TestClient::connect(peer->port());
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->handshake(peer->static_key().pub).session_secret.empty());
}

TEST(PeerSession, HttpGetsA404AndUnknownAlpnIsRefused) {
  auto peer = start_peer();
  ASSERT_TRUE(peer);
  auto http = tc::TestClient::connect(peer->port(), "http/1.1");
  ASSERT_TRUE(http);
  EXPECT_EQ(http->alpn(), "http/1.1");
  http->write_raw("GET /manifest.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string response = http->read_all();
  EXPECT_EQ(response.rfind("HTTP/1.0 404 ", 0), 0u) << response;

  boost::system::error_code failure;
  // The peer shares no protocol with "h2", so TLS itself fails: connect gives no client and puts
  // the reason in `failure`.
  EXPECT_FALSE(tc::TestClient::connect(peer->port(), "h2", &failure));
  EXPECT_TRUE(failure);

  // A client that offers no ALPN at all gets through TLS and is then turned away.
  auto bare = tc::TestClient::connect(peer->port(), "");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->alpn(), "");
  EXPECT_EQ(bare->read_frame().error, asio::error::eof);
  // Session 3, because the HTTP connection was 1 and the refused "h2" attempt took 2.
  ASSERT_TRUE(session_ended(*peer, 3));
  EXPECT_NE(peer->report(3)->failure.find("no ALPN"), std::string::npos) << peer->report(3)->failure;
}

// The dispatch point and the registry as the messenger will use them: a Request from one session
// becomes a Push to every other session.
class RelayHandler : public FrameHandler {
 public:
  // Other frame types are ignored, so a Ping is not relayed. The sender is left out by its id, and
  // the others get the payload unchanged as a frame of their own session, with that session's
  // sequence number.
  void on_frame(Session& session, const RecordedFrame& frame) override {
    if (frame.type != frame_type::Request) return;
    for (const auto& other : session.registry().all()) {
      if (other->id() != session.id()) other->send(frame_type::Push, frame.payload);
    }
  }
};

TEST(PeerSession, HandlersReachOtherSessionsThroughTheRegistry) {
  auto peer = start_peer({}, {}, std::make_shared<RelayHandler>());
  ASSERT_TRUE(peer);
  auto a = tc::TestClient::connect(peer->port());
  auto b = tc::TestClient::connect(peer->port());
  ASSERT_TRUE(a && b);
  a->handshake(peer->static_key().pub);
  b->handshake(peer->static_key().pub);
  // A client returns from its handshake before the peer has handled its last message. Without this
  // wait, the request from `a` could be relayed while `b` is not yet established on the peer's
  // side.
  ASSERT_TRUE(
      peer->wait_until([](const auto& rs) { return rs.size() == 2 && rs[0].established && rs[1].established; }));
  a->send_sealed(0x10, tc::text_bytes("hello b"));
  tc::ReadResult push = b->read_opened();
  ASSERT_TRUE(push.frame);
  EXPECT_EQ(push.frame->type, 0x12);
  // The relayed frame is the first one the peer seals for `b`, so it has number 0: each session
  // counts its own frames.
  EXPECT_EQ(push.frame->seq, 0u);
  EXPECT_EQ(push.frame->payload, tc::text_bytes("hello b"));

  // And from outside the network thread.
  peer->post([](SessionRegistry& registry) {
    // Session 1 is `a`, which connected first. The lookup is checked because a session may be gone
    // by the time the posted function runs.
    if (auto s = registry.find(1)) s->send(frame_type::Push, {'x'});
  });
  tc::ReadResult posted = a->read_opened();
  ASSERT_TRUE(posted.frame);
  EXPECT_EQ(posted.frame->payload, tc::Bytes{'x'});
}

}  // namespace
}  // namespace korvenna::peer

namespace korvenna::peer {
namespace {

TEST(PeerSessionReport, CountsEveryFrameAndKeepsOnlyTheFirstOnes) {
  PeerConfig config;
  // The limit applies to the lists of frames in a report and not to its counters: after three
  // Pings the counter is 3 while `received` and `sent` hold two frames each.
  config.recorded_frames_limit = 2;
  auto peer = testing::EmbeddedPeer::start(std::move(config));
  ASSERT_TRUE(peer);
  auto client = tc::TestClient::connect((*peer)->port());
  ASSERT_TRUE(client);
  client->handshake((*peer)->static_key().pub);
  for (int i = 0; i < 3; ++i) {
    client->send_sealed(0x20, tc::Bytes(1, static_cast<std::uint8_t>(i)));
    ASSERT_TRUE(client->read_opened().frame);
  }
  // The client can have the last Pong before the peer has counted it as sent, so the test waits
  // for the counter before it takes the report.
  ASSERT_TRUE((*peer)->wait_until([](const auto& rs) { return rs[0].frames_sent == 3; }));
  SessionReport r = (*peer)->reports()[0];
  EXPECT_EQ(r.frames_received, 3u);
  ASSERT_EQ(r.received.size(), 2u);
  // Payloads are numbered from 0, so {1} in second place shows that the earliest frames are kept
  // and the third, {2}, is dropped.
  EXPECT_EQ(r.received[1].payload, tc::Bytes{1});
  EXPECT_EQ(r.sent.size(), 2u);
}

}  // namespace
}  // namespace korvenna::peer
