// transport_connect and the running connection against the embedded test peer over real TLS.
#include <gtest/gtest.h>

#include "korvenna/crypto/random.hpp"
#include "korvenna/peer/gost.hpp"
#include "peer_harness.hpp"
#include "plain_tls_server.hpp"
#include "support.hpp"
#include "tls_server.hpp"

namespace korvenna::transport {
namespace {

using testing::be64;
using testing::vec;

using namespace testing;
using peer::HelloFault;
using peer::SessionFault;

// Ends a test's connection: the writer after a Close, the reader when the peer stops.
struct Session {
  peer::testing::EmbeddedPeer peer;
  Runtime rt;
  std::optional<Connection> conn;

  explicit Session(peer::testing::EmbeddedPeer p) : peer(std::move(p)) {}
  ~Session() {
    if (conn) Client{rt, *conn}.close();
    conn.reset();
    if (peer) peer->stop();
  }

  bool connect(TransportConfig config) {
    auto r = testing::connect(rt, address_of(*peer), config);
    if (!r) {
      ADD_FAILURE() << "connect did not finish";
      return false;
    }
    if (!*r) {
      ADD_FAILURE() << "connect failed: " << r->error().display();
      return false;
    }
    conn.emplace(std::move(**r));
    return true;
  }
  bool connect() { return connect(config_for(*peer)); }
  Client client() { return Client{rt, *conn}; }
};

std::optional<ReplayBuffer> replay_snapshot(Runtime& rt, const Connection& c) {
  auto shared = c.replay;
  return rt.run([shared]() -> asio::awaitable<ReplayBuffer> {
    auto guard = co_await shared->mutex.lock();
    co_return shared->buffer;
  });
}

TEST(TransportConnect, SealsRequestsOpensAnswersAndNumbersFramesFromZero) {
  Session s(start_peer());
  ASSERT_TRUE(s.peer);
  ASSERT_TRUE(s.connect());
  Client c = s.client();

  ASSERT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return r.established; }));
  const peer::SessionReport established = *s.peer->report(1);
  EXPECT_EQ(established.alpn, "kor");
  EXPECT_EQ(vec(s.conn->session_secret.span()), established.handshake.session_secret);
  EXPECT_EQ(vec(s.conn->session_id), established.handshake.session_id);

  const Bytes requests[] = {text("{\"req_id\":1}"), Bytes(70000, 0x5A), {}};
  for (const auto& p : requests) ASSERT_TRUE(c.send(0x10, p));
  ASSERT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return r.received.size() >= 3; }));
  const peer::SessionReport rep = *s.peer->report(1);
  EXPECT_TRUE(rep.failure.empty()) << rep.failure;
  ASSERT_EQ(rep.received.size(), 3u);  // no keepalive ping at the start
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rep.received[i].type, 0x10);
    EXPECT_EQ(rep.received[i].flags, 0x01);
    EXPECT_EQ(rep.received[i].seq, i);
    EXPECT_EQ(rep.received[i].payload, requests[i]);
  }

  // The replay buffer holds the frames as written: sealed under c2s with the seq as nonce.
  auto replay = replay_snapshot(s.rt, *s.conn);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->next_seq, 3u);
  ASSERT_EQ(replay->frames.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto expected = peer::gost::kuznyechik_ctr(rep.handshake.c2s_key, be64(i), requests[i]);
    ASSERT_TRUE(expected);
    EXPECT_EQ(replay->frames[i].payload, *expected);
    EXPECT_EQ(replay->frames[i].seq, i);
    EXPECT_EQ(replay->frames[i].flags, 0x01);
  }

  struct Answer {
    std::uint8_t type;
    Bytes payload;
  };
  const Answer answers[] = {{0x11, text("{\"req_id\":1,\"body\":\"Ok\"}")},
                            {0x12, Bytes(5000, 0xC3)},
                            {0x41, {}},
                            {0x01, text("clear after the handshake")}};
  for (const auto& a : answers) peer_send(*s.peer, 1, a.type, a.payload);
  for (std::uint64_t i = 0; i < std::size(answers); ++i) {
    auto in = c.receive();
    ASSERT_TRUE(in && *in);
    EXPECT_EQ((*in)->frame_type, answers[i].type);
    EXPECT_EQ((*in)->seq, i);
    EXPECT_EQ((*in)->payload, answers[i].payload);
  }
}

