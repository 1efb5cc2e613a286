// What the sync server's TLS accepts, tried by clients that offer one
// thing each: on TLS 1.2 only ECDHE with AES-GCM or ChaCha20-Poly1305, in
// the server's order whatever the client prefers; key exchange only over
// X25519, P-256 and P-384, on 1.2 and 1.3 alike.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "sync_server_fixture.h"

namespace tavik::sync::test {
namespace {

class SyncTlsTest : public SyncServerFixture {
 protected:
  SyncTlsTest() {
    pair(m_phone);
    EXPECT_TRUE(start().listening);
  }
  TlsPhone m_phone;
};

struct Offer {
  const char* what;
  int version;
  const char* ciphers;  // the TLS 1.2 list; null: the client's defaults
  const char* groups;   // null: the client's defaults
  // The suite and group agreed on; null suite: the handshake is refused;
  // "*": any suite (TLS 1.3's are the library's, all AEAD).
  const char* cipher;
  const char* group;
};

TEST_F(SyncTlsTest, OnlyAeadSuitesInTheServersOrderAndStrongGroupsAreAgreed) {
  const std::vector<Offer> offers = {
      {"CBC suites with SHA-1", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA", nullptr, nullptr,
       nullptr},
      {"CBC suites with SHA-2", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384", nullptr,
       nullptr, nullptr},
      {"CBC first, then AES-256-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384",
       nullptr, "ECDHE-ECDSA-AES256-GCM-SHA384", nullptr},
      {"the client prefers ChaCha20", TLS1_2_VERSION,
       "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256", nullptr,
       "ECDHE-ECDSA-AES128-GCM-SHA256", nullptr},
      {"ChaCha20 alone", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", nullptr, "ECDHE-ECDSA-CHACHA20-POLY1305",
       nullptr},
      // On 1.2 the client's groups must also name the curve of the
      // server's certificate, P-256; the server picks in its own order.
      {"1.2 over X25519", TLS1_2_VERSION, nullptr, "X25519:P-256", "ECDHE-ECDSA-AES128-GCM-SHA256", "x25519"},
      {"1.2 over P-256", TLS1_2_VERSION, nullptr, "P-256", "ECDHE-ECDSA-AES128-GCM-SHA256", "secp256r1"},
      {"1.2, the client prefers P-521", TLS1_2_VERSION, nullptr, "P-521:P-384:P-256", "ECDHE-ECDSA-AES128-GCM-SHA256",
       "secp256r1"},
      {"1.3 over ffdhe2048 only", TLS1_3_VERSION, nullptr, "ffdhe2048", nullptr, nullptr},
      {"1.3 over P-521 only", TLS1_3_VERSION, nullptr, "P-521", nullptr, nullptr},
      {"1.3 over P-384", TLS1_3_VERSION, nullptr, "P-384", "*", "secp384r1"},
      // A phone's usual offer, X25519 first. Named rather than left to the
      // library's defaults: the machine's openssl.cnf may reorder those
      // (one here puts P-384 first), and the server then rightly takes P-384.
      {"1.3 with a phone's usual groups", TLS1_3_VERSION, nullptr, "X25519:P-256:P-384:P-521", "*", "x25519"},
  };
  for (const Offer& offer : offers) {
    PhoneConnection connection(port(), &m_phone, "127.0.0.1", offer.version);
    SSL* ssl = connection.stream().native_handle();
    SSL_set_min_proto_version(ssl, offer.version);
    if (offer.ciphers != nullptr) {
      ASSERT_EQ(SSL_set_cipher_list(ssl, offer.ciphers), 1) << offer.what;
    }
    if (offer.groups != nullptr) {
      ASSERT_EQ(SSL_set1_groups_list(ssl, offer.groups), 1) << offer.what;
    }
    const bool agreed = connection.handshake();
    EXPECT_EQ(agreed, offer.cipher != nullptr) << offer.what;
    if (!agreed || offer.cipher == nullptr) continue;
    if (std::string_view(offer.cipher) != "*") {
      EXPECT_STREQ(SSL_get_cipher_name(ssl), offer.cipher) << offer.what;
    }
    if (offer.group != nullptr) {
      // SSL_get0_group_name is OpenSSL 3.2's; this is the same on 3.0.
      const char* group = SSL_group_to_name(ssl, SSL_get_negotiated_group(ssl));
      EXPECT_STREQ(group != nullptr ? group : "", offer.group) << offer.what;
    }
    // The connection carries a request as usual.
    connection.send(raw_request("POST", "/pair/start", {}, ""));
    const auto answer = connection.receive();
    ASSERT_TRUE(answer) << offer.what;
    EXPECT_EQ(answer->status, 409) << offer.what;
  }
}

}  // namespace
}  // namespace tavik::sync::test
