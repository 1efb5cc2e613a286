#pragma once
// ECDSA P-256 keys as PKCS#8 documents and self-signed X.509 certificates
// for them: what a TLS endpoint that pins its peers by key needs. Keys go
// in and out as DER bytes; the private key is held in a secret buffer.
//
// Thread contract: pure functions apart from random bytes; any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tavik/crypto/error.h"
#include "tavik/crypto/secret.h"

namespace tavik::crypto {

// A fresh ECDSA key on P-256 (prime256v1) as a PKCS#8 PrivateKeyInfo, DER.
// Fails with InvalidInput and OpenSSL's text when generation fails.
std::expected<SecretBytes, CryptoError> generate_p256_pkcs8();

// The DER SubjectPublicKeyInfo (id-ecPublicKey with prime256v1, the
// uncompressed point) of a PKCS#8 P-256 key. Fails for a document that is
// not exactly one PKCS#8 structure of a P-256 key.
std::expected<std::vector<std::uint8_t>, CryptoError> p256_spki_der(std::span<const std::uint8_t> pkcs8_der);

// What goes into a self-signed certificate. Times are Unix seconds.
struct CertificateFields {
  std::string common_name;  // the subject's one CN attribute (the issuer is the same)
  std::string dns_name;     // the one DNS subject alternative name
  std::int64_t not_before_unix = 0;
  std::int64_t not_after_unix = 0;
};

// A version-3 certificate of the key, signed with it (ecdsa-with-SHA256),
// with a random positive 128-bit serial number and no extension but the
// subject alternative name: no CA flag, no key usage. DER bytes.
std::expected<std::vector<std::uint8_t>, CryptoError> self_signed_certificate(
    std::span<const std::uint8_t> pkcs8_der, const CertificateFields& fields);

// The parts of a certificate its holder checks.
struct CertificateFacts {
  std::string common_name;             // the subject's first CN, or empty
  std::vector<std::string> dns_names;  // the DNS subject alternative names, in order
  std::int64_t not_before_unix = 0;
  std::int64_t not_after_unix = 0;
  bool is_ca = false;
  bool self_signature_valid = false;  // verifies under its own public key
  std::vector<std::uint8_t> spki_der;  // its SubjectPublicKeyInfo, DER
};

// Reads one DER certificate (nothing may follow it).
std::expected<CertificateFacts, CryptoError> inspect_certificate(std::span<const std::uint8_t> der);

}  // namespace tavik::crypto