TEST(TransportConnect, AnswersThePeersPingAndNotesItsPong) {
  peer::PeerConfig pc;
  pc.faults = {HelloFault::None, SessionFault::Ping3, 0};
  Session s(start_peer(std::move(pc)));
  ASSERT_TRUE(s.peer);
  ASSERT_TRUE(s.connect());
  Client c = s.client();

  // The peer's 3-byte Ping comes back as a Pong of those bytes under the client's first seq.
  ASSERT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return !r.received.empty(); }));
  peer::SessionReport rep = *s.peer->report(1);
  EXPECT_TRUE(rep.failure.empty()) << rep.failure;
  EXPECT_EQ(rep.received[0].type, 0x21);
  EXPECT_EQ(rep.received[0].flags, 0x01);
  EXPECT_EQ(rep.received[0].seq, 0u);
  EXPECT_EQ(rep.received[0].payload, text("abc"));

  // A Ping of the session's is answered by the peer; the Pong updates last_pong and is forwarded.
  // It is the first frame forwarded at all: the peer's Ping was not.
  const auto before = s.conn->last_pong->get();
  ASSERT_TRUE(c.send(0x20, text("xy")));
  auto in = c.receive();
  ASSERT_TRUE(in && *in);
  EXPECT_EQ((*in)->frame_type, 0x21);
  EXPECT_EQ((*in)->seq, 1u);
  EXPECT_EQ((*in)->payload, text("xy"));
  EXPECT_GT(s.conn->last_pong->get(), before);
}

TEST(TransportConnect, KeepalivePingsEveryIntervalAndReceivesPongs) {
  Session s(start_peer());
  ASSERT_TRUE(s.peer);
  TransportConfig config = config_for(*s.peer);
  config.keepalive_interval = 30ms;
  ASSERT_TRUE(s.connect(config));
  Client c = s.client();

  const auto start = s.conn->last_pong->get();
  for (int i = 0; i < 3; ++i) {
    auto in = c.receive();
    ASSERT_TRUE(in && *in);
    EXPECT_EQ((*in)->frame_type, 0x21);
    EXPECT_EQ((*in)->payload, text("ka"));
  }
  EXPECT_GT(s.conn->last_pong->get(), start);
  ASSERT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return r.received.size() >= 3; }));
  const peer::SessionReport rep = *s.peer->report(1);
  EXPECT_TRUE(rep.failure.empty()) << rep.failure;
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rep.received[i].type, 0x20);
    EXPECT_EQ(rep.received[i].seq, i);
    EXPECT_EQ(rep.received[i].payload, text("ka"));
  }
}

// The clear types (0x01, 0x02, 0x03, 0x30, 0x31) that arrive after the handshake are forwarded
// like any other frame: as they came with flags 0, opened when the flag says sealed.
TEST(TransportConnect, ClearTypesAfterTheHandshakeAreForwarded) {
  Session s(start_peer());
  ASSERT_TRUE(s.peer);
  ASSERT_TRUE(s.connect());
  Client c = s.client();
  ASSERT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return r.established; }));
  const Bytes s2c = s.peer->report(1)->handshake.s2c_key;

  struct Case {
    std::uint8_t type;
    bool sealed;
    Bytes payload;
  };
  const Case cases[] = {
      {0x01, false, text("clear hello")},
      {0x01, false, {}},
      {0x01, false, Bytes{0x00, 0x01, 0xFF, 0x7F}},
      {0x02, false, text("server hello")},
      {0x03, false, Bytes(300, 0xA5)},
      {0x30, false, text("resume")},
      {0x31, false, text("resume ack")},
      {0x01, true, text("sealed hello")},
      {0x31, true, Bytes(17, 0x3C)},
  };
  std::uint64_t seq = 1000;
  for (const auto& k : cases) {
    if (!k.sealed) {
      peer_send(*s.peer, 1, k.type, k.payload);  // the peer sends these types clear
      continue;
    }
    auto sealed = peer::gost::kuznyechik_ctr(s2c, be64(seq), k.payload);
    ASSERT_TRUE(sealed);
    peer::Frame raw{k.type, 0x01, seq++, *sealed};
    s.peer->post([raw](peer::SessionRegistry& reg) {
      if (auto session = reg.find(1)) session->send_raw(raw);
    });
  }
  ASSERT_TRUE(wait_report(*s.peer, 1, [&](const peer::SessionReport& r) { return r.sent.size() >= std::size(cases); }));
  const peer::SessionReport rep = *s.peer->report(1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rep.sent[i].type, cases[i].type);
    EXPECT_EQ(rep.sent[i].flags, cases[i].sealed ? 0x01 : 0x00);
    auto in = c.receive();
    ASSERT_TRUE(in && *in);
    EXPECT_EQ((*in)->frame_type, cases[i].type);
    EXPECT_EQ((*in)->seq, rep.sent[i].seq);
    EXPECT_EQ((*in)->payload, cases[i].payload);
  }
}

