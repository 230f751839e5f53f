// The peer's GOST operations against published vectors, so that the peer's independence from the
// client's crypto cannot hide a mistake of its own.
#include "korvenna/peer/gost.hpp"

#include <gcrypt.h>
#include <gtest/gtest.h>

namespace korvenna::peer {
namespace {

Bytes hx(std::string_view text) {
  return from_hex(text).value();
}

Bytes reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// RFC 6986 prints messages and digests as numbers, most significant byte first; the hash takes
// the message in text order and emits the digest in storage order, so both appear reversed here.
TEST(PeerStreebog, MatchesRfc6986ExamplesReadInStorageOrder) {
  struct Case {
    const char* name;
    Bytes message;
    std::string rfc_digest;  // as RFC 6986 prints it
  };
  const Case cases[] = {
      {"M1",
       Bytes(as_bytes("012345678901234567890123456789012345678901234567890123456789012").begin(),
             as_bytes("012345678901234567890123456789012345678901234567890123456789012").end()),
       "00557be5e584fd52a449b16b0251d05d27f94ab76cbaa6da890b59d8ef1e159d"},
      {"M2",
       hx("d1e520e2e5f2f0e82c20d1f2f0e8e1eee6e820e2edf3f6e82c20e2e5fef2fa20f120eceef0ff20f1f2f0e5ebe0ece820ede020f5f0"
          "e0e1f0fbff20efebfaeafb20c8e3eef0e5e2fb"),
       "508f7e553c06501d749a66fc28c6cac0b005746d97537fa85d9e40904efed29d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(gost::streebog256(c.message)), to_hex(reversed(hx(c.rfc_digest))));
  }
}

TEST(PeerHmacKdf, MatchRfc7836) {
  const Bytes key = hx("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string expected = "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9";
  EXPECT_EQ(to_hex(gost::hmac256(key, hx("0126bdb87800af214341456563780100"))), expected);
  // The KDF builds exactly that HMAC input from label 26bdb878 and seed af21434145656378.
  EXPECT_EQ(to_hex(gost::kdf256(key, hx("26bdb878"), hx("af21434145656378"))), expected);
}

TEST(PeerHmacKdf, EmptyKeyEqualsAllZeroKeyBlock) {
  // An empty key and a key of 64 zero bytes give the same padded key block.
  Bytes msg = {1, 2, 3};
  EXPECT_EQ(gost::hmac256({}, msg), gost::hmac256(Bytes(64, 0), msg));
  EXPECT_NE(gost::hmac256({}, msg), gost::hmac256(Bytes{1}, msg));
}

TEST(PeerCurve, LibgcryptCurveIsParamSetB) {
  ASSERT_TRUE(gost::init());
  gcry_ctx_t ctx = nullptr;
  ASSERT_EQ(gcry_mpi_ec_new(&ctx, nullptr, std::string(gost::kCurve).c_str()), 0u);
  struct Param {
    const char* name;
    const char* value;
  };
  const Param params[] = {
      {"p", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD97"},
      {"a", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD94"},
      {"b", "A6"},
      {"n", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893"},
      {"h", "01"},
      {"g.x", "01"},
      {"g.y", "8D91E471E0989CDA27DF505A453F2B7635294F2DDF23E3B122ACC99C9E9F1E14"},
  };
  for (const Param& p : params) {
    SCOPED_TRACE(p.name);
    gcry_mpi_t have = gcry_mpi_ec_get_mpi(p.name, ctx, 1);
    gcry_mpi_t want = nullptr;
    ASSERT_EQ(gcry_mpi_scan(&want, GCRYMPI_FMT_HEX, p.value, 0, nullptr), 0u);
    ASSERT_NE(have, nullptr);
    EXPECT_EQ(gcry_mpi_cmp(have, want), 0);
    gcry_mpi_release(have);
    gcry_mpi_release(want);
  }
  gcry_ctx_release(ctx);
}

// GOST R 34.10-2012, example 1 (the 256-bit test curve, which libgcrypt calls GOST2001-test).
TEST(PeerSignature, ReproducesTheStandardsExample) {
  const std::string_view curve = "GOST2001-test";
  const Bytes d = hx("7A929ADE789BB9BE10ED359DD39A72C11B60961F49397EEE1D19CE9891EC3B28");
  const Bytes e = hx("2DFBC1B372D89A1188C09C52E0EEC61FCE52032AB1022E8E67ECE6672B043EE5");
  const Bytes k = hx("77105C9B20BCD3122823C8CF6FCC7B956DE33814E95B7FE64FED924594DCEAB3");
  auto pub = gost::public_key(d, curve);
  ASSERT_TRUE(pub) << pub.error();
  EXPECT_EQ(to_hex(*pub),
            "7f2b49e270db6d90d8595bec458b50c58585ba1d4e9b788f6689dbd8e56fd80b"
            "26f1b489d6701dd185c8413a977b3cbbaf64d1c593d26627dffb101a87ff77da");
  auto sig = gost::sign_digest_with_k(d, e, k, curve);
  ASSERT_TRUE(sig);
  EXPECT_EQ(to_hex(*sig),
            "41aa28d2f1ab148280cd9ed56feda41974053554a42767b83ad043fd39dc0493"
            "01456c64ba4642a1653c235a98a60249bcd6d3f746b631df928014f6c5bf9c40");
}

// libgcrypt's verification on the real curve accepts the peer's signatures exactly when the digest
// is read big-endian, which is what the client expects.
TEST(PeerSignature, VerifiesWithLibgcryptWhenTheDigestIsReadBigEndian) {
  auto random = gost::system_random();
  Bytes d = gost::random_scalar(random);
  Bytes pub = gost::public_key(d).value();
  Bytes message(236, 0x5A);
  Bytes sig = gost::sign(d, message, random);
  ASSERT_EQ(sig.size(), 64u);

  auto verifies = [&](const Bytes& digest_as_number, const Bytes& msg_sig) {
    Bytes q{0x04};
    q.insert(q.end(), pub.begin(), pub.end());
    gcry_sexp_t key = nullptr, s = nullptr, data = nullptr;
    gcry_mpi_t e = nullptr;
    gcry_mpi_scan(&e, GCRYMPI_FMT_USG, digest_as_number.data(), digest_as_number.size(), nullptr);
    gcry_sexp_build(&key, nullptr, "(public-key(ecc(curve \"GOST2001-CryptoPro-A\")(q %b)))", 65, q.data());
    gcry_sexp_build(&s, nullptr, "(sig-val(gost(r %b)(s %b)))", 32, msg_sig.data(), 32, msg_sig.data() + 32);
    gcry_sexp_build(&data, nullptr, "(data(flags raw)(value %m))", e);
    bool ok = gcry_pk_verify(s, data, key) == 0;
    gcry_sexp_release(key);
    gcry_sexp_release(s);
    gcry_sexp_release(data);
    gcry_mpi_release(e);
    return ok;
  };
  Bytes digest = gost::streebog256(message);
  EXPECT_TRUE(verifies(digest, sig));
  EXPECT_FALSE(verifies(reversed(digest), sig));
  Bytes other = message;
  other[0] ^= 1;
  EXPECT_FALSE(verifies(gost::streebog256(other), sig));
}

TEST(PeerCurve, PublicKeyValidation) {
  const std::string gx = "0000000000000000000000000000000000000000000000000000000000000001";
  const std::string gy = "8d91e471e0989cda27df505a453f2b7635294f2ddf23e3b122acc99c9e9f1e14";
  const std::string p = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97";
  struct Case {
    const char* name;
    std::string hex;
    bool valid;
  };
  std::string gy_flipped = gy;
  gy_flipped.back() = '5';
  const Case cases[] = {
      {"base point", gx + gy, true},
      {"origin", std::string(128, '0'), false},
      {"x equal to p", p + gy, false},
      {"off the curve", gx + gy_flipped, false},
      {"63 bytes", (gx + gy).substr(0, 126), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gost::is_valid_public_key(hx(c.hex)), c.valid);
  }
  EXPECT_EQ(to_hex(gost::public_key(hx(gx)).value()), gx + gy);  // d = 1
  EXPECT_FALSE(gost::public_key(Bytes(32, 0)));                  // d = 0
}

// RFC 7836's VKO_GOSTR3410_2012_256 example runs on the 512-bit curve; the peer's VKO takes the
// curve as a parameter, so the same code is checked there. Scalars and coordinates big-endian.
TEST(PeerVko, MatchesRfc7836ExampleFromBothSides) {
  const std::string_view curve = "GOST2012-512-tc26-A";
  const Bytes ukm = hx("1d80603c8544c727");
  const Bytes d_a =
      hx("67b63ca4ac8d2bb32618d89296c7476dbeb9f9048496f202b1902cf2ce41dbc2f847712d960483458d4b380867f426c7ca0ff5782702d"
         "bc44e"
         "e8fc72d9ec90c9");
  const Bytes q_b = hx(
      "51a6d54ee932d176e87591121cce5f395cb2f2f147114d95f463c8a7ed74a9fc5ecd2325a35fb6387831ea66bc3d2aa42ede35872cc75372"
      "073a71b983e12f19"
      "793bde5bf72840ad22b02a363ae4772d4a52fc08ba1a20f7458a222a13bf98b53be002d1973f1e398ce46c17da6d00d9b6d0076f8284dcc4"
      "2e599b4c413b8804");
  const Bytes d_b = hx(
      "dbd09213a592da5bbfd8ed068cccccbbfbeda4feac96b9b4908591440b0714803b9eb763ef932266d4c0181a9b73eacf9013efc65ec07c88"
      "8515f1b6f759c848");
  const Bytes q_a = hx(
      "a7c0adb12743c10c3c1beb97c8f631242f7937a1deb6bce5e664e49261baccd3f5dc56ec53b2abb90ca1eb703078ba546655a8b99f79188d"
      "2021ffaba4edb0aa"
      "5adb1c63a4e4465e0bbefd897fb9016475934cfa0f8c95f992ea402d47921f46382d00481b720314b19d8c878e75d81b9763358dd304b2ed"
      "3a364e07a3134691");
  const std::string kek = "c9a9a77320e2cc559ed72dce6f47e2192ccea95fa648670582c054c0ef36c221";
  auto from_a = gost::vko(d_a, q_b, ukm, curve);
  auto from_b = gost::vko(d_b, q_a, ukm, curve);
  ASSERT_TRUE(from_a) << from_a.error();
  ASSERT_TRUE(from_b) << from_b.error();
  EXPECT_EQ(to_hex(*from_a), kek);
  EXPECT_EQ(to_hex(*from_b), kek);
}

TEST(PeerVko, AgreesOnTheTransportCurveAndRefusesBadInput) {
  auto random = gost::system_random();
  Bytes d1 = gost::random_scalar(random), d2 = gost::random_scalar(random);
  Bytes q1 = gost::public_key(d1).value(), q2 = gost::public_key(d2).value();
  Bytes ukm = Bytes(as_bytes("korvenna-transport-vko-v1").begin(), as_bytes("korvenna-transport-vko-v1").end());
  EXPECT_EQ(gost::vko(d1, q2, ukm).value(), gost::vko(d2, q1, ukm).value());
  EXPECT_NE(gost::vko(d1, q2, ukm).value(), gost::vko(d1, q2, Bytes{1, 2, 3}).value());
  EXPECT_FALSE(gost::vko(d1, q2, {}));             // u = 0 gives the point at infinity
  EXPECT_FALSE(gost::vko(d1, q2, Bytes(33, 1)));   // longer than a scalar
  EXPECT_FALSE(gost::vko(d1, Bytes(64, 0), ukm));  // not a curve point
}

// GOST R 34.13-2015, appendix A.2.2 (counter mode with Kuznyechik), and RFC 7801's block example.
TEST(PeerKuznyechik, MatchesPublishedCounterModeAndBlockExamples) {
  const Bytes key = hx("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
  EXPECT_EQ(to_hex(gost::kuznyechik_block(key, hx("1122334455667700ffeeddccbbaa9988")).value()),
            "7f679d90bebc24305a468d42b9d4edcd");
  const Bytes nonce = hx("1234567890abcef0");
  const Bytes plain =
      hx("1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a002233445566778"
         "899aab"
         "bcceeff0a0011");
  const std::string cipher =
      "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4a5eae88be6356ed3d5e877f13564a3a5cb91fab1f20cbab6"
      "d1c"
      "6d15820bdba73";
  for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{17}, plain.size()}) {
    SCOPED_TRACE(len);
    auto out = gost::kuznyechik_ctr(key, nonce, ByteView(plain).first(len));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(to_hex(*out), cipher.substr(0, 2 * len));
    EXPECT_EQ(gost::kuznyechik_ctr(key, nonce, *out).value(), Bytes(plain.begin(), plain.begin() + len));
  }
  EXPECT_FALSE(gost::kuznyechik_ctr(Bytes(31, 0), nonce, plain));
  EXPECT_FALSE(gost::kuznyechik_ctr(key, Bytes(16, 0), plain));
}

// The counter block is the 8-byte nonce followed by a big-endian block counter from 0: keystream
// block i must equal the block cipher applied to nonce | BE64(i), also across the carry into the
// counter's second byte.
TEST(PeerKuznyechik, CounterBlockIsNonceThenBigEndianBlockNumber) {
  const Bytes key = hx("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes nonce = hx("00000000000001ff");  // a frame's sequence number 511, big-endian
  Bytes zeros(16 * 300, 0);
  Bytes stream = gost::kuznyechik_ctr(key, nonce, zeros).value();
  for (std::uint64_t i : {0ull, 1ull, 255ull, 256ull, 299ull}) {
    SCOPED_TRACE(i);
    Bytes counter = nonce;
    put_be64(counter, i);
    Bytes block = gost::kuznyechik_block(key, counter).value();
    EXPECT_EQ(to_hex(ByteView(stream).subspan(16 * i, 16)), to_hex(block));
  }
  // The same keystream from all counter blocks at once, the test client's counter mode.
  Bytes counters;
  for (std::uint64_t i = 0; i < 300; ++i) {
    Bytes counter = nonce;
    put_be64(counter, i);
    counters.insert(counters.end(), counter.begin(), counter.end());
  }
  auto all = gost::kuznyechik_blocks(key, counters);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(to_hex(*all), to_hex(stream));
  EXPECT_FALSE(gost::kuznyechik_blocks(key, ByteView(counters).first(17))) << "a part of a block";
  EXPECT_EQ(gost::kuznyechik_blocks(key, {}), Bytes{});
}

// A session's cipher keeps its expanded key across frames: every frame must start its counter at
// block 0 under its own nonce, whatever length (a partial last block above all) the frame before
// it had, and the published example must come out of a cipher that has been used before.
TEST(PeerKuznyechik, ReusedCipherRestartsTheCounterAtEveryNonce) {
  const Bytes key = hx("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
  auto cipher = gost::CtrCipher::create(key);
  ASSERT_TRUE(cipher) << cipher.error();
  struct Message {
    std::uint64_t seq;
    std::size_t size;
  };
  const Message messages[] = {{0, 17}, {1, 1}, {1, 33}, {2, 0}, {0x1ff, 16 * 300 + 5}, {7, 16}, {8, 1 << 20}};
  for (const Message& m : messages) {
    SCOPED_TRACE(m.seq);
    SCOPED_TRACE(m.size);
    Bytes nonce;
    put_be64(nonce, m.seq);
    Bytes data(m.size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + m.seq);
    const Bytes expected = gost::kuznyechik_ctr(key, nonce, data).value();
    ASSERT_TRUE(cipher->apply(nonce, data));
    EXPECT_TRUE(data == expected);
  }
  Bytes published = hx(
      "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a0022334455667788"
      "99aabbcceeff0a0011");
  ASSERT_TRUE(cipher->apply(hx("1234567890abcef0"), published));
  EXPECT_EQ(
      to_hex(published),
      "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4a5eae88be6356ed3d5e877f13564a3a5cb91fab1f20c"
      "bab6d1c6d15820bdba73");

  EXPECT_FALSE(cipher->apply(Bytes(16, 0), published));
  EXPECT_FALSE(gost::CtrCipher::create(Bytes(31, 0)));
}

}  // namespace
}  // namespace korvenna::peer
