// Payloads the page receives: integration views (never a credential), the
// running AI jobs, the live chat, the nullable snapshot and analysis
// answers, and calendar subscriptions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik/commands/ai_job_records.h"
#include "tavik/commands/calendar_records.h"
#include "tavik/commands/integration_records.h"
#include "tavik/commands/live_chat_records.h"

namespace tavik::commands {
namespace {

// Both strings are searched for in the serialized text, so neither may also occur in an id, name,
// URL or header name of a case; otherwise the search would fail although no credential was
// written.
const std::string BEARER_SECRET = "sk-bearer-7f3a9c";
const std::string HEADER_SECRET = "hv-secret-22b1e0";

// Builds the stored form of a webhook integration. Its kind holds the credential and its extra
// holds a member the view must drop, so each case built here can show what stays behind in the
// vault.
vault::Integration stored(std::string id, vault::WebhookAuth auth, vault::PayloadSelection payloads) {
  vault::Integration integration;
  // The id is copied, not moved, because the next two lines still read it.
  integration.id = id;
  integration.name = "Hook " + id;
  // Only "i3" is disabled, so the cases cover both values: stored("i1", ...) gives "enabled":true
  // and stored("i3", ...) gives "enabled":false.
  integration.enabled = id != "i3";
  integration.kind = vault::Webhook{"https://example.org/hook?x=1", std::move(auth)};
  integration.payloads = payloads;
  integration.extra.insert_or_assign("future", json::Value("kept in the vault only"));
  return integration;
}

// The text is the whole expected JSON, so the order of members counts as well as their values. The
// name becomes the end of the test's name and must be unique within the suite, with letters,
// digits and underscores only.
struct ViewCase {
  std::string name;
  vault::Integration integration;
  std::string text;
};

class IntegrationViews : public ::testing::TestWithParam<ViewCase> {};

// Converts the stored integration to a view and serializes that. The comparison fixes the full
// text; the three searches do not depend on the expected text, so they still fail if a credential
// or the extra member were ever pasted into a case along with the output.
TEST_P(IntegrationViews, NameTheAuthenticationButCarryNoCredential) {
  const auto text = serialize_integration_view(integration_to_view(GetParam().integration));
  // The result may hold an error instead of a text, so the test stops here before it is
  // dereferenced.
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().text);
  EXPECT_EQ(text->find(BEARER_SECRET), std::string::npos);
  EXPECT_EQ(text->find(HEADER_SECRET), std::string::npos);
  EXPECT_EQ(text->find("future"), std::string::npos);
}

// One case for each kind of authentication. auth_header_name is null except for header
// authentication, where the name of the header is shown but its value is not. The payload flags
// pass through unchanged: {true, false, false} comes out as summary true, notes false and
// transcript false.
INSTANTIATE_TEST_SUITE_P(
    PagePayloads, IntegrationViews,
    ::testing::Values(
        ViewCase{"NoAuth", stored("i1", vault::NoAuth{}, {true, false, false}),
                 R"({"id":"i1","name":"Hook i1","enabled":true,"kind":"webhook","webhook_url":"https://example.org/hook?x=1",)"
                 R"("auth_kind":"none","auth_header_name":null,"payloads":{"summary":true,"notes":false,"transcript":false}})"},
        ViewCase{"Bearer", stored("i2", vault::BearerAuth{vault::SecretText(BEARER_SECRET)}, {false, true, true}),
                 R"({"id":"i2","name":"Hook i2","enabled":true,"kind":"webhook","webhook_url":"https://example.org/hook?x=1",)"
                 R"("auth_kind":"bearer","auth_header_name":null,"payloads":{"summary":false,"notes":true,"transcript":true}})"},
        ViewCase{"Header",
                 stored("i3", vault::HeaderAuth{"X-Api-Key", vault::SecretText(HEADER_SECRET)}, {true, true, true}),
                 R"({"id":"i3","name":"Hook i3","enabled":false,"kind":"webhook","webhook_url":"https://example.org/hook?x=1",)"
                 R"("auth_kind":"header","auth_header_name":"X-Api-Key","payloads":{"summary":true,"notes":true,"transcript":true}})"}),
    [](const auto& info) { return info.param.name; });

// The list has a serializer of its own, so the searches for credentials are repeated here. No
// views give an empty array, not null.
TEST(IntegrationViewLists, AreAnArrayAndEmptyWhenNone) {
  EXPECT_EQ(serialize_integration_views({}), "[]");
  const std::vector<IntegrationView> views = {
      integration_to_view(stored("i2", vault::BearerAuth{vault::SecretText(BEARER_SECRET)}, {})),
      integration_to_view(stored("i3", vault::HeaderAuth{"H", vault::SecretText(HEADER_SECRET)}, {}))};
  const auto text = serialize_integration_views(views);
  ASSERT_TRUE(text);
  // Shows that the text opens as an array and that the views keep the order they were given in.
  EXPECT_TRUE(text->starts_with(R"([{"id":"i2",)"));
  EXPECT_EQ(text->find(BEARER_SECRET), std::string::npos);
  EXPECT_EQ(text->find(HEADER_SECRET), std::string::npos);
}

// Holds the finished result of a serializer, not its input. That lets one test body serve
// functions with different parameter types, but it also means the serializers run while the case
// table is built, before any test body starts.
struct TextCase {
  std::string name;
  json::Result<std::string> written;
  std::string text;
};

class PagePayloads : public ::testing::TestWithParam<TextCase> {};

// A serializer that failed is reported here by the first assertion, under the name of its case,
// since the table only stored its result.
TEST_P(PagePayloads, AreWrittenExactly) {
  ASSERT_TRUE(GetParam().written);
  EXPECT_EQ(*GetParam().written, GetParam().text);
}

// The fields are filled by position, and their units differ: the start 1704099600 is in seconds,
// the recorded length 65000 in milliseconds. The empty optional is clock_running_since_unix_ms,
// which is written as null while the recording is paused.
recording::RecordingSnapshot paused_snapshot() {
  return recording::RecordingSnapshot{recording::RecorderState::Paused,
                                      "2024-01-01_0900",
                                      "/p/sessions/2024-01-01_0900",
                                      1704099600,
                                      65000,
                                      std::nullopt,
                                      "Nemotron",
                                      true};
}

// The first message has no context and the second has one, because an absent context is left out
// of the JSON altogether instead of being written as null. The quotes in the second message check
// escaping.
CallChat two_message_chat() {
  CallChat chat;
  chat.messages = {ChatMsg{"user", "What was decided?", 1704099700000, std::nullopt},
                   ChatMsg{"assistant", "To ship \"v2\".", 1704099701500, "transcript 0-60s"}};
  chat.transcript_cursor_ms = 60000;
  chat.transcript_seeded = true;
  return chat;
}

// The "etag" member stands for anything extra the vault keeps with a subscription. The expected
// texts do not have it, so a view that passed it on would fail the comparison.
vault::CalendarSubscription subscription_with_extra() {
  vault::CalendarSubscription subscription;
  subscription.id = "c1";
  subscription.name = "Work";
  subscription.url = "https://example.org/cal.ics";
  subscription.enabled = true;
  subscription.color_hex = "#5BA3D0";
  subscription.extra.insert_or_assign("etag", json::Value("W/1"));
  return subscription;
}

// Starts from the other subscription so that only the enabled flag, the tag and the dismissed
// events differ. Both keep the id "c1", and the list case expects two entries, so entries are not
// merged by id.
vault::CalendarSubscription subscription_with_tag() {
  vault::CalendarSubscription subscription = subscription_with_extra();
  subscription.enabled = false;
  subscription.tag_id = "t9";
  subscription.dismissed_event_uids = {"u1@x", "u2@x"};
  return subscription;
}

// An absent snapshot or analysis is the bare text null, while empty lists are []. In the raw
// strings \n is a backslash and a letter, so the Analysis case expects the real line break of its
// markdown to come out escaped. The start of -1 shows that times before 1970 keep their sign.
INSTANTIATE_TEST_SUITE_P(
    PagePayloads, PagePayloads,
    ::testing::Values(
        TextCase{"NoAiJob", serialize_ai_jobs({}), "[]"},
        TextCase{"TwoAiJobs",
                 serialize_ai_jobs({AiJobEntry{"s1", AiJobKind::Summary, 1704099600},
                                    AiJobEntry{"s2", AiJobKind::Chapters, -1}}),
                 R"([{"session_id":"s1","kind":"summary","started_at_unix_seconds":1704099600},)"
                 R"({"session_id":"s2","kind":"chapters","started_at_unix_seconds":-1}])"},
        TextCase{"EmptyChat", serialize_call_chat(CallChat{}),
                 R"({"messages":[],"transcript_cursor_ms":0,"transcript_seeded":false})"},
        TextCase{"ChatContextOnlyWhenGiven", serialize_call_chat(two_message_chat()),
                 R"({"messages":[{"role":"user","content":"What was decided?","ts":1704099700000},)"
                 R"({"role":"assistant","content":"To ship \"v2\".","ts":1704099701500,"context":"transcript 0-60s"}],)"
                 R"("transcript_cursor_ms":60000,"transcript_seeded":true})"},
        TextCase{"NoRecording", serialize_recording_snapshot_view(std::nullopt), "null"},
        TextCase{"PausedRecording", serialize_recording_snapshot_view(paused_snapshot()),
                 R"({"state":"paused","session_id":"2024-01-01_0900","session_root":"/p/sessions/2024-01-01_0900",)"
                 R"("started_at_unix_seconds":1704099600,"recorded_ms":65000,"clock_running_since_unix_ms":null,)"
                 R"("live_mode_label":"Nemotron","single_local_speaker":true})"},
        TextCase{"NoAnalysis", serialize_analysis_view(std::nullopt), "null"},
        TextCase{"Analysis",
                 serialize_analysis_view(summarize::AnalysisResult{"adhoc", "Ad Hoc", "# Risks\n- none", 1704099900}),
                 R"({"prompt_id":"adhoc","prompt_name":"Ad Hoc","markdown":"# Risks\n- none","generated_at_unix_seconds":1704099900})"},
        TextCase{"SubscriptionWithoutTag", serialize_calendar_subscription_view(subscription_with_extra()),
                 R"({"id":"c1","name":"Work","url":"https://example.org/cal.ics","enabled":true,"color_hex":"#5BA3D0",)"
                 R"("tag_id":null,"dismissed_event_uids":[]})"},
        TextCase{"SubscriptionList",
                 serialize_calendar_subscription_views({subscription_with_tag(), subscription_with_extra()}),
                 R"([{"id":"c1","name":"Work","url":"https://example.org/cal.ics","enabled":false,"color_hex":"#5BA3D0",)"
                 R"("tag_id":"t9","dismissed_event_uids":["u1@x","u2@x"]},)"
                 R"({"id":"c1","name":"Work","url":"https://example.org/cal.ics","enabled":true,"color_hex":"#5BA3D0",)"
                 R"("tag_id":null,"dismissed_event_uids":[]}])"},
        TextCase{"NoSubscription", serialize_calendar_subscription_views({}), "[]"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::commands
