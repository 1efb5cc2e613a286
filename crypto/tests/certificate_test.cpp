// P-256 keys as PKCS#8 and the self-signed certificates made for them.

#include <gtest/gtest.h>

#include "tavik/crypto/hash.h"
#include "tavik/crypto/tls_certificate.h"

namespace tavik::crypto {
namespace {

// 1,826 days after the epoch (five years of 365 days and the leap day of 1972) times 86,400
// seconds. X.509 writes years up to 2049 with two digits and later ones with four, so this start
// and the 2099 end take the two different date encodings.
constexpr std::int64_t START_1975 = 157766400;  // 1975-01-01 00:00:00 UTC
constexpr std::int64_t END_2099 = 4102358400;   // 2099-12-31 00:00:00 UTC

// The same values on each call, so when two certificates made with them differ, the difference
// comes from self_signed_certificate or the key.
CertificateFields fields() {
  return {.common_name = "link test", .dns_name = "device-0123", .not_before_unix = START_1975,
          .not_after_unix = END_2099};
}

TEST(Certificate, SelfSignedCertificateCarriesTheSpecAndTheKey) {
  const auto key = generate_p256_pkcs8();
  ASSERT_TRUE(key) << key.error().message;
  const auto certificate = self_signed_certificate(*key, fields());
  ASSERT_TRUE(certificate) << certificate.error().message;

  // Reads the finished certificate back, so the expectations below check what was encoded, not
  // what was passed in.
  const auto facts = inspect_certificate(*certificate);
  ASSERT_TRUE(facts) << facts.error().message;
  EXPECT_EQ(facts->common_name, "link test");
  EXPECT_EQ(facts->dns_names, std::vector<std::string>{"device-0123"});
  EXPECT_EQ(facts->not_before_unix, START_1975);
  EXPECT_EQ(facts->not_after_unix, END_2099);
  EXPECT_FALSE(facts->is_ca);
  EXPECT_TRUE(facts->self_signature_valid);

  // The certificate's key is the PKCS#8 key: the same public key info.
  const auto spki = p256_spki_der(*key);
  ASSERT_TRUE(spki) << spki.error().message;
  EXPECT_EQ(facts->spki_der, *spki);
  EXPECT_EQ(sha256(facts->spki_der), sha256(*spki));
}

TEST(Certificate, EachKeyAndCertificateIsFresh) {
  const auto a = generate_p256_pkcs8();
  const auto b = generate_p256_pkcs8();
  // ASSERT ends the test here, before either key is dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*p256_spki_der(*a), *p256_spki_der(*b));
  // Two certificates of one key differ at least in their serial numbers.
  EXPECT_NE(*self_signed_certificate(*a, fields()), *self_signed_certificate(*a, fields()));
}

TEST(Certificate, PublicKeyInfoNamesP256AndAnUncompressedPoint) {
  const auto key = generate_p256_pkcs8();
  ASSERT_TRUE(key);
  const auto spki = p256_spki_der(*key);
  ASSERT_TRUE(spki);
  // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (0x04 || X || Y) }: 91 bytes.
  const std::vector<std::uint8_t> prefix = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                            0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01,
                                            0x07, 0x03, 0x42, 0x00, 0x04};
  // 27 prefix bytes and two 32-byte coordinates make 91. The outer length byte 0x59 agrees: 89
  // bytes after a two-byte header. The size must be known before std::equal, which reads 27 bytes
  // from spki without a bound of its own.
  ASSERT_EQ(spki->size(), 91U);
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), spki->begin()));
}

TEST(Certificate, DocumentsThatAreNotP256KeysOrCertificatesAreRefused) {
  const auto key = generate_p256_pkcs8();
  ASSERT_TRUE(key);
  // A valid key with one byte after its end: a parser that stops at the end of the DER structure
  // would still accept it, so the refusal shows that the whole input has to be used up.
  SecretBytes trailing = *key;
  trailing.push_back(0);
  EXPECT_FALSE(p256_spki_der(trailing));
  // A well-formed but empty SEQUENCE, refused for its missing contents and not for broken DER.
  EXPECT_FALSE(p256_spki_der(std::vector<std::uint8_t>{0x30, 0x00}));
  EXPECT_FALSE(p256_spki_der({}));
  EXPECT_FALSE(self_signed_certificate(std::vector<std::uint8_t>{1, 2, 3}, fields()));

  auto certificate = self_signed_certificate(*key, fields());
  ASSERT_TRUE(certificate);
  // The same trailing-byte rule, for certificates.
  certificate->push_back(0);
  EXPECT_FALSE(inspect_certificate(*certificate));
  EXPECT_FALSE(inspect_certificate({}));
}

}  // namespace
}  // namespace tavik::crypto
