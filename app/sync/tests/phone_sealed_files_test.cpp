// Opening a file a phone sealed to this desktop: which failures of the
// envelope refuse the session as sealed and which as unsupported.

#include "tavik/sync/import/phone_sealed_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "inbox_fixture.h"

namespace tavik::sync::test {
namespace {

// The secret is made anew for each run, so the envelopes below take the public key from it rather
// than from stored samples.
const IdentityX25519Secret DESKTOP{"desk-id", crypto::random_secret<32>()};

std::expected<crypto::SecretBytes, ImportError> open(std::string_view bytes) {
  return open_phone_sealed_file(crypto::as_bytes(bytes), DESKTOP);
}

// The phone's envelope for this desktop with one thing changed.
std::string mangled(const std::function<void(vault::EnvelopeV2&)>& change) {
  // Starts from an envelope that opens and writes it back after the change, so a refusal can only
  // come from the field that was changed.
  auto envelope =
      json::read<vault::EnvelopeV2>(phone_sealed("body", DESKTOP.device_id, crypto::x25519_public_key(DESKTOP.secret)));
  EXPECT_TRUE(envelope);
  change(*envelope);
  return *json::write(*envelope);
}

TEST(PhoneSealedFiles, TheEnvelopeOpensAndAPlainFileIsTakenAsItIs) {
  const auto opened = open(phone_sealed("body", DESKTOP.device_id, crypto::x25519_public_key(DESKTOP.secret)));
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "body");
  // A text that is no envelope comes back byte for byte, without a key being needed.
  const auto plain = open(R"({"schema_version":3,"chunks":[]})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), R"({"schema_version":3,"chunks":[]})");
}

TEST(PhoneSealedFiles, EveryFailureButAnUnreadableFormIsSealed) {
  // Valid base64 of the wrong length. It passes decoding and fails only as a key or a nonce, which
  // counts as Sealed, whereas "!!!!" and "%" cannot be decoded at all and count as Unsupported.
  const std::string eight_bytes = base::base64_encode(crypto::random_array<8>());
  const struct {
    const char* name;
    std::string bytes;
    ImportError error;
  } cases[] = {
      {"addressed to another desktop", phone_sealed("body", "other-desk", crypto::x25519_public_key(DESKTOP.secret)),
       ImportError::Sealed},
      {"sealed to another key", envelope_v2_document(DESKTOP.device_id), ImportError::Sealed},
      {"a body nonce of the wrong length", mangled([&](auto& e) { e.nonce_b64 = eight_bytes; }), ImportError::Sealed},
      {"an ephemeral key of the wrong length",
       mangled([&](auto& e) { e.recipients[0].ephemeral_pub_b64 = eight_bytes; }), ImportError::Sealed},
      {"a wrapped key nonce of the wrong length",
       mangled([&](auto& e) { e.recipients[0].nonce_b64 = eight_bytes; }), ImportError::Sealed},
      {"a body that is not base64", mangled([](auto& e) { e.ciphertext_b64 = "!!!!"; }), ImportError::Unsupported},
      {"an ephemeral key that is not base64", mangled([](auto& e) { e.recipients[0].ephemeral_pub_b64 = "%"; }),
       ImportError::Unsupported},
  };
  for (const auto& c : cases) {
    const auto opened = open(c.bytes);
    ASSERT_FALSE(opened) << c.name;
    // Comparing the names makes a failing case print readable words instead of enum numbers.
    EXPECT_EQ(import_error_name(opened.error()), import_error_name(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace tavik::sync::test
