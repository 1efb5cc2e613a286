// The non-streaming chat client against the loopback provider: the
// request each family gets, the one retry without a temperature, the
// reply shapes, and the error texts; and the reading of stream events.

#include <gtest/gtest.h>

#include "provider_peer.h"
#include "tavik/assistants/chat_client.h"
#include "tavik/json/json.h"
#include "tavik/summarize/summarizer.h"

namespace tavik::assistants {
namespace {

using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;

// Sends chat requests to a provider on loopback and checks what was sent and how the answer is
// read. A test queues replies by path, calls ask(), which passes the fixture's provider to
// chat_complete, and then looks at the recorded requests by index. Tests change m_provider before
// asking to switch the family, the address or the key. The gateway test also goes through
// resolve_summarizer, which takes its key from a stored configuration. The last test needs no peer
// and checks how the data of single stream events is classified.
class ChatClient : public ::testing::Test {
 protected:
  ChatClient() {
    m_env.transport = [] {
      auto transport = summarize::default_chat_transport();
      // Waits between attempts return at once, so no reply can slow the tests down.
      transport.sleep = [](std::chrono::seconds) {};
      return transport;
    };
    m_provider.kind = ProviderKind::LmStudio;
    m_provider.base_url = m_peer.origin() + "/v1";
    m_provider.model = "m";
  }
  AppResult<std::string> ask() { return chat_complete(m_env, m_provider, "sys", {{"user", "hi"}}, "Q&A", 4096); }

  ProviderPeer m_peer;
  AiEnv m_env;
  ChatProvider m_provider;
};

TEST_F(ChatClient, SendsTheOpenAiBodyWithoutAKeyHeaderAndReadsTheReply) {
  m_peer.queue("/v1/chat/completions", PeerReply::chat_completion("Hello"));
  EXPECT_EQ(ask().value(), "Hello");
  const auto request = m_peer.requests().at(0);
  // The fixture sets no api_key, and that must leave the header out, not send it empty.
  EXPECT_FALSE(request.header("authorization"));
  const json::Value body = json::parse(request.body).value();
  EXPECT_EQ(body.find("max_tokens")->as_u64(), 4096u);
  EXPECT_EQ(body.find("model")->as_string(), "m");
  // The system text travels as the first message in this family, and the writer puts object keys
  // in alphabetical order.
  EXPECT_EQ(json::write(*body.find("messages")).value(),
            R"([{"content":"sys","role":"system"},{"content":"hi","role":"user"}])");
}

TEST_F(ChatClient, AnUnsupportedTemperatureIsRetriedOnceWithoutIt) {
  // The retry needs both words, "temperature" and "unsupported_value", in the refusal.
  const std::string refusal = R"({"error":{"message":"temperature unsupported_value"}})";
  m_peer.queue("/v1/chat/completions", PeerReply::json(refusal, 400));
  m_peer.queue("/v1/chat/completions", PeerReply::chat_completion("ok"));
  EXPECT_EQ(ask().value(), "ok");
  ASSERT_EQ(m_peer.request_count(), 2u);
  EXPECT_EQ(json::parse(m_peer.requests()[1].body).value().find("temperature"), nullptr);

  m_peer.queue("/v1/chat/completions", PeerReply::json(refusal, 400));
  m_peer.queue("/v1/chat/completions", PeerReply::json(refusal, 400));
  // The request without a temperature is refused as well and is not repeated, which brings the
  // total to 2 + 2 = 4.
  auto twice = ask();
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().text().starts_with("Q&A failed: the request was rejected")) << twice.error().text();
  EXPECT_EQ(m_peer.request_count(), 4u);

  m_peer.queue("/v1/chat/completions", PeerReply::json(R"({"error":"temperature"})", 400));
  EXPECT_FALSE(ask());
  EXPECT_EQ(m_peer.request_count(), 5u) << "one of the two words alone is reported at once";
}

TEST_F(ChatClient, ReplyShapesAndBadBodies) {
  // An empty string is a real answer and is returned as it is. Null content, a missing message and
  // an empty choices list all become "(no answer)".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"choices":[]})", "(no answer)"},
      {R"({"choices":[{"message":{"content":null}}]})", "(no answer)"},
      {R"({"choices":[{"message":{"content":""}}]})", ""},
      {R"({"choices":[{}]})", "(no answer)"}};
  for (const auto& [reply, text] : cases) {
    m_peer.queue("/v1/chat/completions", PeerReply::json(reply));
    EXPECT_EQ(ask().value(), text) << reply;
  }
  m_peer.queue("/v1/chat/completions", PeerReply::text(200, "<html>oops</html>"));
  auto html = ask();
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().text().starts_with("chat decode: ")) << html.error().text();
  // A two megabyte error body must not reach the user whole: it is cut, and the marker says so.
  m_peer.queue("/v1/chat/completions", PeerReply::text(500, std::string(2'000'000, 'x')));
  auto huge = ask();
  ASSERT_FALSE(huge);
  EXPECT_LT(huge.error().text().size(), 2000u);
  EXPECT_NE(huge.error().text().find("… (truncated)"), std::string::npos);
}