// The keepalive's first tick, at the start, is no ping. With no pong ever, it pings at each
// later tick while no more than pong_timeout has passed since the start, then ends the reader:
// at most pong_timeout / keepalive_interval pings (ticks are never early), and a ping at the start
// would be one more. Counted in what the writer took, not timed.
TEST(TransportConnect, KeepaliveSendsNoPingAtTheStart) {
  Session s(start_peer(peer::Faults{HelloFault::None, SessionFault::StopReading, 0}));
  ASSERT_TRUE(s.peer);
  TransportConfig config = config_for(*s.peer);
  config.keepalive_interval = 100ms;
  config.pong_timeout = 290ms;  // ticks at 100 and 200 ms ping; the one at 300 ms ends the reader
  ASSERT_TRUE(s.connect(config));
  Client c = s.client();
  auto in = c.receive();
  ASSERT_TRUE(in) << "the reader was not ended";
  ASSERT_FALSE(*in);

  // The keepalive has posted its last ping; a request of ours goes in behind them, and once the
  // writer has taken it, everything before it is what the keepalive posted.
  ASSERT_TRUE(c.send(0x10, text("after the pings")));
  auto replay = s.rt.run([shared = s.conn->replay]() -> asio::awaitable<std::optional<ReplayBuffer>> {
    for (int i = 0; i < 1000; ++i) {
      {
        auto guard = co_await shared->mutex.lock();
        if (!shared->buffer.frames.empty() && shared->buffer.frames.back().frame_type == 0x10) {
          co_return shared->buffer;
        }
      }
      (void)co_await async::sleep_for(10ms);
    }
    co_return std::nullopt;
  });
  ASSERT_TRUE(replay && *replay) << "the writer did not take the request";
  const std::size_t pings = (*replay)->frames.size() - 1;
  EXPECT_LE(pings, 2u);
  for (std::size_t i = 0; i < pings; ++i) {
    EXPECT_EQ((*replay)->frames[i].frame_type, 0x20);
    EXPECT_EQ((*replay)->frames[i].seq, i);
  }
}

TEST(TransportConnect, KeepaliveEndsTheReaderWhenPongsStop) {
  Session s(start_peer(peer::Faults{HelloFault::None, SessionFault::StopReading, 0}));
  ASSERT_TRUE(s.peer);
  TransportConfig config = config_for(*s.peer);
  config.keepalive_interval = 20ms;
  config.pong_timeout = 100ms;
  ASSERT_TRUE(s.connect(config));
  auto in = s.client().receive();
  ASSERT_TRUE(in) << "the reader was not ended";
  EXPECT_FALSE(*in);
}

TEST(TransportConnect, EveryServerHelloFaultGivesItsError) {
  struct Case {
    HelloFault fault;
    std::optional<TransportError> error;  // nullopt: the connect succeeds
  };
  const auto hs = [](HandshakeError k) { return std::optional<TransportError>(TransportError::handshake(k)); };
  const Case cases[] = {
      {HelloFault::CloseBeforeAnswer, TransportError::closed()},
      {HelloFault::WrongFrameType, hs(HandshakeError::UnexpectedFrame)},
      {HelloFault::Short151, hs(HandshakeError::UnexpectedFrame)},
      {HelloFault::BadMagic, hs(HandshakeError::BadMagic)},
      {HelloFault::BadVersion, hs(HandshakeError::BadVersion)},
      {HelloFault::EmptySignature, hs(HandshakeError::EmptySignature)},
      {HelloFault::EmptySignatureWrongKey, hs(HandshakeError::ServerKeyMismatch)},
      {HelloFault::TrailingByte, hs(HandshakeError::UnexpectedFrame)},
      {HelloFault::ShortSignature63, hs(HandshakeError::BadSignature)},
      {HelloFault::ForeignKeyAsStatic, hs(HandshakeError::ServerKeyMismatch)},
      {HelloFault::ForeignSignature, hs(HandshakeError::BadSignature)},
      {HelloFault::EphemeralOffCurve, hs(HandshakeError::BadKeyMaterial)},
      {HelloFault::SealedFlag, std::nullopt},
      {HelloFault::None, std::nullopt},
  };
  auto p = start_peer();
  ASSERT_TRUE(p);
  Runtime rt;
  std::uint64_t id = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(peer::hello_fault_name(k.fault)));
    p->set_faults({k.fault, SessionFault::None, 0});
    ++id;
    auto r = connect(rt, address_of(*p), config_for(*p));
    ASSERT_TRUE(r);
    ASSERT_TRUE(
        wait_report(*p, id, [](const peer::SessionReport& rep) { return rep.established || !rep.end.empty(); }));
    const peer::SessionReport rep = *p->report(id);
    if (k.error) {
      ASSERT_FALSE(*r);
      EXPECT_EQ(r->error(), *k.error) << r->error().display();
      // Refused: no ClientFinished followed.
      EXPECT_FALSE(rep.established) << rep.end;
    } else {
      ASSERT_TRUE(*r) << r->error().display();
      EXPECT_TRUE(rep.established);
      EXPECT_EQ(vec((*r)->session_secret.span()), rep.handshake.session_secret);
      Client{rt, **r}.close();
    }
  }
  p->stop();
}

