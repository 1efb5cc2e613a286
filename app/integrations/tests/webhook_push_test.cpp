#include <gtest/gtest.h>

#include "provider_peer.h"
#include "tavik/commands/history_files.h"
#include "tavik/integrations/webhooks/integration_store.h"
#include "tavik/integrations/webhooks/webhook_push.h"
#include "workflow_fixture.h"

namespace tavik::integrations::test {
namespace {

using ::tavik::testing::PeerReply;
using ::tavik::testing::PeerTransport;
using ::tavik::testing::ProviderPeer;

class WebhookPush : public WorkflowFixture {
 protected:
  std::expected<void, foundation::AppError> push(std::string_view integration_id, bool history = true) {
    return push_session_to_integration(*m_state, m_vault, "s-1", integration_id, history, m_webhook);
  }
  std::string error_text(const std::expected<void, foundation::AppError>& result) {
    return result ? std::string("ok") : foundation::display_app_error(result.error());
  }
  std::vector<commands::HistoryEntry> history() {
    return commands::read_integration_history(profile() / commands::INTEGRATION_HISTORY_FOLDER, 10, 0);
  }
};

TEST_F(WebhookPush, TheBodyCarriesTheMeetingWithSortedKeysAndTheSelectedTexts) {
  ProviderPeer receiver;
  receiver.answer("/hook", PeerReply::json("{}"));
  auto m = manifest("s-1");
  m.tag_ids = {"t1"};
  m.attendees = {{"Dana", recording::AttendeeRole::Self}};
  m.chunks.resize(4);
  m.chunks[0].index = 1;
  m.chunks[0].duration_seconds = 300;
  m.chunks[1].index = 1;
  m.chunks[1].duration_seconds = 300;
  m.chunks[2].index = 2;
  m.chunks[2].duration_seconds = 11;
  write_session(m);
  write_text(session_folder("s-1") / "summary.md", "# Summary\n");
  write_text(session_folder("s-1") / "transcript.md", "\n  \n");
  add_integration("i-1", receiver.origin() + "/hook", vault::BearerAuth{vault::SecretText("tok")}, true,
                  {.summary = true, .notes = true, .transcript = true});

  ASSERT_EQ(error_text(push("i-1")), "ok");

  ASSERT_EQ(receiver.request_count(), 1u);
  const auto request = receiver.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("authorization"), "Bearer tok");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.body,
            R"({"meeting":{"attendees":[{"display_name":"Dana","role":"self"}],"duration_seconds":311,"id":"m-1",)"
            R"("session_id":"s-1","started_at_unix_seconds":1700000000,"tag_ids":["t1"],"title":"Team meeting"},)"
            R"("notes":null,"source":"tavik","summary":"# Summary\n","transcript":null})");
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, "ok");
  EXPECT_EQ(entries[0].payloads_sent, std::vector<std::string>{"summary"});
  EXPECT_EQ(entries[0].meeting_title, "Team meeting");
  // The manifest notes the integration once, however often it is pushed.
  ASSERT_EQ(error_text(push("i-1")), "ok");
  const auto stored = json::read<recording::SessionManifest>(read_file(session_folder("s-1") / "manifest.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sent_integration_ids, std::vector<std::string>{"i-1"});
}

struct ReceiverCase {
  const char* name;
  std::vector<PeerReply> replies;
  std::size_t requests;
  const char* result;  // "ok", or the start of the error text
};

TEST_F(WebhookPush, TheReceiverTableOfRepliesAndRetries) {
  const std::string long_body(1000, 'x');
  const ReceiverCase cases[] = {
      {"503 then 200", {PeerReply::text(503, "busy"), PeerReply::json("{}")}, 2, "ok"},
      {"503 twice", {PeerReply::text(503, "busy"), PeerReply::text(503, "still busy")}, 2,
       "provider: webhook returned 503 Service Unavailable: still busy"},
      {"429 then 200", {PeerReply::rate_limited(), PeerReply::json("{}")}, 2, "ok"},
      {"404 at once", {PeerReply::text(404, "no hook"), PeerReply::json("{}")}, 1,
       "provider: webhook returned 404 Not Found: no hook"},
      {"a long reply is quoted to 300 characters", {PeerReply::text(400, long_body)}, 1, nullptr},
  };
  write_session(manifest("s-1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderPeer receiver;
    for (const auto& reply : c.replies) receiver.queue("/hook", reply);
    const std::string id = std::string("i-") + c.name;
    add_integration(id, receiver.origin() + "/hook");
    const std::string text = error_text(push(id));
    if (c.result != nullptr) {
      EXPECT_EQ(text, c.result);
    } else {
      EXPECT_EQ(text, "provider: webhook returned 400 Bad Request: " + long_body.substr(0, 300));
    }
    EXPECT_EQ(receiver.request_count(), c.requests);
  }
  // Each push by hand left its entry, a failure with its whole error text.
  const auto entries = history();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[1].status, "error: provider: webhook returned 404 Not Found: no hook");
}

TEST_F(WebhookPush, ASlowReceiverFailsWithTheAddressWithoutItsPathAndIsNotRetried) {
  write_session(manifest("s-1"));
  ProviderPeer receiver;
  PeerReply slow = PeerReply::json("{}");
  slow.delay = std::chrono::milliseconds(1500);
  receiver.queue("/secret-path/hook", slow);
  add_integration("i-1", receiver.origin() + "/secret-path/hook");
  m_webhook.timeout = std::chrono::milliseconds(200);
  const std::string text = error_text(push("i-1"));
  EXPECT_TRUE(text.starts_with("provider: POST " + receiver.origin() + ": ")) << text;
  EXPECT_EQ(text.find("secret-path"), std::string::npos) << text;
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].status.find("secret-path"), std::string::npos);
}

