/*
 * Reads a ClientHello, builds the signed ServerHello that answers it and derives the session's
 * traffic keys, bending the answer on request into one of the malformed shapes a HelloFault names.
 * The steps have a fixed order: parse_client_hello checks and splits the payload,
 * answer_client_hello fills a HandshakeRecord and hands back the ephemeral private key, and
 * derive_session completes the same record with that key. The record is the shared state: the
 * nonces and client key stored while answering are what the derivation reads.
 */
#include "korvenna/peer/handshake.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "name_table.hpp"

namespace korvenna::peer {
namespace {

// One table serves both directions of lookup. The size is spelled out, so a new fault needs the
// count raised with it; a count above the number of rows would add an entry with an empty name.
constexpr std::array<std::pair<HelloFault, std::string_view>, 14> kFaultNames{{
    {HelloFault::None, "none"},
    {HelloFault::CloseBeforeAnswer, "close-before-answer"},
    {HelloFault::WrongFrameType, "wrong-frame-type"},
    {HelloFault::SealedFlag, "sealed-flag"},
    {HelloFault::Short151, "short-151"},
    {HelloFault::BadMagic, "bad-magic"},
    {HelloFault::BadVersion, "bad-version"},
    {HelloFault::EmptySignature, "empty-signature"},
    {HelloFault::EmptySignatureWrongKey, "empty-signature-wrong-key"},
    {HelloFault::TrailingByte, "trailing-byte"},
    {HelloFault::ShortSignature63, "short-signature-63"},
    {HelloFault::ForeignKeyAsStatic, "foreign-key-as-static"},
    {HelloFault::ForeignSignature, "foreign-signature"},
    {HelloFault::EphemeralOffCurve, "ephemeral-off-curve"},
}};

Bytes server_hello_payload(ByteView magic, std::uint16_t version, ByteView static_key, ByteView ephemeral_key,
                           ByteView nonce, std::uint16_t sig_len, ByteView signature) {
  // With full-length fields, 4 + 2 + 64 + 64 + 16 + 2 = 152 bytes come before the signature.
  // sig_len is passed apart from the signature so that the two can disagree.
  Bytes out(magic.begin(), magic.end());
  put_be16(out, version);
  out.insert(out.end(), static_key.begin(), static_key.end());
  out.insert(out.end(), ephemeral_key.begin(), ephemeral_key.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  put_be16(out, sig_len);
  out.insert(out.end(), signature.begin(), signature.end());
  return out;
}

// The honest key with one bit of y flipped: for a given x only y and p - y lie on the curve, so
// this leaves the curve except for one special y; that case is checked and another bit tried.
Bytes off_curve(ByteView key) {
  Bytes bad(key.begin(), key.end());
  // i runs from 63 down to 32, the y half of a 64-byte key. Flips are not undone, so a second try
  // differs from the honest key in two bytes.
  for (std::size_t i = bad.size(); i-- > 32;) {
    bad[i] ^= 0x01;
    if (!gost::is_valid_public_key(bad)) return bad;
  }
  return Bytes(64, 0);  // (0, 0) is never a point of a curve with b != 0
}

}  // namespace

std::string_view hello_fault_name(HelloFault fault) {
  return name_in(kFaultNames, fault);
}

std::optional<HelloFault> hello_fault_from_name(std::string_view name) {
  return value_in(kFaultNames, name);
}

// The result holds its own copy of d, so the caller can wipe the bytes it passed in.
std::expected<StaticKey, std::string> static_key_from_private(ByteView d) {
  auto pub = gost::public_key(d);
  if (!pub) return std::unexpected(pub.error());
  return StaticKey{Bytes(d.begin(), d.end()), *pub};
}

StaticKey generate_static_key(const gost::RandomSource& random) {
  Bytes d = gost::random_scalar(random);
  auto pub = gost::public_key(d);
  // A failed derivation shows only as an empty public key.
  return StaticKey{d, pub ? *pub : Bytes{}};
}

std::expected<ClientHelloFields, std::string> parse_client_hello(ByteView payload) {
  // Checked first because the offsets below are fixed: magic 0 to 3, version 4 to 5, key 6 to 69,
  // nonce 70 to 85.
  if (payload.size() != kClientHelloSize) {
    return std::unexpected("ClientHello of " + std::to_string(payload.size()) + " bytes, expected 86");
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), payload.begin()))
    return std::unexpected("ClientHello magic is not KTP1");
  if (get_be16(payload.subspan(4)) != 1) return std::unexpected("ClientHello version is not 1");
  ClientHelloFields f;
  f.ephemeral_key.assign(payload.begin() + 6, payload.begin() + 70);
  f.nonce.assign(payload.begin() + 70, payload.end());
  // Refusing a point off the curve here keeps it out of the key agreement in derive_session.
  if (!gost::is_valid_public_key(f.ephemeral_key)) {
    return std::unexpected("ClientHello ephemeral key is not a point of the curve");
  }
  return f;
}