TEST(TransportConnect, RandomSourceFailuresEndTheConnectBeforeAnyHello) {
  struct Case {
    const char* name;
    std::size_t bytes;  // handed out before the source fails
  };
  // 0: the ephemeral key cannot be drawn; 32: the key can, the nonce cannot.
  const Case cases[] = {{"no key", 0}, {"no nonce", 32}};
  auto p = start_peer();
  ASSERT_TRUE(p);
  Runtime rt;
  std::uint64_t id = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    crypto::ReplayRandomSource source(Bytes(k.bytes, 0x11));
    crypto::ScopedRandomSource use(source);
    ++id;
    auto r = connect(rt, address_of(*p), config_for(*p));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), TransportError::crypto(crypto::CryptoError::of(crypto::CryptoError::Kind::RandomSource)));
    ASSERT_TRUE(wait_report(*p, id, [](const peer::SessionReport& rep) { return !rep.end.empty(); }));
    EXPECT_TRUE(p->report(id)->handshake.client_hello.empty());
  }
}

TEST(TransportConnect, ConnectIsBoundedAndItsExpiryIsAnIoTimeout) {
  // One server never finishes TLS; the other finishes TLS and never answers the ClientHello.
  TlsTestServer silent(ServerOptions{.silent = true});
  PlainTlsServer quiet(PlainTlsServer::Mode::Quiet);
  const unsigned short ports[] = {silent.port(), quiet.port()};
  Runtime rt;
  for (unsigned short port : ports) {
    SCOPED_TRACE(port);
    TransportConfig config;
    config.connect_timeout = 300ms;
    auto r = connect(rt, "127.0.0.1:" + std::to_string(port), config);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    const auto* io = r->error().get<TransportError::Io>();
    ASSERT_NE(io, nullptr) << r->error().display();
    EXPECT_EQ(io->error.code, boost::system::errc::make_error_code(boost::system::errc::timed_out));
    EXPECT_EQ(r->error().display(), "ошибка ввода-вывода TCP: истекло время ожидания соединения (300 мс)");
  }
}

TEST(TransportConnect, UnsealedResponseOrCloseEndsTheReaderWhileTheWriterGoesOn) {
  const SessionFault faults[] = {SessionFault::UnsealedResponse, SessionFault::Close};
  for (SessionFault f : faults) {
    SCOPED_TRACE(std::string(peer::session_fault_name(f)));
    Session s(start_peer(peer::Faults{HelloFault::None, f, 0}));
    ASSERT_TRUE(s.peer);
    ASSERT_TRUE(s.connect());
    Client c = s.client();
    auto in = c.receive();
    ASSERT_TRUE(in) << "the reader did not end";
    EXPECT_FALSE(*in) << "a frame was forwarded";
    // The writer still seals and writes.
    ASSERT_TRUE(c.send(0x10, text("after")));
    ASSERT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return !r.received.empty(); }));
    const peer::SessionReport rep = *s.peer->report(1);
    EXPECT_TRUE(rep.failure.empty()) << rep.failure;
    EXPECT_EQ(rep.received[0].seq, 0u);
    EXPECT_EQ(rep.received[0].payload, text("after"));
  }
}

