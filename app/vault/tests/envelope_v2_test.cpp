/*
 * Builds version 2 envelopes the way a sender does and checks what the opener makes of them.
 * Sender seals the body once under a random data key, and wrap_to encrypts that key for one
 * recipient under a key derived from an X25519 exchange. A test assigns the recipients, may alter
 * a field, writes the JSON and gives it to open_text with a Device's secret and an id. Keys and
 * nonces are random on each run, so the tests compare opened text and messages, not stored
 * ciphertext.
 */
#include "tavik/vault/envelope_v2.h"

#include <gtest/gtest.h>

#include "tavik/base/base64.h"
#include "tavik/crypto/aead.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/key_wrap.h"

namespace tavik::vault {
namespace {

const std::string AUTH = "authentication failed \u2014 wrong passphrase or corrupted vault";

std::string b64(std::span<const std::uint8_t> bytes) { return base::base64_encode(bytes); }

// Returns the sealed bytes as base64 and hands the nonce back through nonce_b64. Each call draws a
// fresh 12-byte nonce, since AES-GCM must not repeat one under the same key.
std::string seal_with(const crypto::Key32& key, std::span<const std::uint8_t> plaintext, std::string& nonce_b64) {
  const auto nonce = crypto::random_array<12>();
  // The extra 16 bytes hold the authentication tag, so a one-byte body seals to 17 bytes and an
  // empty one to 16.
  std::vector<std::uint8_t> sealed(plaintext.size() + 16);
  crypto::Aes256Gcm(key.bytes()).seal(nonce, {}, plaintext, sealed);
  nonce_b64 = b64(nonce);
  return b64(sealed);
}

// What a phone sends: the body under a data key, the data key wrapped to
// each recipient's public key.
struct Sender {
  crypto::Key32 data_key = crypto::random_secret<32>();
  EnvelopeV2 envelope;

  // Recipients are left empty and must be assigned before the envelope can be opened. The schema
  // version is not set here either, so the default of EnvelopeV2 is what gets written.
  explicit Sender(std::string_view body) {
    envelope.cipher = "aes-256-gcm";
    envelope.ciphertext_b64 = seal_with(data_key, crypto::as_bytes(body), envelope.nonce_b64);
  }

  // Takes the bytes to wrap as an argument so that a test can wrap something other than the data
  // key, such as one of the wrong length.
  Recipient wrap_to(std::string id, const crypto::X25519PublicKey& recipient_public,
                    std::span<const std::uint8_t> key_bytes) {
    const crypto::Key32 ephemeral = crypto::random_secret<32>();
    const auto ephemeral_public = crypto::x25519_public_key(ephemeral);
    const auto shared = *crypto::x25519_shared_secret(ephemeral, recipient_public);
    // The info is the fixed label, then the ephemeral public key, then the recipient's. The opener
    // has to build the same bytes in the same order; otherwise it derives another key and the
    // unwrap fails authentication.
    std::vector<std::uint8_t> info(ENVELOPE_V2_WRAP_INFO.begin(), ENVELOPE_V2_WRAP_INFO.end());
    info.insert(info.end(), ephemeral_public.begin(), ephemeral_public.end());
    info.insert(info.end(), recipient_public.begin(), recipient_public.end());
    const crypto::Key32 kek = crypto::hkdf_sha256_key(crypto::as_bytes(sealfile::WRAP_LABEL), shared.bytes(), info);
    Recipient r{.kind = "x25519",
                .id = std::move(id),
                .ephemeral_pub_b64 = b64(ephemeral_public),
                .nonce_b64 = {},
                .wrapped_b64 = {}};
    // Fills r.nonce_b64 through the reference; this is the nonce of the wrap, separate from the
    // body's nonce in the envelope.
    r.wrapped_b64 = seal_with(kek, key_bytes, r.nonce_b64);
    return r;
  }
  Recipient wrap_to(std::string id, const crypto::X25519PublicKey& recipient_public) {
    return wrap_to(std::move(id), recipient_public, data_key.bytes());
  }