TEST_F(WebhookPush, ARedirectToAnotherPortFailsNamingItsStatusAndTheTokenStaysHome) {
  write_session(manifest("s-1"));
  ProviderPeer elsewhere;
  ProviderPeer receiver;
  receiver.queue("/hook", PeerReply::redirect(307, elsewhere.origin() + "/hook"));
  add_integration("i-1", receiver.origin() + "/hook", vault::BearerAuth{vault::SecretText("tok")});
  const std::string text = error_text(push("i-1"));
  EXPECT_TRUE(text.starts_with("provider: webhook returned 307 Temporary Redirect")) << text;
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(WebhookPush, ARedirectWithinTheOriginIsFollowedWithItsHeader) {
  write_session(manifest("s-1"));
  ProviderPeer receiver;
  receiver.queue("/hook", PeerReply::redirect(307, receiver.origin() + "/moved"));
  receiver.answer("/moved", PeerReply::json("{}"));
  add_integration("i-1", receiver.origin() + "/hook", vault::HeaderAuth{"X-Key", vault::SecretText("v")});
  ASSERT_EQ(error_text(push("i-1")), "ok");
  ASSERT_EQ(receiver.request_count(), 2u);
  EXPECT_EQ(receiver.requests().at(1).header("x-key"), "v");
}

TEST_F(WebhookPush, OverTlsTheReceiverIsReachedWithTheTestAuthority) {
  write_session(manifest("s-1"));
  ProviderPeer receiver(PeerTransport::Tls);
  receiver.answer("/hook", PeerReply::json("{}"));
  add_integration("i-1", receiver.origin() + "/hook");
  const std::string untrusted = error_text(push("i-1"));
  EXPECT_TRUE(untrusted.starts_with("provider: POST https://127.0.0.1:")) << untrusted;
  m_webhook.ca_file = receiver.ca_file();
  EXPECT_EQ(error_text(push("i-1")), "ok");
  EXPECT_EQ(receiver.request_count(), 1u);
}

TEST_F(WebhookPush, ADisabledIntegrationIsSentToLikeAnyOther) {
  write_session(manifest("s-1"));
  ProviderPeer receiver;
  receiver.answer("/hook", PeerReply::json("{}"));
  add_integration("i-1", receiver.origin() + "/hook", vault::NoAuth{}, false);
  EXPECT_EQ(error_text(push("i-1")), "ok");
  EXPECT_EQ(receiver.request_count(), 1u);
  EXPECT_EQ(history().size(), 1u);
}

TEST_F(WebhookPush, FailuresBeforeThePostSendNothingAndLeaveNoHistory) {
  ProviderPeer receiver;
  add_integration("i-1", receiver.origin() + "/hook");
  EXPECT_EQ(error_text(push("nope")), "config: no such destination: nope");
  EXPECT_EQ(error_text(push("i-1")), "session not found: s-1");
  std::filesystem::create_directories(session_folder("s-1"));
  write_text(session_folder("s-1") / "manifest.json", R"({"session_id":"s-1"})");
  EXPECT_TRUE(error_text(push("i-1")).starts_with("config: missing field `created_at_unix_seconds`"));
  EXPECT_EQ(receiver.request_count(), 0u);
  EXPECT_TRUE(history().empty());
}

struct UrlCase {
  const char* url;
  bool allowed;
};

TEST(WebhookUrlRule, OnlyHttpsOrPlainHttpToTheLoopbackNames) {
  const UrlCase cases[] = {
      {"https://", true},          {"https://hooks.example/x", true}, {"http://localhost", true},
      {"http://localhost:8080/x", true}, {"http://127.0.0.1/x", true}, {"http://127.0.0.1?x", true},
      {"http://localhost.evil", false},  {"http://localhostx", false}, {"http://127.0.0.10", false},
      {"http://127.0.0.1.evil", false},  {"HTTP://x", false},          {"HTTPS://x", false},
      {"file:///x", false},              {"ftp://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(webhook_url_allowed(c.url), c.allowed) << c.url;
}

class IntegrationCommands : public WorkflowFixture {
 protected:
  IntegrationResult<commands::IntegrationView> upsert(std::string_view req) {
    auto request = read_upsert_integration(json::parse(req).value());
    EXPECT_TRUE(request) << (request ? "" : request.error());
    return upsert_integration(profile(), m_vault, *request);
  }
  static std::string text_of(const IntegrationResult<commands::IntegrationView>& result) {
    return result ? std::string("ok") : foundation::display_app_error(result.error());
  }
};

TEST_F(IntegrationCommands, BadInputIsRefusedWithItsTextAndNothingIsStored) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":" ","enabled":true,"webhook_url":"","auth":{"type":"none"},"payloads":{}})",
       "config: destination name is empty"},
      {R"({"name":"a","enabled":true,"webhook_url":" ","auth":{"type":"none"},"payloads":{}})",
       "config: webhook URL is empty"},
      {R"({"name":"a","enabled":true,"webhook_url":"http://localhost.evil","auth":{"type":"none"},"payloads":{}})",
       "config: webhook URL must be https:// (http:// is only allowed for localhost / 127.0.0.1)"},
      {R"({"name":"a","enabled":true,"webhook_url":"file:///x","auth":{"type":"none"},"payloads":{}})",
       "config: webhook URL must be https:// (http:// is only allowed for localhost / 127.0.0.1)"},
      {R"({"name":"a","enabled":true,"webhook_url":"https://x","auth":{"type":"bearer","token":"  "},"payloads":{}})",
       "config: bearer token is empty"},
      {R"({"name":"a","enabled":true,"webhook_url":"https://x","auth":{"type":"header","name":"X Key","value":"v"},"payloads":{}})",
       "config: auth header name must be an HTTP token"},
      {R"({"name":"a","enabled":true,"webhook_url":"https://x","auth":{"type":"header","name":"X-Key","value":"a\r\nB: c"},"payloads":{}})",
       "config: auth header value must not hold a line break or NUL"},
      {R"({"id":"","name":"a","enabled":true,"webhook_url":"https://x","auth":{"type":"none"},"payloads":{}})",
       "config: no such destination: "},
  };
  for (const auto& [req, text] : cases) EXPECT_EQ(text_of(upsert(req)), text) << req;
  EXPECT_TRUE(list_integrations(m_vault).value().empty());
}