TEST(TransportConnect, AfterACloseTheWriterEndsAndEverySendAnswersClosedAtOnce) {
  Session s(start_peer());
  ASSERT_TRUE(s.peer);
  ASSERT_TRUE(s.connect());
  Client c = s.client();
  ASSERT_TRUE(c.send(0x10, text("one")));
  c.close();
  ASSERT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return r.received.size() >= 2; }));
  const peer::SessionReport rep = *s.peer->report(1);
  EXPECT_EQ(rep.received[1].type, 0x7F);
  EXPECT_EQ(rep.received[1].flags, 0x01);
  EXPECT_EQ(rep.received[1].seq, 1u);

  ASSERT_TRUE(s.peer->wait_until([&](const auto&) { return s.conn->outgoing.is_closed(); }, 20s));
  // More sends than the channel holds: any that waited for room would never return.
  auto all_closed = s.rt.run([&]() -> asio::awaitable<int> {
    int closed = 0;
    for (int i = 0; i < 3 * static_cast<int>(kChannelCapacity); ++i) {
      OutgoingFrame f(FrameType::Request, text("late"));
      auto r = co_await send_frame(s.conn->outgoing, std::move(f));
      if (!r && r.error().is<TransportError::Closed>()) ++closed;
    }
    co_return closed;
  });
  ASSERT_TRUE(all_closed);
  EXPECT_EQ(*all_closed, 3 * static_cast<int>(kChannelCapacity));

  // Our Close ends the connection from this side: the reader stops without waiting for the
  // server, and the server sees the end of the stream.
  auto in = c.receive();
  ASSERT_TRUE(in) << "the reader did not end after our Close";
  EXPECT_FALSE(*in);
  EXPECT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return !r.end.empty(); }));
}

TEST(TransportConnect, AbruptCloseEndsTheReaderAndLaterTheWriter) {
  Session s(start_peer(peer::Faults{HelloFault::None, SessionFault::AbruptClose, 0}));
  ASSERT_TRUE(s.peer);
  ASSERT_TRUE(s.connect());
  Client c = s.client();
  auto in = c.receive();
  ASSERT_TRUE(in);
  EXPECT_FALSE(*in);
  // Writes go on until one fails; from then on every send answers Closed.
  auto ended = s.rt.run([&]() -> asio::awaitable<bool> {
    for (int i = 0; i < 2000; ++i) {
      OutgoingFrame f(FrameType::Request, Bytes(4096, 1));
      auto r = co_await send_frame(s.conn->outgoing, std::move(f));
      if (!r) co_return r.error().is<TransportError::Closed>();
      (void)co_await async::sleep_for(1ms);
    }
    co_return false;
  });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
}

TEST(TransportConnect, TooLargeFrameFailsOnlyItsOwnSend) {
  Session s(start_peer());
  ASSERT_TRUE(s.peer);
  TransportConfig config = config_for(*s.peer);
  config.max_frame_payload = 1024;
  ASSERT_TRUE(s.connect(config));
  Client c = s.client();
  auto big = c.send(0x10, Bytes(1025, 7));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), TransportError::frame_too_large(1025, 1024));
  ASSERT_TRUE(c.send(0x10, Bytes(1024, 8)));
  ASSERT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return !r.received.empty(); }));
  const peer::SessionReport rep = *s.peer->report(1);
  EXPECT_TRUE(rep.failure.empty()) << rep.failure;
  EXPECT_EQ(rep.received[0].seq, 0u);  // the refused frame took no number
  EXPECT_EQ(rep.received[0].payload, Bytes(1024, 8));
}

TEST(TransportConnect, ReplayCapacityZeroKeepsNothingWhileSeqAdvances) {
  Session s(start_peer());
  ASSERT_TRUE(s.peer);
  TransportConfig config = config_for(*s.peer);
  config.replay_capacity = 0;
  ASSERT_TRUE(s.connect(config));
  Client c = s.client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.send(0x10, text("r")));
  ASSERT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return r.received.size() >= 3; }));
  EXPECT_EQ(s.peer->report(1)->received[2].seq, 2u);
  auto replay = replay_snapshot(s.rt, *s.conn);
  ASSERT_TRUE(replay);
  EXPECT_TRUE(replay->frames.empty());
  EXPECT_EQ(replay->bytes, 0u);
  EXPECT_EQ(replay->next_seq, 3u);
}

