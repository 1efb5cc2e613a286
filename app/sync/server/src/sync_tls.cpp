#include "sync_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tavik/base/base64.h"

namespace tavik::sync {

namespace ssl = boost::asio::ssl;

namespace {

// TLS 1.2 offers only forward-secret AEAD suites (no CBC with its padding
// oracles), in this order whatever the client prefers; the RSA ones serve
// an identity key that is not ECDSA. TLS 1.3's suites are all AEAD and
// stay the library's.
constexpr const char* TLS12_SUITES =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";
// Every phone that speaks the protocol has these; finite-field groups and
// the weaker or slower curves are not offered.
constexpr const char* KEY_EXCHANGE_GROUPS = "X25519:P-256:P-384";

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

std::expected<std::shared_ptr<ssl::context>, std::string> sync_tls_config(const SyncIdentity& identity) {
  auto cert = base::base64_decode(identity.tls_cert_der_b64);
  if (!cert) return std::unexpected("sync: certificate: " + cert.error());
  auto key_der = base::base64_decode(identity.tls_key_der_b64.reveal());
  if (!key_der) return std::unexpected("sync: key: " + key_der.error());
  // PKCS#8, SEC1 or PKCS#1, as the DER itself says.
  const unsigned char* key_cursor = key_der->data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &key_cursor, static_cast<long>(key_der->size()));
  OPENSSL_cleanse(key_der->data(), key_der->size());
  if (key == nullptr) return std::unexpected("sync: key: " + openssl_error());

  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // Each connection proves its client certificate in a full handshake.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(ctx, TLS12_SUITES) != 1 || SSL_CTX_set1_groups_list(ctx, KEY_EXCHANGE_GROUPS) != 1) {
    EVP_PKEY_free(key);
    return std::unexpected("sync: TLS: " + openssl_error());
  }
  // A connection that waits for its client holds no read or write buffer:
  // many of them cost little.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 0);
  // Ask for a certificate, accept any (or none): the pinning is per request.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });

  const bool cert_ok = SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(cert->size()), cert->data()) == 1;
  const bool key_ok = cert_ok && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(key);
  if (!key_ok) return std::unexpected("sync: TLS: " + openssl_error());
  return context;
}

std::optional<std::vector<std::uint8_t>> client_certificate_der(SSL* ssl) {
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (cert == nullptr) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> der;
  const int length = i2d_X509(cert, nullptr);
  if (length > 0) {
    der.emplace(static_cast<std::size_t>(length));
    unsigned char* cursor = der->data();
    i2d_X509(cert, &cursor);
  }
  X509_free(cert);
  return der;
}

}  // namespace tavik::sync
