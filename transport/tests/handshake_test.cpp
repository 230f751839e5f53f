// The handshake's pure functions. Signatures and keys come from the peer's libraries
// (libgcrypt), so a valid hello here is valid by an independent implementation.
#include "korvenna/peer/handshake.hpp"

#include <gtest/gtest.h>

#include "korvenna/crypto/random.hpp"
#include "korvenna/peer/gost.hpp"
#include "korvenna/transport/handshake.hpp"
#include "support.hpp"

namespace korvenna::transport {
namespace {

using testing::vec;

using Bytes = std::vector<std::uint8_t>;

// A malformed literal fails at value() instead of yielding short or empty bytes, so a typo in a
// test key cannot pass on as data.
Bytes hex(std::string_view h) {
  return peer::from_hex(h).value();
}

// The counter lives behind a shared_ptr, so copies of the returned function continue one sequence
// instead of each restarting at `start`. With start 1 the first draw gets 1, 2, 3 and so on,
// wrapping from 255 to 0. This makes the random input of a signature the same in each run.
peer::gost::RandomSource fixed_random(std::uint8_t start) {
  auto next = std::make_shared<std::uint8_t>(start);
  return [next](std::span<std::uint8_t> out) {
    for (auto& b : out) b = (*next)++;
  };
}

// A ServerHello built field by field, signed with `signer` over `client_hello` | transcript.
struct HelloParts {
  Bytes magic = {'K', 'T', 'P', '1'};
  Bytes version = {0x00, 0x01};
  Bytes static_key;
  Bytes ephemeral_key;
  Bytes nonce = hex("0f0e0d0c0b0a09080706050403020100");
  std::optional<std::uint16_t> sig_len;  // default: the signature's length
  Bytes signature;

  // The signed part of the hello: 4 + 2 + 64 + 64 + 16 = 150 bytes when both keys are set. The
  // signature and its length stay out, since the signature is computed over these bytes.
  Bytes transcript() const {
    Bytes t = magic;
    t.insert(t.end(), version.begin(), version.end());
    t.insert(t.end(), static_key.begin(), static_key.end());
    t.insert(t.end(), ephemeral_key.begin(), ephemeral_key.end());
    t.insert(t.end(), nonce.begin(), nonce.end());
    return t;
  }
  // Reads the fields as they are now. A field changed after signing therefore shows up in the
  // bytes while the signature still covers the old value, which is how the tests make hellos that
  // no longer verify.
  Bytes wire() const {
    Bytes w = transcript();
    // An explicit sig_len lets the length field disagree with the bytes that follow it; otherwise
    // the two agree even after a test resizes the signature.
    const std::uint16_t n = sig_len.value_or(static_cast<std::uint16_t>(signature.size()));
    // High byte first: a length of 64 goes out as 00 40 at offsets 150 and 151, so the signature
    // starts at offset 152.
    w.push_back(static_cast<std::uint8_t>(n >> 8));
    w.push_back(static_cast<std::uint8_t>(n));
    w.insert(w.end(), signature.begin(), signature.end());
    return w;
  }
};

// Fixed private keys for both static identities, the server's ephemeral key and the client.
// `pinned` is the server key the client expects; `foreign` is an equally valid pair that it must
// refuse. The ClientHello is built once per object, so each hello signed from the same Keys covers
// the same client bytes.
struct Keys {
  peer::StaticKey pinned =
      peer::static_key_from_private(hex("2222222222222222222222222222222222222222222222222222222222222222")).value();
  peer::StaticKey foreign =
      peer::static_key_from_private(hex("3333333333333333333333333333333333333333333333333333333333333333")).value();
  Bytes ephemeral =
      peer::gost::public_key(hex("4444444444444444444444444444444444444444444444444444444444444444")).value();
  Bytes client_hello;

  Keys() {
    const Bytes client_key =
        peer::gost::public_key(hex("5555555555555555555555555555555555555555555555555555555555555555")).value();
    Nonce n{};
    // The nonce runs from A0 to AF, sixteen different bytes.
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(0xA0 + i);
    const auto h = build_client_hello(std::span<const std::uint8_t, 64>(client_key.data(), 64), n);
    client_hello.assign(h.begin(), h.end());
  }

  crypto::PublicKey pinned_key() const { return crypto::decode_public_key(pinned.pub).value(); }