// With the client's random draws and the peer's key and draws fixed, the handshake is the same
// bytes on every run, and every value matches what the peer (libgcrypt, the GOST provider)
// computed, and what the test recomputes with the peer's libraries from the known scalar.
TEST(TransportConnect, InjectedRandomnessReproducesTheHandshakeByteForByte) {
  const Bytes d = peer::from_hex("1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718").value();
  const Bytes nonce = peer::from_hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf").value();
  const Bytes static_d = peer::from_hex("0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de").value();

  struct Run {
    peer::HandshakeRecord record;
    Bytes secret;
    Bytes id;
    Bytes first_sealed;
  };
  std::vector<Run> runs;
  for (int round = 0; round < 2; ++round) {
    peer::PeerConfig pc;
    pc.random = counter_random(0x9E3779B97F4A7C15ull);
    pc.static_key = peer::StaticKey{static_d, {}};
    Session s(start_peer(std::move(pc)));
    ASSERT_TRUE(s.peer);
    crypto::ReplayRandomSource source(peer::concat(d, nonce));
    {
      crypto::ScopedRandomSource use(source);
      ASSERT_TRUE(s.connect());
    }
    EXPECT_EQ(source.remaining(), 0u);  // one scalar and one nonce, nothing else
    ASSERT_TRUE(s.client().send(0x10, text("{\"req_id\":7}")));
    ASSERT_TRUE(wait_report(*s.peer, 1, [](const peer::SessionReport& r) { return !r.received.empty(); }));
    const peer::SessionReport rep = *s.peer->report(1);
    EXPECT_TRUE(rep.failure.empty()) << rep.failure;
    const peer::HandshakeRecord& h = rep.handshake;

    // ClientHello: "KTP1", version 1, d·G as the peer's library computes it, the nonce.
    auto q = peer::gost::public_key(d);
    ASSERT_TRUE(q);
    EXPECT_EQ(peer::to_hex(h.client_hello), "4b5450310001" + peer::to_hex(*q) + peer::to_hex(nonce));

    // The signature input the client checks is the one the peer signed.
    auto parsed = parse_server_hello(h.server_hello.payload);
    ASSERT_TRUE(parsed);
    const auto transcript =
        build_server_transcript(parsed->server_static_key, parsed->server_ephemeral_key, parsed->server_nonce);
    EXPECT_EQ(peer::concat(h.client_hello, transcript), h.signed_message);

    // Session secret and id, recomputed independently from d and the peer's ephemeral key.
    auto kek = peer::gost::vko(d, h.server_ephemeral_key, peer::as_bytes(kVkoUkm));
    ASSERT_TRUE(kek);
    const Bytes both_nonces = peer::concat(nonce, h.server_nonce);
    const Bytes secret = peer::gost::kdf256(*kek, peer::as_bytes(kSessionLabel), both_nonces);
    EXPECT_EQ(vec(s.conn->session_secret.span()), secret);
    EXPECT_EQ(h.session_secret, secret);
    const Bytes id = peer::gost::streebog256(both_nonces);
    EXPECT_EQ(vec(s.conn->session_id), Bytes(id.begin(), id.begin() + 16));

    // Traffic keys, ours against the peer's.
    const TrafficKeys keys = derive_traffic_keys(s.conn->session_secret.span(), kRoleClient);
    EXPECT_EQ(vec(keys.c2s.span()), h.c2s_key);
    EXPECT_EQ(vec(keys.s2c.span()), h.s2c_key);

    auto replay = replay_snapshot(s.rt, *s.conn);
    ASSERT_TRUE(replay);
    ASSERT_EQ(replay->frames.size(), 1u);
    runs.push_back({h, secret, vec(s.conn->session_id), encode_frame(replay->frames[0])});
  }
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].record.client_hello, runs[1].record.client_hello);
  EXPECT_EQ(runs[0].record.server_hello.payload, runs[1].record.server_hello.payload);
  EXPECT_EQ(runs[0].record.signed_message, runs[1].record.signed_message);
  EXPECT_EQ(runs[0].record.signature, runs[1].record.signature);
  EXPECT_EQ(runs[0].secret, runs[1].secret);
  EXPECT_EQ(runs[0].id, runs[1].id);
  EXPECT_EQ(runs[0].record.c2s_key, runs[1].record.c2s_key);
  EXPECT_EQ(runs[0].first_sealed, runs[1].first_sealed);
}

}  // namespace
}  // namespace korvenna::transport
