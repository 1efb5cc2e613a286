/*
 * Seals short texts into passphrase envelopes, opens them again, and pins the error text for
 * refused passphrases and damaged fields. Sealing first runs the strength and length gate, then
 * derives a key with Argon2id and encrypts with AES-256-GCM; opening checks the stored fields and
 * derives the same key from them. The Argon2id cost comes from process state that a scoped object
 * replaces, so a test that seals needs such an object alive to stay cheap.
 */
#include "tavik/vault/passphrase_envelope.h"

#include <gtest/gtest.h>

#include "tavik/base/base64.h"
#include "tavik/crypto/aead.h"
#include "tavik/testing/desktop_locale.h"
#include "tavik/vault/passphrase_strength.h"
#include "vault_fixture.h"

namespace tavik::vault {
namespace {

using test::STRONG;
using test::TEST_KDF_PARAMS;

std::span<const std::uint8_t> bytes(std::string_view text) { return crypto::as_bytes(text); }

std::string envelope_text_of(const crypto::SecretBytes& plaintext) { return {plaintext.begin(), plaintext.end()}; }

class PassphraseEnvelope : public ::testing::Test {
 protected:
  // Being a member, the override lasts from before the test body until after it, so sealing and
  // opening see the same parameters.
  ScopedSealKdfParamsForTests m_params{TEST_KDF_PARAMS};
};

TEST_F(PassphraseEnvelope, SealsAndOpensWithTheParametersInForce) {
  const auto envelope = seal_with_passphrase(bytes("provider keys"), STRONG);
  ASSERT_TRUE(envelope.has_value()) << display_vault_error(envelope.error());
  EXPECT_EQ(envelope->schema_version, 1u);
  EXPECT_EQ(envelope->kdf, "argon2id");
  EXPECT_EQ(envelope->kdf_params, TEST_KDF_PARAMS);
  EXPECT_EQ(base::base64_decode(envelope->salt_b64)->size(), 16u);
  EXPECT_EQ(base::base64_decode(envelope->nonce_b64)->size(), 12u);
  const auto opened = open_passphrase_envelope(*envelope, STRONG);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(envelope_text_of(*opened), "provider keys");
}

// A plain TEST without the fixture, so no override is alive and the defaults show: 65536 KiB of
// memory, 3 passes and 4 lanes.
TEST(PassphraseEnvelopeProduction, SealsWithTheProductionParametersOutsideTests) {
  EXPECT_EQ(seal_kdf_params(), (KdfParams{65536, 3, 4}));
}

// Stored memory below 8192 KiB is refused unless the parameters are the ones in force. The 64 KiB
// envelope therefore opens inside the inner scope and is refused once that scope ends, while 128
// KiB is refused even inside it.
TEST_F(PassphraseEnvelope, ATestsCheapParametersOpenOnlyWhileInForceAndNoOtherParametersBelowTheRangeDo) {
  const KdfParams cheap{64, 1, 1};
  const auto below_range = [](std::uint32_t kib) {
    return "kdf error: invalid params: vault key derivation memory " + std::to_string(kib) +
           " KiB is outside the accepted range 8192..1048576 KiB";
  };
  Envelope envelope;
  {
    ScopedSealKdfParamsForTests inner(cheap);
    envelope = *seal_with_passphrase(bytes("provider keys"), STRONG);
    EXPECT_EQ(envelope.kdf_params, cheap);
    ASSERT_TRUE(open_passphrase_envelope(envelope, STRONG).has_value());
    // A copy with one field changed, so that the refusal can be put down to the memory value; the
    // original is needed again after the scope.
    Envelope other = envelope;
    other.kdf_params.memory_kib = 128;
    EXPECT_EQ(display_vault_error(open_passphrase_envelope(other, STRONG).error()), below_range(128));
  }
  EXPECT_EQ(seal_kdf_params(), TEST_KDF_PARAMS) << "the outer parameters are back";
  EXPECT_EQ(display_vault_error(open_passphrase_envelope(envelope, STRONG).error()), below_range(64));
}

TEST_F(PassphraseEnvelope, EmptyPlaintextIsTheTagAlone) {
  const auto envelope = seal_with_passphrase({}, STRONG);
  ASSERT_TRUE(envelope.has_value());
  // AES-GCM adds a 16-byte tag and no padding, so an empty text leaves 16 bytes, which base64
  // writes as 24 characters: six groups of four, the last one padded.
  EXPECT_EQ(envelope->ciphertext_b64.size(), 24u);
  const auto opened = open_passphrase_envelope(*envelope, STRONG);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

// Salt and nonce are drawn anew for each seal. A repeated pair would give the same key and nonce
// twice, which AES-GCM must not have, and equal contents would then show as equal ciphertexts.
TEST_F(PassphraseEnvelope, TwoSealsDifferAndBothOpen) {
  const auto a = seal_with_passphrase(bytes("same"), STRONG);
  const auto b = seal_with_passphrase(bytes("same"), STRONG);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->salt_b64, b->salt_b64);
  EXPECT_NE(a->nonce_b64, b->nonce_b64);
  EXPECT_NE(a->ciphertext_b64, b->ciphertext_b64);
  EXPECT_TRUE(open_passphrase_envelope(*a, STRONG));
  EXPECT_TRUE(open_passphrase_envelope(*b, STRONG));
}

// The stored name does not select the derivation, and the tag does not cover it, so changing it
// leaves the envelope readable. The parameters and the salt are what decide the key.
TEST_F(PassphraseEnvelope, AnyKdfNameOpens) {
  auto envelope = *seal_with_passphrase(bytes("x"), STRONG);
  envelope.kdf = "scrypt";
  EXPECT_TRUE(open_passphrase_envelope(envelope, STRONG).has_value());
}

struct GateCase {
  const char* name;
  std::string passphrase;
  std::string message;  // empty: accepted
};

class StrengthGate : public ::testing::TestWithParam<GateCase> {
 protected:
  ScopedSealKdfParamsForTests m_params{TEST_KDF_PARAMS};
};

// Strength is judged before length: the empty text and the eight characters of "password" are both
// reported as weak, not as short. The length message is reached by a passphrase that scores well
// but has fewer than 22 characters.
TEST_P(StrengthGate, RefusesWeakOrShortPassphrases) {
  const auto envelope = seal_with_passphrase(bytes("x"), GetParam().passphrase);
  if (GetParam().message.empty()) {
    EXPECT_TRUE(envelope.has_value()) << display_vault_error(envelope.error());
  } else {
    ASSERT_FALSE(envelope.has_value());
    EXPECT_EQ(display_vault_error(envelope.error()), GetParam().message);
  }
}

// 21 ASCII characters that the estimator scores high.
const std::string STRONG_21 = "Xq7#mV2$pL9!wR4&zT8@k";
// 22 characters, each two bytes in UTF-8.
const std::string NON_ASCII_22 = "ЖшЩюЯфЫцЭъБгДлПйЁмТьУж";
// 21 two-byte characters: 42 bytes but only 21 characters.
const std::string NON_ASCII_21 = "ЖшЩюЯфЫцЭъБгДлПйЁмТьУ";

// The cases sit on both sides of the limit: the 21-character text is refused and the same text
// with one more letter passes. The Cyrillic pair shows that characters are counted, not bytes,
// because 42 bytes still count as 21.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrengthGate,
    ::testing::Values(GateCase{"empty_is_weak_not_short", "", "passphrase too weak (score 0/4): "},
                      GateCase{"common_password", "password",
                               "passphrase too weak (score 0/4): This is a very common password."},
                      GateCase{"strong_but_21_chars", STRONG_21, "passphrase is too short: 21 chars (minimum 22)"},
                      GateCase{"strong_22_chars", STRONG_21 + "Q", ""},
                      GateCase{"non_ascii_22_chars", NON_ASCII_22, ""},
                      GateCase{"non_ascii_21_chars", NON_ASCII_21, "passphrase is too short: 21 chars (minimum 22)"},
                      GateCase{"long_phrase", std::string(STRONG), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The warning goes into the refusal message, so its exact wording is pinned. The first two cases
// are both one repeated letter, yet they get different warnings, so the text follows the pattern
// the estimator picked. A strong passphrase has an empty warning.
TEST(PassphraseStrength, WeakPatternsWarn) {
  const struct {
    const char* passphrase;
    const char* warning;
  } cases[] = {
      {"zzzzzzzzzz", "Repeats like \"aaa\" are easy to guess."},
      {"aaaaaaaaaaaaaaaaaaaaaaaa", "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\"."},
      {"abcdefghijklmnopqrstuvwx", "Sequences like abc or 6543 are easy to guess."},
      {"password", "This is a very common password."},
  };
  for (const auto& c : cases) {
    const StrengthEstimate estimate = estimate_passphrase_strength(c.passphrase);
    EXPECT_LT(estimate.score, 3) << c.passphrase;
    EXPECT_EQ(estimate.warning, c.warning) << c.passphrase;
  }
  EXPECT_GE(estimate_passphrase_strength(STRONG).score, 3);
  EXPECT_EQ(estimate_passphrase_strength(STRONG).warning, "");
}

// zxcvbn lower-cases through the C locale: on a Turkish desktop "I" stays
// "I", and a repeated dictionary word in capitals scored as strong.
class StrengthOnADesktop : public ::testing::TestWithParam<const char*> {
 protected:
  ScopedSealKdfParamsForTests m_params{TEST_KDF_PARAMS};
};

TEST_P(StrengthOnADesktop, AWeakPassphraseInCapitalsIsRefusedAsInTheCLocale) {
  const std::string weak = "INTERNETINTERNETINTERNET";
  // The reference estimate must be taken before the desktop locale is set, while the process is
  // still in the C locale.
  const StrengthEstimate in_c = estimate_passphrase_strength(weak);
  ASSERT_LT(in_c.score, 3);
  testing::ScopedDesktopLocale desktop(GetParam());
  // If the locale could not be set, the test stops here; the second estimate would otherwise prove
  // nothing about that desktop.
  ASSERT_EQ(desktop.failure(), "");
  const StrengthEstimate here = estimate_passphrase_strength(weak);
  EXPECT_EQ(here.score, in_c.score);
  EXPECT_EQ(here.warning, in_c.warning);
  // The gate is run under the desktop locale too, since a score that rose there would let the
  // passphrase through.
  const auto envelope = seal_with_passphrase(bytes("x"), weak);
  ASSERT_FALSE(envelope.has_value());
  EXPECT_TRUE(display_vault_error(envelope.error()).starts_with("passphrase too weak (score "))
      << display_vault_error(envelope.error());
}

INSTANTIATE_TEST_SUITE_P(Desktops, StrengthOnADesktop, ::testing::ValuesIn(testing::DESKTOP_LOCALES),
                         [](const auto& info) { return testing::desktop_locale_test_name(info.param); });

struct OpenCase {
  const char* name;
  void (*change)(Envelope&);
  std::string message;
};

class OpenFailures : public ::testing::TestWithParam<OpenCase> {
 protected:
  ScopedSealKdfParamsForTests m_params{TEST_KDF_PARAMS};
};

// Starts from an envelope that would open and lets the case change it, so the error can be traced
// to the changed field. The passphrase stays the right one throughout.
TEST_P(OpenFailures, ReportTheirFault) {
  auto envelope = *seal_with_passphrase(bytes("secret content"), STRONG);
  GetParam().change(envelope);
  const auto opened = open_passphrase_envelope(envelope, STRONG);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(display_vault_error(opened.error()), GetParam().message);
}

// One text serves for both causes, because a failed GCM tag check cannot tell a wrong key from
// altered data.
const std::string WRONG_PASSPHRASE = "authentication failed \u2014 wrong passphrase or corrupted vault";

// The plaintext has 14 bytes, so the first raw byte is encrypted content and not part of the tag.
// Decoding and encoding again keeps the base64 valid, so the fault is found by the tag check and
// not by the decoder.
void flip_ciphertext_bit(Envelope& e) {
  auto raw = *base::base64_decode(e.ciphertext_b64);
  raw[0] ^= 1;
  e.ciphertext_b64 = base::base64_encode(raw);
}
// The tag is the last 16 bytes, so the final byte belongs to it.
void flip_tag_bit(Envelope& e) {
  auto raw = *base::base64_decode(e.ciphertext_b64);
  raw.back() ^= 0x80;
  e.ciphertext_b64 = base::base64_encode(raw);
}

// The base64 cases pin strict decoding. A 16-byte salt ends in "==", which the unpadded case cuts
// off. In "QR==" the R stands for 17, binary 010001, whose low four bits belong to no byte and
// must be zero; 82 is its ASCII code. Five characters leave one over after a group of four, too
// few for a byte. Ciphertext shorter than the tag is reported as failed authentication, not as a
// length error.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailures,
    ::testing::Values(
        OpenCase{"schema_version_2", [](Envelope& e) { e.schema_version = 2; },
                 "vault format unsupported: schema_version=2"},
        OpenCase{"memory_too_small",
                 [](Envelope& e) {
                   // Argon2 needs 8 KiB for each lane, so 4 lanes need 32 and 16 is too small. Its
                   // own limits are reported ahead of the accepted range, which 16 KiB would fail
                   // as well.
                   e.kdf_params = {16, 3, 4};
                 },
                 "kdf error: invalid params: memory cost is too small"},
        OpenCase{"no_passes",
                 [](Envelope& e) {
                   // 8192 KiB is the lowest accepted memory, so the zero passes are the one fault
                   // here.
                   e.kdf_params = {8192, 0, 1};
                 },
                 "kdf error: invalid params: time cost is too small"},
        OpenCase{"no_lanes",
                 [](Envelope& e) {
                   e.kdf_params = {8192, 1, 0};
                 },
                 "kdf error: invalid params: not enough threads"},
        OpenCase{"too_many_lanes",
                 [](Envelope& e) {
                   // 16777216 lanes is one more than Argon2 allows. The memory is the largest
                   // 32-bit value so that it covers 8 KiB for each lane (134217728 KiB); a smaller
                   // value could be reported as too little memory instead.
                   e.kdf_params = {4294967295u, 1, 16777216};
                 },
                 "kdf error: invalid params: too many threads"},
        // Hostile stored parameters are refused before any memory is taken.
        OpenCase{"huge_memory",
                 [](Envelope& e) {
                   // The same memory as in the case before, now with a valid lane count, so the
                   // accepted range is what refuses it.
                   e.kdf_params = {4294967295u, 3, 4};
                 },
                 "kdf error: invalid params: vault key derivation memory "
                 "4294967295 KiB is outside the accepted range "
                 "8192..1048576 KiB"},
        OpenCase{"endless_passes",
                 [](Envelope& e) {
                   // The memory is within its range, so the message names the passes.
                   e.kdf_params = {65536, 4000000000u, 4};
                 },
                 "kdf error: invalid params: vault key derivation passes "
                 "4000000000 is outside the accepted range 1..16"},
        OpenCase{"short_salt", [](Envelope& e) { e.salt_b64 = base::base64_encode(std::string_view("abcd")); },
                 "kdf error: argon2id_hash_raw: salt is too short"},
        OpenCase{"nonce_11_bytes",
                 [](Envelope& e) { e.nonce_b64 = base::base64_encode(std::string_view("12345678901")); },
                 "cipher error: nonce length"},
        OpenCase{"unpadded_base64", [](Envelope& e) { e.salt_b64.erase(e.salt_b64.find('=')); },
                 "base64 decode error: Invalid padding"},
        OpenCase{"spare_bits_set", [](Envelope& e) { e.salt_b64 = "QR=="; },
                 "base64 decode error: Invalid last symbol 82, offset 1."},
        OpenCase{"impossible_length", [](Envelope& e) { e.salt_b64 = "QUJDR"; },
                 "base64 decode error: Invalid input length: 5"},
        OpenCase{"bad_symbol", [](Envelope& e) { e.nonce_b64[2] = '!'; },
                 "base64 decode error: Invalid symbol 33, offset 2."},
        OpenCase{"flipped_ciphertext", flip_ciphertext_bit, WRONG_PASSPHRASE},
        OpenCase{"flipped_tag", flip_tag_bit, WRONG_PASSPHRASE},
        OpenCase{"shorter_than_tag",
                 [](Envelope& e) { e.ciphertext_b64 = base::base64_encode(std::string_view("short")); },
                 WRONG_PASSPHRASE},
        OpenCase{"other_salt",
                 [](Envelope& e) { e.salt_b64 = base::base64_encode(std::string_view("0123456789abcdef")); },
                 WRONG_PASSPHRASE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PassphraseEnvelope, WrongPassphraseFailsAuthentication) {
  const auto envelope = *seal_with_passphrase(bytes("x"), STRONG);
  const auto opened = open_passphrase_envelope(envelope, test::STRONG_2);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(display_vault_error(opened.error()), WRONG_PASSPHRASE);
}

TEST_F(PassphraseEnvelope, StrengthIsNotCheckedWhenOpening) {
  // An envelope sealed elsewhere under a weak passphrase still opens here.
  EXPECT_FALSE(seal_with_passphrase(bytes("x"), "weak").has_value());
  // The envelope is put together by hand because sealing refuses the weak passphrase. Salt and
  // nonce have the 16 and 12 bytes that sealing uses.
  const std::string_view salt = "0123456789abcdef";
  const std::array<std::uint8_t, 12> nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // These are the parameters in force through the fixture; other cheap ones would be refused on
  // opening, before the passphrase was tried.
  const auto key = derive_envelope_key("weak", crypto::as_bytes(salt), TEST_KDF_PARAMS);
  ASSERT_TRUE(key.has_value());
  // Room for the five bytes of "hello" and the 16-byte tag behind them.
  std::vector<std::uint8_t> sealed(5 + 16);
  crypto::Aes256Gcm(key->bytes()).seal(nonce, {}, bytes("hello"), sealed);
  const Envelope envelope{.schema_version = 1,
                          .kdf = "argon2id",
                          .kdf_params = TEST_KDF_PARAMS,
                          .salt_b64 = base::base64_encode(salt),
                          .nonce_b64 = base::base64_encode(nonce),
                          .ciphertext_b64 = base::base64_encode(sealed)};
  const auto opened = open_passphrase_envelope(envelope, "weak");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(envelope_text_of(*opened), "hello");
}

}  // namespace
}  // namespace tavik::vault
