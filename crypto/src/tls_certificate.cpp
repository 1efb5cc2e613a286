/*
 * Creates P-256 private keys as PKCS#8, wraps them in self-signed X.509 certificates, and reads
 * the main facts back out of a certificate. Functions that take a private key first pass it
 * through one decoder, which accepts exactly one PKCS#8 document holding a P-256 key. OpenSSL
 * objects are held by owning pointers, so an early return frees them. Failures come back as a
 * CryptoError whose text is drained from OpenSSL's error queue, which keeps old errors out of
 * later messages.
 */
#include "tavik/crypto/tls_certificate.h"

#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "evp_pkey.h"
#include "tavik/crypto/random.h"

namespace tavik::crypto {

namespace {

// Makes a deleter type out of an OpenSSL free function; it has no state, so the pointers below
// need no room for one.
template <auto FREE>
struct Deleter {
  template <class T>
  void operator()(T* value) const {
    FREE(value);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using EncoderCtx = std::unique_ptr<OSSL_ENCODER_CTX, Deleter<OSSL_ENCODER_CTX_free>>;
using DecoderCtx = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>>;
using GeneralNames = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;

// Used both to generate keys and to check decoded ones. Its data() is passed as a C string, so it
// must stay a whole literal with its terminating zero.
constexpr std::string_view P256_GROUP = "prime256v1";

// OpenSSL's queued error texts, oldest first, or `fallback` when it queued
// none. The queue is emptied either way.
std::string openssl_error(std::string_view fallback) {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    if (!text.empty()) text += "; ";
    text += buffer.data();
  }
  return text.empty() ? std::string(fallback) : text;
}

std::unexpected<CryptoError> failure(std::string_view what) {
  return std::unexpected(CryptoError{CryptoErrorKind::InvalidInput, openssl_error(what)});
}

// The DER of an object through one of OpenSSL's i2d functions.
template <class T, class I2d>
std::vector<std::uint8_t> to_der(T* object, I2d i2d) {
  // Given a null pointer, an i2d function allocates the buffer itself; the caller frees it after
  // copying. An empty result therefore means that encoding failed.
  unsigned char* data = nullptr;
  const int length = i2d(object, &data);
  if (length <= 0) return {};
  std::vector<std::uint8_t> out(data, data + length);
  OPENSSL_free(data);
  return out;
}

std::expected<detail::Pkey, CryptoError> decode_p256_pkcs8(std::span<const std::uint8_t> der) {
  EVP_PKEY* raw = nullptr;
  // The decoder stores the key through &raw, so raw must stay in place until decoding has run.
  DecoderCtx ctx(OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", "PrivateKeyInfo", "EC", EVP_PKEY_KEYPAIR, nullptr,
                                               nullptr));
  if (!ctx) return failure("PKCS#8 decoder set-up failed");
  const unsigned char* data = der.data();
  std::size_t left = der.size();
  const bool decoded = !der.empty() && OSSL_DECODER_from_data(ctx.get(), &data, &left) == 1;
  // Takes ownership before the checks, so each return below frees a key that was decoded.
  detail::Pkey key(raw);
  if (!decoded || !key) return failure("not a PKCS#8 EC private key");
  // Decoding lowers `left` by what it consumed: one extra byte after a complete document leaves 1,
  // and the input is refused.
  if (left != 0) return failure("bytes after the PKCS#8 document");
  std::array<char, 64> group{};
  std::size_t group_length = 0;
  // The decoder accepts EC keys on other curves too. A P-384 key gets this far and is turned away
  // here, because its group name is secp384r1.
  if (EVP_PKEY_get_group_name(key.get(), group.data(), group.size(), &group_length) != 1 ||
      std::string_view(group.data(), group_length) != P256_GROUP) {
    return failure("the key is not on P-256");
  }
  return key;
}

bool set_time(ASN1_TIME* field, std::int64_t unix_seconds) {
  return ASN1_TIME_set(field, static_cast<time_t>(unix_seconds)) != nullptr;
}

// Reads the time as UTC, whatever the local time zone. A time that cannot be parsed gives 0, the
// same value as 1 January 1970.
std::int64_t unix_of(const ASN1_TIME* time) {
  std::tm parts{};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return 0;
  return static_cast<std::int64_t>(timegm(&parts));
}

// Goes by the stored length, so a zero byte inside the value is kept and does not end the text
// early.
std::string text_of(const ASN1_STRING* value) {
  const unsigned char* data = ASN1_STRING_get0_data(value);
  return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(ASN1_STRING_length(value))};
}

// Adds the name as a non-critical subject alternative name. Ownership moves in steps: `text`
// passes to `name`, then `name` to `names`, and until each step is done the failure path must free
// the object by hand.
bool add_dns_name(X509* certificate, std::string_view dns_name) {
  GeneralNames names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  if (!names || name == nullptr || text == nullptr ||
      ASN1_STRING_set(text, dns_name.data(), static_cast<int>(dns_name.size())) != 1) {
    GENERAL_NAME_free(name);
    ASN1_IA5STRING_free(text);
    return false;
  }
  GENERAL_NAME_set0_value(name, GEN_DNS, text);
  if (sk_GENERAL_NAME_push(names.get(), name) == 0) {
    // `name` already owns `text` here; freeing both would free the text twice.
    GENERAL_NAME_free(name);
    return false;
  }
  return X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

bool set_random_serial(X509* certificate) {
  // 128 random bits, top bit clear so the integer is positive, second bit
  // set so it keeps its full length.
  std::array<std::uint8_t, 16> bytes = random_array<16>();
  // For example, a first byte of 0x9C becomes 0x1C and then 0x5C.
  bytes[0] = static_cast<std::uint8_t>((bytes[0] & 0x7FU) | 0x40U);
  BnPtr serial(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

}  // namespace

std::expected<SecretBytes, CryptoError> generate_p256_pkcs8() {
  detail::Pkey key(EVP_EC_gen(P256_GROUP.data()));
  if (!key) return failure("P-256 key generation failed");
  EncoderCtx ctx(OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr));
  if (!ctx) return failure("PKCS#8 encoder set-up failed");
  unsigned char* data = nullptr;
  std::size_t length = 0;
  if (OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1 || data == nullptr) {
    return failure("PKCS#8 encoding failed");
  }
  SecretBytes out(data, data + length);
  // The buffer holds the private key in the clear, so it is wiped as it is freed, after the copy
  // has been taken.
  OPENSSL_clear_free(data, length);
  return out;
}

std::expected<std::vector<std::uint8_t>, CryptoError> p256_spki_der(std::span<const std::uint8_t> pkcs8_der) {
  auto key = decode_p256_pkcs8(pkcs8_der);
  if (!key) return std::unexpected(key.error());
  std::vector<std::uint8_t> spki = to_der(key->get(), [](EVP_PKEY* k, unsigned char** out) { return i2d_PUBKEY(k, out); });
  if (spki.empty()) return failure("public key encoding failed");
  return spki;
}

std::expected<std::vector<std::uint8_t>, CryptoError> self_signed_certificate(
    std::span<const std::uint8_t> pkcs8_der, const CertificateFields& fields) {
  auto key = decode_p256_pkcs8(pkcs8_der);
  if (!key) return std::unexpected(key.error());
  X509Ptr certificate(X509_new());
  if (!certificate) return failure("certificate allocation failed");
  X509* cert = certificate.get();
  X509_NAME* subject = X509_get_subject_name(cert);
  // The chain stops at the first step that fails. The issuer is copied from the subject, so the
  // common name must be added before it; otherwise the two names would differ.
  const bool built =
      X509_set_version(cert, X509_VERSION_3) == 1 && set_random_serial(cert) &&
      set_time(X509_getm_notBefore(cert), fields.not_before_unix) &&
      set_time(X509_getm_notAfter(cert), fields.not_after_unix) && X509_set_pubkey(cert, key->get()) == 1 &&
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(fields.common_name.data()),
                                 static_cast<int>(fields.common_name.size()), -1, 0) == 1 &&
      X509_set_issuer_name(cert, subject) == 1 && add_dns_name(cert, fields.dns_name);
  if (!built) return failure("certificate fields could not be set");
  // Signing comes last because the signature covers the fields set above. X509_sign returns the
  // signature's length, not 1, on success.
  if (X509_sign(cert, key->get(), EVP_sha256()) <= 0) return failure("certificate signing failed");
  std::vector<std::uint8_t> der = to_der(cert, [](X509* c, unsigned char** out) { return i2d_X509(c, out); });
  if (der.empty()) return failure("certificate encoding failed");
  return der;
}

std::expected<CertificateFacts, CryptoError> inspect_certificate(std::span<const std::uint8_t> der) {
  const unsigned char* data = der.data();
  X509Ptr certificate(der.empty() ? nullptr : d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (!certificate) return failure("not a DER certificate");
  // d2i_X509 moves `data` past what it parsed, so any position but the end means trailing bytes.
  if (data != der.data() + der.size()) return failure("bytes after the certificate");
  X509* cert = certificate.get();

  CertificateFacts facts;
  const X509_NAME* subject = X509_get_subject_name(cert);
  // Searching from -1 finds the first common name; further ones are ignored.
  if (const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); index >= 0) {
    facts.common_name = text_of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  }
  // Null when the extension is absent or cannot be decoded; the loop then does not run and the
  // list of names stays empty.
  GeneralNames names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) facts.dns_names.push_back(text_of(name->d.dNSName));
  }
  facts.not_before_unix = unix_of(X509_get0_notBefore(cert));
  facts.not_after_unix = unix_of(X509_get0_notAfter(cert));
  // Non-zero covers more than a basic-constraints CA flag: a self-signed version 1 certificate
  // counts as well.
  facts.is_ca = X509_check_ca(cert) != 0;
  EVP_PKEY* public_key = X509_get0_pubkey(cert);
  // Checks the signature against the certificate's own key and nothing else; dates and names play
  // no part.
  facts.self_signature_valid = public_key != nullptr && X509_verify(cert, public_key) == 1;
  facts.spki_der =
      to_der(X509_get_X509_PUBKEY(cert), [](X509_PUBKEY* k, unsigned char** out) { return i2d_X509_PUBKEY(k, out); });
  // A failed verification or a malformed extension is a result here, not an error. What it queued
  // must not turn up in the message of a later failure.
  ERR_clear_error();
  return facts;
}

}  // namespace tavik::crypto
