// The webhook records: stored integrations as the vault's content holds
// them, the authentication and payload choice of upsert_integration's
// request, the attendee rows a webhook payload lists, and the payloads of
// an integration history line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_outcome.h"
#include "tavik/commands/integration_history_records.h"
#include "tavik/commands/webhook_attendee.h"
#include "tavik/commands/webhook_auth_input.h"
#include "tavik/vault/integration.h"

namespace tavik::commands {
namespace {

using test::outcome;

using vault::BearerAuth;
using vault::HeaderAuth;
using vault::Integration;
using vault::NoAuth;
using vault::PayloadSelection;
using vault::SecretText;
using vault::Webhook;

json::Result<std::vector<Integration>> integrations(std::string_view text) {
  json::Reader reader(text);
  auto list = vault::deserialize_integration(reader);
  if (!list) return list;
  TRY(reader.finish());
  return list;
}

std::string one(std::string_view integration) { return "[" + std::string(integration) + "]"; }

const std::string HOOK = R"({"id":"i1","name":"Hook","kind":{"kind":"webhook","url":"https://h/x","auth":{"type":"none"}}})";

struct IntegrationCase {
  std::string name;
  std::string input;
  std::string error;  // empty: reads
};

class StoredIntegrations : public ::testing::TestWithParam<IntegrationCase> {};

TEST_P(StoredIntegrations, ReadOrFailWithTheExactText) {
  EXPECT_EQ(outcome(integrations(GetParam().input)), GetParam().error);
}

std::string with_kind(std::string_view kind) {
  return one(std::string(R"({"id":"i1","name":"Hook","kind":)") + std::string(kind) + "}");
}
std::string with_auth(std::string_view auth) {
  return with_kind(std::string(R"({"kind":"webhook","url":"u","auth":)") + std::string(auth) + "}");
}

INSTANTIATE_TEST_SUITE_P(
    IntegrationReaders, StoredIntegrations,
    ::testing::Values(
        IntegrationCase{"Minimal", one(HOOK), ""},
        IntegrationCase{"NotAList", HOOK, "invalid type: map, expected a sequence"},
        IntegrationCase{"ElementNotARecord", R"(["i1"])", "invalid type: string \"i1\", expected struct Integration"},
        IntegrationCase{"Empty", one("{}"), "missing field `id`"},
        IntegrationCase{"IdAndNameOnly", one(R"({"id":"i","name":"n"})"), "missing field `kind`"},
        IntegrationCase{"KindWithoutItsTag", with_kind(R"({"url":"u","auth":{"type":"none"}})"),
                        "missing field `kind`"},
        IntegrationCase{"KindAsString", with_kind(R"("webhook")"),
                        "invalid type: string \"webhook\", expected internally tagged enum IntegrationKind"},
        IntegrationCase{"KindTagNumeric", with_kind(R"({"kind":0,"url":"u","auth":{"type":"none"}})"),
                        "invalid type: integer `0`, expected variant identifier"},
        IntegrationCase{"KindUnknown", with_kind(R"({"kind":"slack","url":"u"})"),
                        "unknown variant `slack`, expected `webhook`"},
        IntegrationCase{"KindTagTwice",
                        with_kind(R"({"kind":"webhook","kind":"webhook","url":"u","auth":{"type":"none"}})"),
                        "duplicate field `kind`"},
        IntegrationCase{"UrlTwice", with_kind(R"({"kind":"webhook","url":"u","url":"v","auth":{"type":"none"}})"),
                        "duplicate field `url`"},
        IntegrationCase{"NoUrlNoAuth", with_kind(R"({"kind":"webhook"})"), "missing field `url`"},
        IntegrationCase{"NoAuth", with_kind(R"({"kind":"webhook","url":"u"})"), "missing field `auth`"},
        IntegrationCase{"KindArray", with_kind(R"(["webhook","u",{"type":"none"}])"), ""},
        IntegrationCase{"KindArrayEmpty", with_kind(R"(["webhook"])"),
                        "invalid length 0, expected struct variant IntegrationKind::Webhook with 2 elements"},
        IntegrationCase{"KindArrayLong", with_kind(R"(["webhook","u",{"type":"none"},1])"),
                        "invalid length 3, expected 2 elements in sequence"},
        IntegrationCase{"KindArrayNone", with_kind("[]"), "missing field `kind`"},
        IntegrationCase{"AuthAsString", with_auth(R"("none")"),
                        "invalid type: string \"none\", expected internally tagged enum WebhookAuth"},
        IntegrationCase{"AuthNoneWithToken", with_auth(R"({"type":"none","token":"t"})"), ""},
        IntegrationCase{"AuthTypeInOtherCase", with_auth(R"({"type":"Bearer","token":"t"})"),
                        "unknown variant `Bearer`, expected one of `none`, `header`, `bearer`"},
        IntegrationCase{"AuthTypeNumeric", with_auth(R"({"type":2,"token":"t"})"), ""},
        IntegrationCase{"AuthTypePastTheVariants", with_auth(R"({"type":3,"token":"t"})"),
                        "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        IntegrationCase{"AuthTypeTwice", with_auth(R"({"type":"none","type":"bearer","token":"t"})"),
                        "duplicate field `type`"},
        IntegrationCase{"AuthTokenTwice", with_auth(R"({"type":"bearer","token":"t","token":"u"})"),
                        "duplicate field `token`"},
        IntegrationCase{"AuthNoType", with_auth(R"({"token":"t"})"), "missing field `type`"},
        IntegrationCase{"HeaderWithoutValue", with_auth(R"({"type":"header","name":"X-K"})"), "missing field `value`"},
        IntegrationCase{"HeaderWithoutEither", with_auth(R"({"type":"header"})"), "missing field `name`"},
        IntegrationCase{"AuthArrayEmpty", with_auth("[]"), "missing field `type`"},
        IntegrationCase{"AuthNoneArrayLong", with_auth(R"(["none","x"])"),
                        "invalid length 1, expected 0 elements in sequence"},
        IntegrationCase{"AuthHeaderArrayShort", with_auth(R"(["header","X-K"])"),
                        "invalid length 1, expected struct variant WebhookAuth::Header with 2 elements"},
        IntegrationCase{"AuthBearerArrayShort", with_auth(R"(["bearer"])"),
                        "invalid length 0, expected struct variant WebhookAuth::Bearer with 1 element"},
        IntegrationCase{"AuthHeaderArrayLong", with_auth(R"(["header","X-K","v","w"])"),
                        "invalid length 3, expected 2 elements in sequence"},
        IntegrationCase{"NullEnabled", one(R"({"id":"i","name":"n","enabled":null})"),
                        "invalid type: null, expected a boolean"},
        IntegrationCase{"NullPayloads", one(R"({"id":"i","name":"n","payloads":null})"),
                        "invalid type: null, expected struct PayloadSelection"},
        IntegrationCase{"PayloadsTwice", one(R"({"id":"i","name":"n","payloads":{"notes":true,"notes":false}})"),
                        "duplicate field `notes`"},
        IntegrationCase{"IdTwice", one(R"({"id":"i","id":"j"})"), "duplicate field `id`"},
        IntegrationCase{"ArrayOfTwo", one(R"(["i","n"])"),
                        "invalid length 3, expected struct Integration with 5 elements"},
        IntegrationCase{"ArrayOfThree", one(R"(["i","n",false])"),
                        "invalid length 3, expected struct Integration with 5 elements"},
        IntegrationCase{"ArrayOfOne", one(R"(["i"])"), "invalid length 1, expected struct Integration with 5 elements"},
        IntegrationCase{"ArrayOfSix", one(R"(["i","n",true,{"kind":"webhook","url":"u","auth":{"type":"none"}},{},1])"),
                        "trailing characters"},
        IntegrationCase{"SecondElementFails", "[" + HOOK + R"(,{"id":"i2"}])", "missing field `name`"}),
    [](const auto& info) { return info.param.name; });

TEST(IntegrationReaders, DefaultsAndKeptMembers) {
  const auto read = integrations(
      R"([{"id":"i1","name":"Hook","color":{"r":[1,2]},"kind":{"auth":{"type":"bearer","token":"tok"},"kind":"webhook",)"
      R"("url":"https://h/x"},"payloads":{"summary":true}},["i2","Two",false,["webhook","u",["header","X-K","v"]]],)"
      R"({"id":"i3","name":"Three","kind":{"kind":"webhook","url":"u","auth":{"type":1,"name":"N","value":"V"}},)"
      R"("payloads":[false,true]}])");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->size(), 3u);
  const Integration& first = (*read)[0];
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.payloads, (PayloadSelection{true, false, false}));
  EXPECT_EQ(std::get<Webhook>(first.kind), (Webhook{"https://h/x", BearerAuth{SecretText("tok")}}));
  ASSERT_EQ(first.extra.size(), 1u);
  EXPECT_TRUE(first.extra.contains("color"));
  const Integration& second = (*read)[1];
  EXPECT_FALSE(second.enabled);
  EXPECT_EQ(second.payloads, PayloadSelection{});
  EXPECT_TRUE(second.extra.empty());
  EXPECT_EQ(std::get<Webhook>(second.kind), (Webhook{"u", HeaderAuth{"X-K", SecretText("v")}}));
  EXPECT_EQ(std::get<Webhook>((*read)[2].kind).auth, vault::WebhookAuth(HeaderAuth{"N", SecretText("V")}));
  EXPECT_EQ((*read)[2].payloads, (PayloadSelection{false, true, false}));
  // The kept member is written back after the named ones.
  EXPECT_EQ(json::write(first),
            R"({"id":"i1","name":"Hook","enabled":true,"kind":{"kind":"webhook","url":"https://h/x",)"
            R"("auth":{"type":"bearer","token":"tok"}},"payloads":{"summary":true,"notes":false,"transcript":false},)"
            R"("color":{"r":[1,2]}})");
  const auto minimal = integrations(one(HOOK));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->at(0).payloads, PayloadSelection{});
  EXPECT_TRUE(minimal->at(0).enabled);
  EXPECT_EQ(std::get<Webhook>(minimal->at(0).kind).auth, vault::WebhookAuth(NoAuth{}));
}