TEST_F(IntegrationCommands, KeepLeavesTheStoredSecretAndTheViewNeverShowsIt) {
  const auto added = upsert(
      R"({"name":" Hook ","enabled":true,"webhook_url":" https://x/y ","auth":{"type":"bearer","token":" s3cret "},"payloads":{"summary":true}})");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->name, "Hook");
  EXPECT_EQ(added->webhook_url, "https://x/y");
  const auto edited = upsert(R"({"id":")" + added->id +
                             R"(","name":"Hook 2","enabled":false,"webhook_url":"https://x/y","auth":{"type":"keep"},"payloads":{}})");
  ASSERT_TRUE(edited);
  const auto stored = find_integration(m_vault, added->id).value();
  EXPECT_EQ(std::get<vault::BearerAuth>(std::get<vault::Webhook>(stored.kind).auth).token.reveal(), " s3cret ");
  const std::string listed = commands::serialize_integration_views(list_integrations(m_vault).value()).value();
  EXPECT_EQ(listed.find("s3cret"), std::string::npos);
  EXPECT_NE(listed.find(R"("auth_kind":"bearer")"), std::string::npos);
  EXPECT_TRUE(delete_integration(profile(), m_vault, added->id));
  EXPECT_EQ(foundation::display_app_error(delete_integration(profile(), m_vault, added->id).error()),
            "config: no such destination: " + added->id);
}

}  // namespace
}  // namespace tavik::integrations::test
