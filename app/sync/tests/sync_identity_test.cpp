// The sync identity reader: defaults, kept unknown members on both levels
// and the exact error texts.

#include "tavik/sync/sync_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::sync {
namespace {

const std::string PHONE =
    R"({"device_id":"p1","name":"Phone","platform":"android","ed25519_pub_b64":"RUQ=","tls_cert_der_b64":"Q0U=",)"
    R"("pairing_key_b64":"UEs=","service_uuid":"s","wake_uuid":"w","address_uuid":"a","paired_at_unix":-5)";

const std::string IDENTITY_HEAD =
    R"({"schema_version":2,"device_id":"desk","ed25519_seed_b64":"U0VFRA==","x25519_secret_b64":"WDI=",)"
    R"("tls_key_der_b64":"S0VZ","tls_cert_der_b64":"Q0VSVA==")";

PairedPhone identity_phone() {
  PairedPhone result;
  result.device_id = "p1";
  result.name = "Phone";
  result.platform = "android";
  result.ed25519_pub_b64 = "RUQ=";
  result.tls_cert_der_b64 = "Q0U=";
  result.pairing_key_b64 = vault::SecretText("UEs=");
  result.service_uuid = "s";
  result.wake_uuid = "w";
  result.address_uuid = "a";
  result.paired_at_unix = -5;
  return result;
}

SyncIdentity identity() {
  SyncIdentity result;
  result.schema_version = 2;
  result.device_id = "desk";
  result.ed25519_seed_b64 = vault::SecretText("U0VFRA==");
  result.x25519_secret_b64 = vault::SecretText("WDI=");
  result.tls_key_der_b64 = vault::SecretText("S0VZ");
  result.tls_cert_der_b64 = "Q0VSVA==";
  return result;
}

TEST(SyncIdentity, WithoutPairedReadsWithNoPhones) {
  const auto parsed = parse_sync_identity(IDENTITY_HEAD + "}");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(*parsed, identity());
  EXPECT_EQ(parsed->ed25519_seed_b64.reveal(), "U0VFRA==");
}

TEST(SyncIdentity, PhonesReadWithOptionalDisplayNames) {
  const auto parsed = parse_sync_identity(IDENTITY_HEAD + R"(,"paired":[)" + PHONE + "}," + PHONE +
                                          R"(,"display_name":null},)" + PHONE + R"(,"display_name":"Mine"}]})");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  SyncIdentity expected = identity();
  expected.paired = {identity_phone(), identity_phone(), identity_phone()};
  expected.paired[2].display_name = "Mine";
  EXPECT_EQ(*parsed, expected);
}

TEST(SyncIdentity, UnknownMembersAreKeptAndWrittenBack) {
  const std::string text =
      IDENTITY_HEAD + R"(,"zeta":{"b":[1,2.5]},"alpha":null,"alpha":true,"paired":[)" + PHONE + R"(,"ble_name":"x"}]})";
  const auto parsed = parse_sync_identity(text);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->extra.size(), 2U);
  EXPECT_EQ(parsed->extra.at("alpha"), json::Value(true));
  EXPECT_EQ(parsed->paired.at(0).extra.at("ble_name"), json::Value("x"));

  // The next save puts them back: what was written reads as the same record.
  const auto written = json::write(*parsed);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, IDENTITY_HEAD + R"(,"paired":[)" + PHONE +
                          R"(,"ble_name":"x"}],"alpha":true,"zeta":{"b":[1,2.5]}})");
  EXPECT_EQ(parse_sync_identity(*written), *parsed);
}

struct IdentityErrorCase {
  std::string input;
  std::string error;
};

class SyncIdentityErrors : public ::testing::TestWithParam<IdentityErrorCase> {};

TEST_P(SyncIdentityErrors, AreWordedExactly) {
  const auto parsed = parse_sync_identity(GetParam().input);
  ASSERT_FALSE(parsed) << GetParam().input;
  EXPECT_EQ(parsed.error().message(), GetParam().error) << GetParam().input;
  EXPECT_TRUE(parsed.error().has_position());
}

INSTANTIATE_TEST_SUITE_P(
    SyncIdentity, SyncIdentityErrors,
    ::testing::Values(
        IdentityErrorCase{"[]", "invalid type: sequence, expected struct SyncIdentity"},
        IdentityErrorCase{"{}", "missing field `schema_version`"},
        IdentityErrorCase{R"({"schema_version":2,"ed25519_seed_b64":"s"})", "missing field `device_id`"},
        IdentityErrorCase{R"({"schema_version":2,"device_id":"d","ed25519_seed_b64":"s","x25519_secret_b64":"x",)"
                          R"("tls_key_der_b64":"k"})",
                          "missing field `tls_cert_der_b64`"},
        IdentityErrorCase{R"({"schema_version":-2})", "invalid value: integer `-2`, expected u32"},
        IdentityErrorCase{R"({"schema_version":2.5})", "invalid type: floating point `2.5`, expected u32"},
        IdentityErrorCase{R"({"device_id":"a","device_id":"b"})", "duplicate field `device_id`"},
        IdentityErrorCase{R"({"ed25519_seed_b64":null})", "invalid type: null, expected a string"},
        IdentityErrorCase{R"({"paired":null})", "invalid type: null, expected a sequence"},
        IdentityErrorCase{R"({"paired":[["p1"]]})", "invalid type: sequence, expected struct PairedPhone"},
        IdentityErrorCase{IDENTITY_HEAD + R"(,"paired":[{"device_id":"p"}]})", "missing field `name`"},
        IdentityErrorCase{IDENTITY_HEAD + R"(,"paired":[)" +
                              R"({"device_id":"p1","name":"Phone","platform":"android",)"
                              R"("ed25519_pub_b64":"RUQ=","tls_cert_der_b64":"Q0U=","pairing_key_b64":"UEs=",)"
                              R"("service_uuid":"s","wake_uuid":"w","address_uuid":"a"}]})",
                          "missing field `paired_at_unix`"},
        IdentityErrorCase{IDENTITY_HEAD + R"(,"paired":[)" + PHONE + R"(,"paired_at_unix":1}]})",
                          "duplicate field `paired_at_unix`"},
        IdentityErrorCase{R"({"paired":[{"paired_at_unix":1.0}]})", "invalid type: floating point `1.0`, expected i64"},
        IdentityErrorCase{R"({"paired":[{"paired_at_unix":9223372036854775808}]})",
                          "invalid value: integer `9223372036854775808`, expected i64"},
        IdentityErrorCase{R"({"paired":[{"pairing_key_b64":5}]})", "invalid type: integer `5`, expected a string"},
        IdentityErrorCase{IDENTITY_HEAD + "} {}", "trailing characters"}));

}  // namespace
}  // namespace tavik::sync