// --- upsert_integration's request ------------------------------------------

class AuthInput : public ::testing::TestWithParam<IntegrationCase> {};

TEST_P(AuthInput, ReadsOrFailsWithTheExactText) {
  const auto value = json::parse(GetParam().input);
  ASSERT_TRUE(value);
  EXPECT_EQ(outcome(deserialize_webhook_auth_input(*value)), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    IntegrationReaders, AuthInput,
    ::testing::Values(
        IntegrationCase{"Keep", R"({"type":"keep"})", ""},
        IntegrationCase{"KeepWithToken", R"({"token":"t","type":"keep"})", ""},
        IntegrationCase{"BearerWithoutToken", R"({"type":"bearer"})", "missing field `token`"},
        IntegrationCase{"HeaderNameOnly", R"({"type":"header","name":"X"})", "missing field `value`"},
        IntegrationCase{"NumericType", R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
        IntegrationCase{"NumericTypeInRange", R"({"type":1})",
                        "invalid type: integer `1`, expected variant identifier"},
        IntegrationCase{"BareString", R"("none")",
                        "invalid type: string \"none\", expected internally tagged enum WebhookAuthInput"},
        IntegrationCase{"Null", "null", "invalid type: null, expected internally tagged enum WebhookAuthInput"},
        IntegrationCase{"UnknownType", R"({"type":"Bearer"})",
                        "unknown variant `Bearer`, expected one of `keep`, `none`, `header`, `bearer`"},
        IntegrationCase{"NoType", R"({"name":"X"})", "missing field `type`"},
        IntegrationCase{"HeaderArray", R"(["header","X-K","v"])", ""},
        IntegrationCase{"EmptyArray", "[]", "missing field `type`"},
        IntegrationCase{"KeepArrayLong", R"(["keep","x"])", "invalid length 1, expected 0 elements in sequence"},
        IntegrationCase{"HeaderArrayLong", R"(["header","X-K","v","w"])",
                        "invalid length 3, expected 2 elements in sequence"},
        IntegrationCase{"HeaderArrayShort", R"(["header","X-K"])",
                        "invalid length 1, expected struct variant WebhookAuthInput::Header with 2 elements"},
        IntegrationCase{"BearerArrayShort", R"(["bearer"])",
                        "invalid length 0, expected struct variant WebhookAuthInput::Bearer with 1 element"},
        IntegrationCase{"NumericToken", R"({"type":"bearer","token":5})",
                        "invalid type: integer `5`, expected a string"}),
    [](const auto& info) { return info.param.name; });

TEST(IntegrationReaders, AuthInputVariantsAndEmptySecretsRead) {
  const auto read = [](std::string_view text) { return deserialize_webhook_auth_input(*json::parse(text)); };
  EXPECT_EQ(read(R"({"type":"keep","token":"t"})"), WebhookAuthInput(KeepAuthInput{}));
  EXPECT_EQ(read(R"({"type":"none"})"), WebhookAuthInput(NoAuthInput{}));
  EXPECT_EQ(read(R"(["header","X-K","v"])"), WebhookAuthInput(HeaderAuthInput{"X-K", SecretText("v")}));
  EXPECT_EQ(read(R"({"type":"header","name":"","value":""})"), WebhookAuthInput(HeaderAuthInput{"", SecretText("")}));
  EXPECT_EQ(read(R"({"type":"bearer","token":""})"), WebhookAuthInput(BearerAuthInput{SecretText("")}));
}

TEST(IntegrationReaders, PayloadSelectionsOfTheRequest) {
  const auto read = [](std::string_view text) { return deserialize_payload_selection(*json::parse(text)); };
  EXPECT_EQ(read("{}"), PayloadSelection{});
  EXPECT_EQ(read(R"({"summary":true,"extra":1})"), (PayloadSelection{true, false, false}));
  EXPECT_EQ(read("[true]"), (PayloadSelection{true, false, false}));
  EXPECT_EQ(read("[false,false,true]"), (PayloadSelection{false, false, true}));
  EXPECT_EQ(outcome(read("[true,true,true,true]")), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(outcome(read(R"({"notes":1})")), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(outcome(read("[1]")), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(outcome(read(R"("all")")), "invalid type: string \"all\", expected struct PayloadSelection");
  EXPECT_EQ(outcome(read("null")), "invalid type: null, expected struct PayloadSelection");
}

// --- attendee rows and history payloads -----------------------------------

json::Result<std::vector<Att>> integration_attendees(std::string_view text) {
  json::Reader reader(text);
  return deserialize_att(reader);
}

TEST(IntegrationReaders, AttendeeRowsHoldTheRoleAsRead) {
  const auto read =
      integration_attendees(R"([{"display_name":"Ana"},{"role":{"k":[1,true]},"display_name":"Bo"},["Cy"],)"
                            R"(["Di","self"],{"display_name":"Ed","role":7}])");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->size(), 5u);
  EXPECT_TRUE((*read)[0].role.is_null());
  EXPECT_EQ(json::write((*read)[1].role), R"({"k":[1,true]})");
  EXPECT_TRUE((*read)[2].role.is_null());
  EXPECT_EQ((*read)[3].role, json::Value("self"));
  EXPECT_EQ((*read)[4].role, json::Value(7));
  EXPECT_EQ(outcome(integration_attendees(R"([{"role":"self"}])")), "missing field `display_name`");
  EXPECT_EQ(outcome(integration_attendees("[[]]")), "invalid length 0, expected struct Att with 2 elements");
  EXPECT_EQ(outcome(integration_attendees(R"(["Ana"])")), "invalid type: string \"Ana\", expected struct Att");
  EXPECT_EQ(outcome(integration_attendees("{}")), "invalid type: map, expected a sequence");
}

TEST(IntegrationReaders, HistoryPayloadsAreStrings) {
  const std::string line_start =
      R"({"at_unix_seconds":1,"session_id":"s","meeting_id":"m","meeting_title":null,"integration_id":"i",)"
      R"("integration_name":"n","kind":"webhook","payloads_sent":)";
  EXPECT_TRUE(json::read<HistoryEntry>(line_start + R"(["summary","notes"],"status":"ok"})"));
  const auto mixed = json::read<HistoryEntry>(line_start + R"(["summary",3],"status":"ok"})");
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace tavik::commands
