// The pairing code's texts and tag against the vectors the phone simulator
// checks too, and the fixed labels against the simulator's copy: phone and
// desktop must hold the same bytes.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tavik/json/json.h"
#include "tavik/sync/link_labels.h"
#include "tavik/sync/pairing/pairing_code.h"

namespace tavik::sync {
namespace {

// Turns pairing codes, written as hex digits, into their typed text, dashed key text, tag and QR
// text, and compares the results with a JSON vector file and with values written out by hand. The
// file's path comes from a build macro, and each test that needs it reads it anew, so no state is
// shared. The label test looks up each desktop constant by name in the same file.
json::Value link_vectors() {
  std::ifstream in(TAVIK_LINK_VECTORS, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << TAVIK_LINK_VECTORS;
  // ASSERT macros need a function that returns void, so a bad file is only recorded above and a
  // default value goes back; the callers assert on the members they need.
  return parsed ? std::move(*parsed) : json::Value();
}

PairingCode code_from_hex(std::string_view hex) {
  PairingCode code;
  for (std::size_t i = 0; i < PAIRING_CODE_BYTES; ++i) {
    // Two digits make one byte, first pair first: "0102..." gives code[0] = 1 and code[1] = 2.
    // Digits past the last byte are ignored, and too few make substr or stoul throw.
    code[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return code;
}

TEST(PairingCode, TextsAndTagMatchTheSharedVectors) {
  const json::Value vectors = link_vectors();
  const json::Value* codes = vectors.find("codes");
  ASSERT_NE(codes, nullptr);
  // Without a minimum, an empty list would pass with nothing compared.
  ASSERT_GE(codes->as_array().size(), 3U);
  for (const json::Value& vector : codes->as_array()) {
    const PairingCode code = code_from_hex(vector.find("code_hex")->as_string());
    const std::string text = pairing_code_text(code);
    EXPECT_EQ(text, vector.find("code_text")->as_string());
    // The key text is made from the code's text, so a wrong text above usually fails here too.
    EXPECT_EQ(pairing_key_text(text), vector.find("key_text")->as_string());
    EXPECT_EQ(pairing_tag(code), vector.find("tag")->as_string());
  }
}

TEST(PairingCode, TheCornerCodes) {
  EXPECT_EQ(pairing_code_text(code_from_hex("00000000000000000000")), std::string(16, '0'));
  EXPECT_EQ(pairing_code_text(code_from_hex("ffffffffffffffffffff")), std::string(16, 'Z'));
  // Each symbol carries five bits, highest first: 0x80 starts with 10000, which is 16, and G
  // follows 0-9 and A-F.
  EXPECT_EQ(pairing_code_text(code_from_hex("80000000000000000000")), "G" + std::string(15, '0'));
  const std::string key = pairing_key_text(pairing_code_text(code_from_hex("0102030405060708090a")));
  // Sixteen symbols in groups of four plus three dashes make 19; the size must hold before the
  // indexing below.
  ASSERT_EQ(key.size(), 19U);
  EXPECT_EQ(key[4], '-');
  EXPECT_EQ(key[9], '-');
  EXPECT_EQ(key[14], '-');
  // A host text is put in as it is, ":" and "@" included.
  EXPECT_EQ(pairing_qr_text(code_from_hex("ffffffffffffffffffff"), "a@b:c", 7845),
            "tavik-pair:2:ZZZZZZZZZZZZZZZZ@a@b:c:7845");
}

TEST(PairingCode, LabelsMatchThePhoneSimulatorsCopy) {
  const json::Value vectors = link_vectors();
  const json::Value* labels = vectors.find("labels");
  ASSERT_NE(labels, nullptr);
  // Lookup before "::" skips variables, so the local pointer named labels doesn't hide the
  // namespace.
  const std::vector<std::pair<std::string_view, std::string_view>> ours = {
      {"PAIRING_TAG", labels::PAIRING_TAG},
      {"V2_SALT", labels::V2_SALT},
      {"V2_START", labels::V2_START},
      {"V2_TRANSCRIPT", labels::V2_TRANSCRIPT},
      {"START_KEY_INFO", labels::START_KEY_INFO},
      {"CONFIRM_KEY_INFO", labels::CONFIRM_KEY_INFO},
      {"SECRET_INFO", labels::SECRET_INFO},
      {"V1_SALT", labels::V1_SALT},
      {"PAYLOAD_KEY_INFO", labels::PAYLOAD_KEY_INFO},
      {"SERVICE_UUID_INFO", labels::SERVICE_UUID_INFO},
      {"WAKE_UUID_INFO", labels::WAKE_UUID_INFO},
      {"ADDRESS_UUID_INFO", labels::ADDRESS_UUID_INFO},
      {"PAIR_MAC_INFO", labels::PAIR_MAC_INFO},
      {"GATT2_SALT", labels::GATT2_SALT},
      {"CHALLENGE_UUID_INFO", labels::CHALLENGE_UUID_INFO},
      {"ADDRESS_AAD", labels::ADDRESS_AAD},
      {"TOMBSTONE", labels::TOMBSTONE},
      {"CERTIFICATE_COMMON_NAME", labels::CERTIFICATE_COMMON_NAME},
  };
  // Equal counts, with each of our distinct names found below, mean that neither side holds a
  // label the other lacks.
  ASSERT_EQ(labels->as_object().size(), ours.size());
  for (const auto& [name, value] : ours) {
    const json::Value* theirs = labels->find(name);
    ASSERT_NE(theirs, nullptr) << name;
    EXPECT_EQ(theirs->as_string(), value) << name;
  }
}

}  // namespace
}  // namespace tavik::sync
