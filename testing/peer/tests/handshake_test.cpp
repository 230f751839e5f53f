/*
 * Checks the peer's half of the key agreement: a client hello is parsed, answered with a signed
 * server hello, then turned into session keys. The parsed fields feed the answer, and deriving the
 * session needs the ephemeral private key that the answer's plan carries. Seeded randomness makes
 * runs repeatable, and expected values come from the test client's own point, agreement and hash
 * functions.
 */
#include "korvenna/peer/handshake.hpp"

#include <gtest/gtest.h>

#include "test_client.hpp"

namespace korvenna::peer {
namespace {

namespace tc = testclient;

// Members initialise in order: key draws from random, which calls peer_random, so peer_random must
// stay first. The lambda holds this, so a copied Fixture would still draw from the original's
// source.
struct Fixture {
  tc::SeededRandom peer_random{"peer"};
  gost::RandomSource random = [this](std::span<std::uint8_t> out) { peer_random(out); };
  StaticKey key = generate_static_key(random);
  Bytes client_d = tc::unhex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
  Bytes client_nonce = tc::unhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  Bytes client_hello() const {
    Bytes ch = {'K', 'T', 'P', '1', 0, 1};
    Bytes q = tc::point_of(client_d);
    ch.insert(ch.end(), q.begin(), q.end());
    ch.insert(ch.end(), client_nonce.begin(), client_nonce.end());
    return ch;
  }
};

TEST(PeerHandshake, HonestServerHelloLayoutAndSignature) {
  Fixture fx;
  Bytes ch = fx.client_hello();
  auto fields = parse_client_hello(ch);
  ASSERT_TRUE(fields) << fields.error();
  ServerHelloPlan plan = answer_client_hello(ch, *fields, fx.key, HelloFault::None, fx.random);
  const HandshakeRecord& r = plan.record;
  const Bytes& p = r.server_hello.payload;
  // 6 bytes of magic and version, two 64-byte keys, a 16-byte nonce, a 2-byte signature length and
  // a 64-byte signature: 6 + 128 + 16 + 2 + 64 = 216.
  ASSERT_EQ(p.size(), 216u);
  EXPECT_EQ(r.server_hello.type, frame_type::ServerHello);
  EXPECT_EQ(r.server_hello.flags, 0);
  EXPECT_EQ(to_hex(ByteView(p).first(6)), "4b5450310001");
  EXPECT_EQ(Bytes(p.begin() + 6, p.begin() + 70), fx.key.pub);
  EXPECT_EQ(Bytes(p.begin() + 70, p.begin() + 134), tc::point_of(plan.ephemeral_private));
  EXPECT_EQ(Bytes(p.begin() + 134, p.begin() + 150), r.server_nonce);
  EXPECT_EQ(to_hex(ByteView(p).subspan(150, 2)), "0040");
  // The transcript stops at byte 150, before the signature length, so the signature covers the
  // client hello plus these 150 bytes and never itself.
  EXPECT_EQ(r.transcript, Bytes(p.begin(), p.begin() + 150));
  EXPECT_EQ(r.signed_message, concat(ch, r.transcript));
  EXPECT_EQ(r.signature, Bytes(p.begin() + 152, p.end()));
  EXPECT_TRUE(tc::verify(fx.key.pub, r.signed_message, r.signature));
  EXPECT_EQ(tc::classify_server_hello({r.server_hello.type, r.server_hello.flags, 0, p}, fx.key.pub, ch), "Ok");
}

TEST(PeerHandshake, SameRandomSameAnswer) {
  Fixture a, b;
  Bytes ch = a.client_hello();
  auto fields = parse_client_hello(ch).value();
  auto pa = answer_client_hello(ch, fields, a.key, HelloFault::None, a.random);
  auto pb = answer_client_hello(ch, fields, b.key, HelloFault::None, b.random);
  EXPECT_EQ(pa.record.server_hello.payload, pb.record.server_hello.payload);
  auto pc = answer_client_hello(ch, fields, a.key, HelloFault::None, a.random);  // the source moved on
  EXPECT_NE(pa.record.server_nonce, pc.record.server_nonce);
}

// The session values follow from the client's side of the agreement with the nonces in
// client-then-server order; the two traffic keys differ.
TEST(PeerHandshake, SessionValuesMatchTheClientsComputation) {
  Fixture fx;
  Bytes ch = fx.client_hello();
  auto plan = answer_client_hello(ch, parse_client_hello(ch).value(), fx.key, HelloFault::None, fx.random);
  HandshakeRecord r = plan.record;
  ASSERT_TRUE(derive_session(r, plan.ephemeral_private));

  Bytes kek = tc::vko(fx.client_d, r.server_ephemeral_key, "korvenna-transport-vko-v1");
  Bytes seed = concat(fx.client_nonce, r.server_nonce);
  Bytes secret = tc::kdf(kek, "korvenna-transport-session", seed);
  EXPECT_EQ(to_hex(r.session_secret), tc::hex(secret));
  // The id is the first 32 hex digits, 16 bytes, of the hash over both nonces.
  EXPECT_EQ(to_hex(r.session_id), tc::hex(tc::hash256(seed)).substr(0, 32));
  EXPECT_EQ(to_hex(r.c2s_key), tc::hex(tc::kdf(secret, "korvenna-transport-c2s", {})));
  EXPECT_EQ(to_hex(r.s2c_key), tc::hex(tc::kdf(secret, "korvenna-transport-s2c", {})));
  EXPECT_NE(r.c2s_key, r.s2c_key);
}

TEST(PeerHandshake, RefusesMalformedClientHellos) {
  Fixture fx;
  const Bytes good = fx.client_hello();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
  };
  // Each case spoils a fresh copy of the good hello in one respect. The key fills bytes 6 to 69,
  // so flipping a bit of byte 69 keeps the length right and only moves the point off the curve.
  const Case cases[] = {
      {"85 bytes", [](Bytes& b) { b.pop_back(); }},
      {"87 bytes", [](Bytes& b) { b.push_back(0); }},
      {"magic", [](Bytes& b) { b[3] = '2'; }},
      {"version 2", [](Bytes& b) { b[5] = 2; }},
      {"key off the curve", [](Bytes& b) { b[69] ^= 1; }},
      {"key of zeros", [](Bytes& b) { std::fill(b.begin() + 6, b.begin() + 70, 0); }},
  };
  ASSERT_TRUE(parse_client_hello(good));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.spoil(bad);
    EXPECT_FALSE(parse_client_hello(bad));
  }
}

TEST(PeerHandshake, FaultNamesRoundTrip) {
  // The loop runs from 0 to EphemeralOffCurve, so a fault declared after that one would go
  // unchecked until the bound is moved.
  for (int i = 0; i <= static_cast<int>(HelloFault::EphemeralOffCurve); ++i) {
    auto f = static_cast<HelloFault>(i);
    EXPECT_EQ(hello_fault_from_name(hello_fault_name(f)), f) << i;
  }
  EXPECT_FALSE(hello_fault_from_name("no-such-fault"));
}

}  // namespace
}  // namespace korvenna::peer