  // An honest hello: the pinned key as static key, signed by it.
  HelloParts honest() const { return signed_by(pinned, pinned.pub); }

  // The signing key and the key named in the hello are separate arguments, so a test can name the
  // pinned key while signing with the foreign one.
  HelloParts signed_by(const peer::StaticKey& signer, const Bytes& named_static) const {
    HelloParts p;
    p.static_key = named_static;
    p.ephemeral_key = ephemeral;
    // Both keys must be in place before this line, because transcript() reads them. The signed
    // message is the ClientHello followed by the 150 transcript bytes, in that order; verification
    // has to join them the same way.
    p.signature = peer::gost::sign(signer.d, peer::concat(client_hello, p.transcript()), fixed_random(1));
    return p;
  }
};

TEST(ClientHello, IsEightySixBytesOfMagicVersionKeyAndNonce) {
  Bytes key(64);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  Nonce n{};
  n.fill(0xEE);
  const auto h = build_client_hello(std::span<const std::uint8_t, 64>(key.data(), 64), n);
  // The expected text spells out the layout: 4b545031 is KTP1, 0001 is the version, then come 64
  // key bytes and 16 nonce bytes of EE, written as 32 letters e. That makes 4 + 2 + 64 + 16 = 86
  // bytes.
  EXPECT_EQ(peer::to_hex(h), "4b5450310001" + peer::to_hex(key) + std::string(32, 'e'));
}

// The client rebuilds the transcript from parsed fields instead of slicing the received bytes. The
// result must equal what the server signed byte for byte, or an honest signature would fail to
// verify.
TEST(ServerTranscript, IsTheFirst150BytesOfTheHello) {
  const Keys k;
  const HelloParts p = k.honest();
  auto parsed = parse_server_hello(p.wire());
  ASSERT_TRUE(parsed);
  const auto t = build_server_transcript(parsed->server_static_key, parsed->server_ephemeral_key, parsed->server_nonce);
  EXPECT_EQ(vec(t), p.transcript());
  EXPECT_EQ(t.size(), 150u);
}

// Several cases carry more than one fault, which pins down which error wins: a payload under 152
// bytes first, then the magic, then the version, and last a sig_len that differs from the bytes
// left. The signature's own size is not judged here, so lengths 0 and 63 parse when the field
// agrees with them.
TEST(ParseServerHello, ChecksInTheirOrder) {
  const Keys k;
  struct Case {
    const char* name;
    Bytes payload;
    std::optional<HandshakeError> error;
  };
  const Bytes honest = k.honest().wire();
  // Each call starts from a fresh honest hello, so changes do not add up between cases. They are
  // made after signing, which parsing does not notice.
  const auto changed = [&](auto change) {
    HelloParts p = k.honest();
    change(p);
    return p.wire();
  };
  Bytes bad_both = changed([](HelloParts& p) {
    p.magic = {'K', 'T', 'P', '2'};
    p.version = {0x00, 0x02};
  });
  // An honest hello has 150 + 2 + 64 = 216 bytes. Cutting it to 200 leaves 48 signature bytes
  // under a sig_len of 64, a third fault that must still lose to the magic.
  bad_both.resize(200);
  const Case cases[] = {
      {"empty", {}, HandshakeError::UnexpectedFrame},
      {"151 bytes", Bytes(honest.begin(), honest.begin() + 151), HandshakeError::UnexpectedFrame},
      {"151 bytes of a wrong magic", Bytes(151, 0), HandshakeError::UnexpectedFrame},
      {"wrong magic and version, 200 bytes", bad_both, HandshakeError::BadMagic},
      {"version 2", changed([](HelloParts& p) {
         p.version = {0x00, 0x02};
       }),
       HandshakeError::BadVersion},
      {"version 256", changed([](HelloParts& p) {
         // Read with the bytes swapped, 01 00 would be version 1 and pass, so this case fixes the
         // byte order.
         p.version = {0x01, 0x00};
       }),
       HandshakeError::BadVersion},
      {"version 2 with a wrong length",
       [&] {
         Bytes b = changed([](HelloParts& p) { p.version = {0x00, 0x02}; });
         b.push_back(0);
         return b;
       }(),
       HandshakeError::BadVersion},
      {"sig_len 64, 65 bytes",
       [&] {
         // One byte past the announced signature is refused; the frame must end exactly where
         // sig_len says.
         Bytes b = honest;
         b.push_back(0);
         return b;
       }(),
       HandshakeError::UnexpectedFrame},
      {"sig_len 64, 63 bytes", Bytes(honest.begin(), honest.end() - 1), HandshakeError::UnexpectedFrame},
      {"sig_len 65535, 64 bytes", changed([](HelloParts& p) { p.sig_len = 0xFFFF; }), HandshakeError::UnexpectedFrame},
      {"sig_len 0, 152 bytes", changed([](HelloParts& p) { p.signature.clear(); }), std::nullopt},
      {"sig_len 63, 63 bytes", changed([](HelloParts& p) { p.signature.resize(63); }), std::nullopt},
      {"honest", honest, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_server_hello(c.payload);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->version, 1);
      // Offsets 6 to 150 hold the two keys and the nonce, 64 + 64 + 16 = 144 bytes, so one
      // comparison covers all three fields and their order.
      EXPECT_EQ(peer::concat(peer::concat(r->server_static_key, r->server_ephemeral_key), r->server_nonce),
                Bytes(c.payload.begin() + 6, c.payload.begin() + 150));
      EXPECT_EQ(r->signature, Bytes(c.payload.begin() + 152, c.payload.end()));
    }
  }
}

// The named static key is compared with the pinned one before the signature is looked at, and an
// empty signature has an error of its own, apart from one that is present but wrong. A hello that
// passes yields the server's ephemeral key, decoded.
TEST(VerifyServerHello, ChecksInTheirOrder) {
  const Keys k;
  // Takes the hello by value and returns the changed copy. The signature is not renewed, so
  // changing a signed field here leads to BadSignature.
  const auto with = [&](HelloParts p, auto change) {
    change(p);
    return p;
  };
  Bytes off_curve = k.ephemeral;
  off_curve[63] ^= 0x01;
  struct Case {
    const char* name;
    HelloParts hello;
    std::optional<HandshakeError> error;
  };
  const Case cases[] = {
      {"honest", k.honest(), std::nullopt},
      {"empty signature, right key", with(k.honest(), [](HelloParts& p) { p.signature.clear(); }),
       HandshakeError::EmptySignature},
      {"empty signature, wrong key: the key goes first",
       with(k.honest(),
            [&](HelloParts& p) {
              p.static_key = k.foreign.pub;
              p.signature.clear();
            }),
       HandshakeError::ServerKeyMismatch},
      {"63 signature bytes", with(k.honest(), [](HelloParts& p) { p.signature.resize(63); }),
       HandshakeError::BadSignature},
      {"65 signature bytes", with(k.honest(), [](HelloParts& p) { p.signature.push_back(0); }),
       HandshakeError::BadSignature},
      {"foreign signer named as static key", k.signed_by(k.foreign, k.foreign.pub), HandshakeError::ServerKeyMismatch},
      {"foreign signer, pinned key named", k.signed_by(k.foreign, k.pinned.pub), HandshakeError::BadSignature},
      {"one signature bit flipped", with(k.honest(), [](HelloParts& p) { p.signature[40] ^= 0x10; }),
       HandshakeError::BadSignature},
      {"nonce changed after signing", with(k.honest(), [](HelloParts& p) { p.nonce[0] ^= 1; }),
       HandshakeError::BadSignature},
      {"signed ephemeral key off the curve",
       [&] {
         // Built by hand and signed over the bad key. Swapping the key in through with() would
         // break the signature as well, and the case would no longer show that a correctly signed
         // key is still checked as a curve point.
         HelloParts p;
         p.static_key = k.pinned.pub;
         p.ephemeral_key = off_curve;
         p.signature = peer::gost::sign(k.pinned.d, peer::concat(k.client_hello, p.transcript()), fixed_random(9));
         return p;
       }(),
       HandshakeError::BadKeyMaterial},
      {"signed ephemeral key all zeros",
       [&] {
         HelloParts p;
         p.static_key = k.pinned.pub;
         p.ephemeral_key = Bytes(64, 0);
         p.signature = peer::gost::sign(k.pinned.d, peer::concat(k.client_hello, p.transcript()), fixed_random(9));
         return p;
       }(),
       HandshakeError::BadKeyMaterial},
  };
  const crypto::GostSuite suite;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must get through parsing, also those with 63 or 65 signature bytes, because wire()
    // writes a matching length. The error under test then comes from verification.
    auto parsed = parse_server_hello(c.hello.wire());
    ASSERT_TRUE(parsed);
    auto r = verify_server_hello(suite, k.pinned_key(), k.client_hello, *parsed);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(vec(crypto::encode_public_key(*r)), k.ephemeral);
    }
  }
  // The signature covers the ClientHello as sent.
  Bytes other_hello = k.client_hello;
  // Byte 80 lies in the ClientHello's nonce, which fills offsets 70 to 85. The server's hello is
  // untouched, so a signature over the server's transcript alone would still pass here.
  other_hello[80] ^= 1;
  auto parsed = parse_server_hello(k.honest().wire());
  ASSERT_TRUE(parsed);
  auto r = verify_server_hello(suite, k.pinned_key(), other_hello, *parsed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HandshakeError::BadSignature);
}

