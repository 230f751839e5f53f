/*
 * Prepares a server context in order: protocol versions, a new P-256 key with its self-signed
 * certificate, then the ALPN callback. The first failing step that is checked ends it, with
 * OpenSSL's queued reason in the error. The context takes its own references to key and
 * certificate, so the local owners can release theirs on return.
 */
#include "tls.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace korvenna::peer {
namespace {

std::string openssl_error(const char* what) {
  // Takes the oldest queued error; the rest are cleared below so that a later failure does not
  // report a stale one.
  unsigned long code = ERR_get_error();
  char text[256] = "no detail";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + ": " + text;
}

// The two identifiers in wire form (length-prefixed), in the peer's order of preference.
constexpr unsigned char kProtocols[] = {3, 'k', 'o', 'r', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                void*) {
  unsigned char* chosen = nullptr;
  // The server's list comes first, so its order decides: a client offering "http/1.1" and then
  // "kor" gets "kor". Without a common protocol the handshake ends with a fatal alert.
  if (SSL_select_next_proto(&chosen, outlen, kProtocols, sizeof kProtocols, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::expected<void, std::string> configure_tls_server(boost::asio::ssl::context& context, bool tls12_only) {
  SSL_CTX* ctx = context.native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return std::unexpected(openssl_error("TLS versions"));
  if (tls12_only && SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return std::unexpected(openssl_error("TLS versions"));
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return std::unexpected(openssl_error("certificate key"));
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!cert) return std::unexpected(openssl_error("certificate"));
  // The field counts from zero: 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Backdated by an hour, which tolerates a client clock running slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes it self-signed; this has to precede signing, since the signature
  // covers these fields.
  X509_set_issuer_name(cert.get(), name);
  if (X509_set_pubkey(cert.get(), key.get()) != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return std::unexpected(openssl_error("signing the certificate"));
  }
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return std::unexpected(openssl_error("installing the certificate"));
  }
  SSL_CTX_set_alpn_select_cb(ctx, select_alpn, nullptr);
  return {};
}

}  // namespace korvenna::peer