// Gives the first 150 bytes of an honest ServerHello, leaving out the signature length and the
// signature. Magic and version are the correct ones even under BadMagic and BadVersion, which
// change what is sent but not what is signed.
Bytes build_server_transcript(ByteView static_key, ByteView ephemeral_key, ByteView nonce) {
  Bytes out(kMagic.begin(), kMagic.end());
  put_be16(out, 1);
  out.insert(out.end(), static_key.begin(), static_key.end());
  out.insert(out.end(), ephemeral_key.begin(), ephemeral_key.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  return out;
}

ServerHelloPlan answer_client_hello(ByteView client_hello, const ClientHelloFields& client, const StaticKey& key,
                                    HelloFault fault, const gost::RandomSource& random) {
  ServerHelloPlan plan;
  HandshakeRecord& r = plan.record;
  r.client_hello.assign(client_hello.begin(), client_hello.end());
  r.client_ephemeral_key = client.ephemeral_key;
  r.client_nonce = client.nonce;

  plan.ephemeral_private = gost::random_scalar(random);
  Bytes ephemeral = gost::public_key(plan.ephemeral_private).value_or(Bytes(64, 0));
  r.server_nonce.assign(16, 0);
  random(r.server_nonce);

  // A copy, so that the wipe after signing leaves the caller's key intact.
  StaticKey signer = key;
  r.server_static_key = key.pub;
  // ForeignKeyAsStatic shows the foreign key and signs with it, so the signature matches the key
  // shown. ForeignSignature shows the honest key but signs with the foreign one, so it does not.
  // EmptySignatureWrongKey shows the foreign key and loses its signature below.
  if (fault == HelloFault::ForeignKeyAsStatic || fault == HelloFault::ForeignSignature ||
      fault == HelloFault::EmptySignatureWrongKey) {
    StaticKey foreign = generate_static_key(random);
    if (fault != HelloFault::EmptySignatureWrongKey) signer = foreign;
    if (fault != HelloFault::ForeignSignature) r.server_static_key = foreign.pub;
  }
  // Chosen before the transcript is built, so the signature covers the off-curve key as sent.
  r.server_ephemeral_key = fault == HelloFault::EphemeralOffCurve ? off_curve(ephemeral) : ephemeral;

  r.transcript = build_server_transcript(r.server_static_key, r.server_ephemeral_key, r.server_nonce);
  r.signed_message = concat(r.client_hello, r.transcript);
  Bytes signature = gost::sign(signer.d, r.signed_message, random);
  wipe(signer.d);

  std::string_view magic = kMagic;
  std::uint16_t version = 1;
  switch (fault) {
    case HelloFault::EmptySignature:
    case HelloFault::EmptySignatureWrongKey:
      signature.clear();
      break;
    case HelloFault::ShortSignature63:
      signature.resize(63);
      break;
    case HelloFault::BadMagic:
      magic = "KTP0";
      version = 2;
      signature.resize(48);  // 152 + 48 = a 200-byte answer
      break;
    case HelloFault::BadVersion:
      version = 2;
      break;
    default:
      break;
  }
  // Taken after the cuts above but before the extra byte: ShortSignature63 announces 63 and
  // carries 63, while TrailingByte carries one byte more than it announces.
  std::uint16_t sig_len = static_cast<std::uint16_t>(signature.size());
  r.signature = signature;
  if (fault == HelloFault::TrailingByte) signature.push_back(0x00);

  Frame& f = r.server_hello;
  f.type = fault == HelloFault::WrongFrameType ? frame_type::Response : frame_type::ServerHello;
  f.flags = fault == HelloFault::SealedFlag ? kSealedFlag : 0;
  f.seq = 0;
  f.payload = server_hello_payload(as_bytes(magic), version, r.server_static_key, r.server_ephemeral_key,
                                   r.server_nonce, sig_len, signature);
  // One byte less than the 152 fixed bytes, so the cut falls inside the signature length field.
  if (fault == HelloFault::Short151) f.payload.resize(151);
  return plan;
}

// Needs the client key and both nonces already in r. If the key agreement fails, r is left as it
// was.
std::expected<void, std::string> derive_session(HandshakeRecord& r, ByteView ephemeral_private) {
  auto kek = gost::vko(ephemeral_private, r.client_ephemeral_key, as_bytes(kVkoUkm));
  if (!kek) return std::unexpected(kek.error());
  // The client nonce goes first. This order feeds both the secret and the session id, so swapping
  // it changes both.
  Bytes seed = concat(r.client_nonce, r.server_nonce);
  r.session_secret = gost::kdf256(*kek, as_bytes(kSessionLabel), seed);
  wipe(*kek);
  Bytes id = gost::streebog256(seed);
  r.session_id.assign(id.begin(), id.begin() + 16);
  TrafficKeys keys = derive_traffic_keys(r.session_secret);
  r.c2s_key = std::move(keys.c2s);
  r.s2c_key = std::move(keys.s2c);
  return {};
}

// The labels alone separate the two keys, since the secret and the empty seed are the same for
// both.
TrafficKeys derive_traffic_keys(ByteView session_secret) {
  return TrafficKeys{gost::kdf256(session_secret, as_bytes(kClientToServerLabel), {}),
                     gost::kdf256(session_secret, as_bytes(kServerToClientLabel), {})};
}

}  // namespace korvenna::peer