// The client's result is compared with the peer library's own chain: VKO over the private and
// public key gives a key, and the KDF turns that key, the session label and both nonces into the
// secret.
TEST(SessionValues, MatchTheIndependentVkoKdfAndHash) {
  const Bytes d = hex("6666666666666666666666666666666666666666666666666666666666666666");
  const Bytes server_e = hex("7777777777777777777777777777777777777777777777777777777777777777");
  const Bytes server_pub = peer::gost::public_key(server_e).value();
  Nonce cn{}, sn{};
  for (std::size_t i = 0; i < 16; ++i) {
    // The nonces run 00 to 0F and F0 down to E1. They share no byte, so a swap of the two changes
    // the results.
    cn[i] = static_cast<std::uint8_t>(i);
    sn[i] = static_cast<std::uint8_t>(0xF0 - i);
  }
  auto client_key = crypto::signing_scalar_from_bytes(d);
  ASSERT_TRUE(client_key);
  auto server_key = crypto::decode_public_key(server_pub);
  ASSERT_TRUE(server_key);
  auto secret = derive_session_secret(crypto::GostSuite{}, *client_key, *server_key, cn, sn);
  ASSERT_TRUE(secret);

  const Bytes nonces = peer::concat(cn, sn);
  const Bytes kek = peer::gost::vko(d, server_pub, peer::as_bytes(kVkoUkm)).value();
  EXPECT_EQ(vec(secret->span()), peer::gost::kdf256(kek, peer::as_bytes(kSessionLabel), nonces));
  // The server's side of the same agreement arrives at the same secret.
  const Bytes client_pub = peer::gost::public_key(d).value();
  const Bytes kek_server = peer::gost::vko(server_e, client_pub, peer::as_bytes(kVkoUkm)).value();
  EXPECT_EQ(kek, kek_server);

  const Bytes digest = peer::gost::streebog256(nonces);
  // The session id is the first 16 bytes of the 32-byte hash over client nonce, then server nonce.
  EXPECT_EQ(vec(derive_session_id(cn, sn)), Bytes(digest.begin(), digest.begin() + 16));
  // The nonces' order matters.
  EXPECT_NE(derive_session_id(sn, cn), derive_session_id(cn, sn));
}

TEST(GenerateNonce, DrawsSixteenBytesOnceFromTheRandomSource) {
  {
    // Twenty bytes are enough for one nonce and leave 4, too few for a second.
    Bytes bytes(20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    crypto::ReplayRandomSource source(bytes);
    // The source is in use until the end of this block, so it is released before the failing one
    // below takes its place.
    crypto::ScopedRandomSource use(source);
    auto n = generate_nonce();
    ASSERT_TRUE(n);
    EXPECT_EQ(vec(*n), Bytes(bytes.begin(), bytes.begin() + 16));
    EXPECT_EQ(source.remaining(), 4u);
    // 4 bytes left: the next draw fails and nothing is retried.
    auto second = generate_nonce();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, crypto::CryptoError::Kind::RandomSource);
    // The count is still 4, so a draw that cannot be filled takes nothing from the source.
    EXPECT_EQ(source.remaining(), 4u);
  }
  crypto::FailingRandomSource failing;
  crypto::ScopedRandomSource use(failing);
  auto n = generate_nonce();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, crypto::CryptoError::Kind::RandomSource);
}

}  // namespace
}  // namespace korvenna::transport