  std::string json() const { return *json::write(envelope); }
};

struct Device {
  crypto::Key32 secret = crypto::random_secret<32>();
  crypto::X25519PublicKey public_key = crypto::x25519_public_key(secret);
};

// Folds both outcomes into one string so that a single comparison covers them. The prefix tells a
// failure from a body, which holds as long as no test body starts with "error: ".
std::string open_text(const std::string& bytes, const Device& device, std::string_view id) {
  const auto opened = open_envelope_v2(bytes, device.secret, id);
  if (!opened) return "error: " + display_vault_error(opened.error());
  return {opened->begin(), opened->end()};
}

// Both devices open the same bytes, and the desktop's entry is second, so the opener has to look
// past an entry with another id.
TEST(EnvelopeV2, OpensForEachRecipient) {
  const Device phone_a, desktop;
  Sender sender("meeting notes");
  sender.envelope.recipients = {sender.wrap_to("phone-a", phone_a.public_key),
                                sender.wrap_to("desk", desktop.public_key)};
  const std::string bytes = sender.json();
  EXPECT_TRUE(parse_envelope_v2(bytes));
  EXPECT_EQ(open_text(bytes, desktop, "desk"), "meeting notes");
  EXPECT_EQ(open_text(bytes, phone_a, "phone-a"), "meeting notes");
}

// An empty body still carries a tag, and opening it must give an empty string, not an error.
TEST(EnvelopeV2, EmptyBodyOpensEmpty) {
  const Device desktop;
  Sender sender("");
  sender.envelope.recipients = {sender.wrap_to("desk", desktop.public_key)};
  EXPECT_EQ(open_text(sender.json(), desktop, "desk"), "");
}

// The cipher member has to be present, but its text does not choose the algorithm: an empty one
// opens like "aes-256-gcm".
TEST(EnvelopeV2, AnyCipherTextOpensTheSame) {
  const Device desktop;
  Sender sender("x");
  sender.envelope.cipher = "";
  sender.envelope.recipients = {sender.wrap_to("desk", desktop.public_key)};
  EXPECT_EQ(open_text(sender.json(), desktop, "desk"), "x");
}

struct RecogniseCase {
  const char* name;
  std::string bytes;
  bool recognised;
  std::string open_message;
};

class Recognise : public ::testing::TestWithParam<RecogniseCase> {};

// The same bytes go through recognition and opening, which may disagree: an envelope with no
// recipients is recognised yet cannot be opened.
TEST_P(Recognise, AndOpenReportsTheFault) {
  const Device desktop;
  EXPECT_EQ(parse_envelope_v2(GetParam().bytes), GetParam().recognised);
  EXPECT_EQ(open_text(GetParam().bytes, desktop, "desk"), GetParam().open_message);
}

// Has the members of a version 2 envelope, so only the version number can be the reason for
// refusal.
const std::string FULL_3 =
    R"({"schema_version":3,"cipher":"c","nonce_b64":"AAAAAAAAAAAAAAAA","ciphertext_b64":"","recipients":[]})";

// The version is judged before missing members: the version 1 row has no cipher or recipients, yet
// the error names its version. In no_recipients the nonce is empty too, but the missing recipient
// is what gets reported. The missing cipher is placed at the closing brace, column 71.
INSTANTIATE_TEST_SUITE_P(
    Cases, Recognise,
    ::testing::Values(
        RecogniseCase{"passphrase_envelope",
                      R"({"schema_version":1,"kdf":"argon2id","salt_b64":"","nonce_b64":"","ciphertext_b64":""})",
                      false, "error: vault format unsupported: schema_version=1"},
        RecogniseCase{"version_3", FULL_3, false, "error: vault format unsupported: schema_version=3"},
        RecogniseCase{"not_json", "hello", false, "error: json error: expected value at line 1 column 1"},
        RecogniseCase{"trailing_text",
                      R"({"schema_version":2,"cipher":"c","nonce_b64":"","ciphertext_b64":"","recipients":[]} x)",
                      false, "error: json error: trailing characters at line 1 column 86"},
        RecogniseCase{"no_recipients",
                      R"({"schema_version":2,"cipher":"c","nonce_b64":"","ciphertext_b64":"","recipients":[]})", true,
                      "error: this machine is not a recipient of that file"},
        RecogniseCase{"missing_cipher", R"({"schema_version":2,"nonce_b64":"","ciphertext_b64":"","recipients":[]})",
                      false, "error: json error: missing field `cipher` at line 1 column 71"},
        RecogniseCase{
            "duplicate_key",
            R"({"schema_version":2,"schema_version":2,"cipher":"c","nonce_b64":"","ciphertext_b64":"","recipients":[]})",
            false,
            "error: json error: duplicate field `schema_version` at line 1 "
            "column 36"}),
    [](const auto& info) { return std::string(info.param.name); });

// The wrap itself stays valid, so the altered kind alone makes the opener pass over the entry.
// Neither letter case nor a trailing space is forgiven.
TEST(EnvelopeV2, KindMustBeExactlyX25519) {
  const Device desktop;
  for (const char* kind : {"X25519", "x25519 "}) {
    Sender sender("x");
    Recipient r = sender.wrap_to("desk", desktop.public_key);
    r.kind = kind;
    sender.envelope.recipients = {r};
    EXPECT_EQ(open_text(sender.json(), desktop, "desk"), "error: this machine is not a recipient of that file") << kind;
  }
}

// The second entry would open in both halves, but the opener stops at the first one whose kind and
// id match. A wrap made for another key then fails authentication, and an entry without an
// ephemeral key counts as no recipient.
TEST(EnvelopeV2, OnlyTheFirstMatchingEntryIsTried) {
  const Device desktop, other;
  {
    Sender sender("x");
    sender.envelope.recipients = {sender.wrap_to("desk", other.public_key), sender.wrap_to("desk", desktop.public_key)};
    EXPECT_EQ(open_text(sender.json(), desktop, "desk"), "error: " + AUTH);
  }
  {
    Sender sender("x");
    Recipient first = sender.wrap_to("desk", desktop.public_key);
    first.ephemeral_pub_b64.reset();
    sender.envelope.recipients = {first, sender.wrap_to("desk", desktop.public_key)};
    EXPECT_EQ(open_text(sender.json(), desktop, "desk"), "error: this machine is not a recipient of that file");
  }
}

TEST(EnvelopeV2, NullEphemeralKeyAndExtraKeys) {
  const Device desktop;
  Sender sender("x");
  sender.envelope.recipients = {sender.wrap_to("desk", desktop.public_key)};
  std::string text = sender.json();
  // Extra keys anywhere are ignored.
  text.insert(1, R"("extra":{"a":[1,2]},)");
  EXPECT_EQ(open_text(text, desktop, "desk"), "x");
  const std::size_t at = text.find(R"("ephemeral_pub_b64":")");
  // The search text is 21 characters long, so at + 21 is the first character of the value and the
  // next quote closes it. This relies on the JSON writer putting no space after the colon.
  const std::size_t end = text.find('"', at + 21);
  text.replace(at, end - at + 1, R"("ephemeral_pub_b64":null)");
  // A null ephemeral key is valid in the format, so the file is still recognised and only opening
  // it fails.
  EXPECT_TRUE(parse_envelope_v2(text));
  EXPECT_EQ(open_text(text, desktop, "desk"), "error: this machine is not a recipient of that file");
}

TEST(EnvelopeV2, LengthFaults) {
  const Device desktop;
  {
    Sender sender("x");
    Recipient r = sender.wrap_to("desk", desktop.public_key);
    // One byte short of the 32 an X25519 public key has.
    r.ephemeral_pub_b64 = b64(crypto::random_vector(31));
    sender.envelope.recipients = {r};
    EXPECT_EQ(open_text(sender.json(), desktop, "desk"), "error: cipher error: ephemeral public key length");
  }
  {
    Sender sender("x");
    const auto short_key = crypto::random_vector(16);
    // The 16-byte key is wrapped correctly, so the unwrap succeeds and only the length check after
    // it can refuse.
    sender.envelope.recipients = {sender.wrap_to("desk", desktop.public_key, short_key)};
    EXPECT_EQ(open_text(sender.json(), desktop, "desk"), "error: cipher error: data key length");
  }
  {
    Sender sender("x");
    // Replaces the nonce after sealing. With 11 bytes instead of 12 the opener reports the length,
    // not an authentication failure.
    sender.envelope.nonce_b64 = b64(crypto::random_vector(11));
    sender.envelope.recipients = {sender.wrap_to("desk", desktop.public_key)};
    EXPECT_EQ(open_text(sender.json(), desktop, "desk"), "error: cipher error: nonce length");
  }
}

// The wrong secret fails at unwrapping the data key, the changed body only after that key has been
// recovered. Both give the same message, so it does not tell which step failed.
TEST(EnvelopeV2, WrongSecretOrTamperedBodyFailsAuthentication) {
  const Device desktop, thief;
  Sender sender("x");
  sender.envelope.recipients = {sender.wrap_to("desk", desktop.public_key)};
  EXPECT_EQ(open_text(sender.json(), thief, "desk"), "error: " + AUTH);
  auto raw = *base::base64_decode(sender.envelope.ciphertext_b64);
  // Flipping one bit always changes the byte, whatever the random key produced; byte 0 is the
  // encrypted "x" and the 16 after it are the tag.
  raw[0] ^= 1;
  sender.envelope.ciphertext_b64 = b64(raw);
  EXPECT_EQ(open_text(sender.json(), desktop, "desk"), "error: " + AUTH);
}

}  // namespace
}  // namespace tavik::vault