TEST_F(ChatClient, AnthropicGetsItsHeadersAndTheFirstTextItem) {
  m_provider.kind = ProviderKind::Anthropic;
  m_provider.api_key = vault::SecretText("k");
  // Items that aren't text are passed over, and the first text item wins even when it is empty.
  m_peer.queue("/v1/messages", PeerReply::json(R"({"content":[{"type":"tool_use"},{"type":"text","text":""}]})"));
  EXPECT_EQ(ask().value(), "");
  const auto request = m_peer.requests().at(0);
  EXPECT_EQ(request.header("x-api-key"), "k");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  const json::Value body = json::parse(request.body).value();
  EXPECT_EQ(body.find("system")->as_string(), "sys");
  // The system text has its own top-level field here, so the user's message is the only one in the
  // list.
  EXPECT_EQ(body.find("messages")->as_array().size(), 1u);
  m_peer.queue("/v1/messages", PeerReply::json(R"({"content":[{"type":"tool_use"}]})"));
  EXPECT_EQ(ask().value(), "(no answer)");
}

TEST_F(ChatClient, TheGatewayGetsTheKeyStoredForItAsItsBearerToken) {
  m_env.gateway_chat_url = m_peer.origin() + std::string(tavik::testing::GATEWAY_CHAT_PATH);
  vault::ProviderConfig stored;
  stored.api_key = vault::SecretText("gk");
  // This JSON is sent as the content of a chat reply, and the summarizer parses it again. It has
  // to be a complete summary for summarize to succeed.
  const std::string summary =
      R"({"tldr":"t","action_items":[],"decisions":[],"open_questions":[],"key_topics":[]})";
  m_peer.queue(std::string(tavik::testing::GATEWAY_CHAT_PATH), PeerReply::chat_completion(summary));
  auto summarizer = resolve_summarizer(m_env, ProviderKind::TavikGateway, std::nullopt, std::nullopt, stored, std::nullopt);
  ASSERT_TRUE(summarizer);
  EXPECT_EQ(summarizer->model(), "tavik");
  summarize::MeetingInput input;
  input.session_id = "s1";
  input.transcript = "[00:00:01] **A**: hello";
  auto made = summarizer->summarize(input, 7);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->produced_by.provider, "tavik_gateway");
  EXPECT_EQ(m_peer.requests().at(0).header("authorization"), "Bearer gk");

  m_provider.kind = ProviderKind::TavikGateway;
  // The direct chat takes its address and key from this account and not from the stored
  // configuration, yet must send the same bearer token.
  m_provider.gateway = summarize::GatewayAccount{m_env.gateway_chat_url, crypto::SecretBytes{'g', 'k'}};
  m_peer.queue(std::string(tavik::testing::GATEWAY_CHAT_PATH), PeerReply::chat_completion("Hi"));
  EXPECT_EQ(ask().value(), "Hi");
  // Index 0 is the summarizer's request, so the chat's is at 1.
  const auto request = m_peer.requests().at(1);
  EXPECT_EQ(request.header("authorization"), "Bearer gk");
  const json::Value body = json::parse(request.body).value();
  EXPECT_EQ(body.find("model"), nullptr);
  EXPECT_EQ(body.find("max_tokens")->as_u64(), 4096u);
}

TEST(StreamChunks, ReadEachEventsData) {
  using K = StreamChunk::Kind;
  // Blanks around the end marker are ignored. An error that is a plain string gets the general
  // text, while an error object keeps its own message, even an empty one. Data that is not
  // complete JSON is skipped and doesn't fail the stream.
  const std::vector<std::pair<std::string, StreamChunk>> cases = {
      {"  [DONE]  ", {K::Done, ""}},
      {"", {K::Skip, ""}},
      {"{}", {K::Skip, ""}},
      {R"({"error":"boom"})", {K::Error, "stream error"}},
      {R"({"error":{"message":""}})", {K::Error, ""}},
      {R"({"choices":[{"delta":{"content":""}}]})", {K::Skip, ""}},
      {R"({"choices":[{"delta":{"content":"Hi"}}]})", {K::Token, "Hi"}},
      {R"({"choices":[{"delta":{"content":"Hi)", {K::Skip, ""}}};
  for (const auto& [data, chunk] : cases) EXPECT_EQ(parse_stream_chunk(data), chunk) << data;
}

}  // namespace
}  // namespace tavik::assistants
