#include <gtest/gtest.h>

#include <functional>

#include "provider_peer.h"
#include "tavik/json/json.h"
#include "tavik/summarize/summarizer.h"
#include "tavik/testing/captured_log.h"

namespace tavik::summarize {
namespace {

using tavik::testing::PeerReply;
using tavik::testing::PeerRequest;
using tavik::testing::ProviderPeer;

// Keys in no particular order, nested: every level comes out sorted.
constexpr std::string_view SCHEMA =
    R"({"type":"object","required":["tldr"],"properties":{"tldr":{"type":"string"},"action_items":{"type":"array","items":{"type":"object"}}}})";
constexpr std::string_view SORTED_SCHEMA =
    R"({"properties":{"action_items":{"items":{"type":"object"},"type":"array"},"tldr":{"type":"string"}},"required":["tldr"],"type":"object"})";
constexpr std::string_view SYSTEM = "You summarise meetings.";
constexpr std::string_view USER = "<transcript>\nhello\n</transcript>";

json::Value schema() { return json::parse(SCHEMA).value(); }

// The system message of the chat-completions backends, as JSON text.
std::string system_with_schema_json() {
  return json::write(json::Value(std::string(SYSTEM) +
                                 "\n\nRespond with a single JSON object and nothing else. It MUST conform to this JSON "
                                 "Schema:\n" +
                                 std::string(SORTED_SCHEMA)))
      .value();
}

ChatTransport no_wait_transport() {
  return ChatTransport{http_client::HttpClient(), [](std::chrono::seconds) {}};
}

using MakeBackend = std::function<std::unique_ptr<ChatBackend>(const std::string& origin)>;

template <class Backend>
std::unique_ptr<ChatBackend> boxed(Backend backend) {
  return std::make_unique<Backend>(std::move(backend));
}

GatewayAccount gateway_at(const std::string& origin, std::optional<std::string_view> token) {
  GatewayAccount account;
  account.chat_url = origin + std::string(tavik::testing::GATEWAY_CHAT_PATH);
  if (token) account.bearer_token = crypto::SecretBytes(token->begin(), token->end());
  return account;
}

struct RequestCase {
  std::string name;
  MakeBackend make;
  std::string target;
  std::optional<std::string> authorization;
  std::optional<std::string> api_key_header;
  std::optional<std::string> version_header;
  std::string body;
};

std::string openai_body(std::string_view limit_key, std::uint32_t limit, std::string_view model,
                        std::string_view response_format) {
  return "{\"" + std::string(limit_key) + "\":" + std::to_string(limit) + R"(,"messages":[{"content":)" +
         system_with_schema_json() + R"(,"role":"system"},{"content":)" + json::write(json::Value(USER)).value() +
         R"(,"role":"user"}],"model":")" + std::string(model) + R"(","response_format":)" + std::string(response_format) +
         "}";
}

const std::string JSON_OBJECT_FORMAT = R"({"type":"json_object"})";
const std::string NAMED_SCHEMA_FORMAT =
    R"({"json_schema":{"name":"emit_summary","schema":)" + std::string(SORTED_SCHEMA) + R"(,"strict":false},"type":"json_schema"})";

std::string anthropic_body() {
  return R"({"max_tokens":8192,"messages":[{"content":)" + json::write(json::Value(USER)).value() +
         R"(,"role":"user"}],"model":"claude-sonnet-4-6","system":"You summarise meetings.","tool_choice":{"name":"emit_summary","type":"tool"},"tools":[{"description":"Emit the structured result.","input_schema":)" +
         std::string(SORTED_SCHEMA) + R"(,"name":"emit_summary"}]})";
}

std::string gateway_body() {
  return R"({"max_tokens":8192,"messages":[{"content":)" + system_with_schema_json() + R"(,"role":"system"},{"content":)" +
         json::write(json::Value(USER)).value() + R"(,"role":"user"}],"response_format":{"type":"json_object"}})";
}

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, AreWhatTheProviderReceives) {
  const RequestCase& c = GetParam();
  ProviderPeer peer;
  const auto backend = c.make(peer.origin());
  auto value = backend->complete(SYSTEM, USER, "emit_summary", schema());
  ASSERT_TRUE(value.has_value()) << value.error().to_string();
  EXPECT_EQ(*value, json::parse(R"({"ok":true})").value());

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  const PeerRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, c.target);
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("authorization"), c.authorization);
  EXPECT_EQ(request.header("x-api-key"), c.api_key_header);
  EXPECT_EQ(request.header("anthropic-version"), c.version_header);
  EXPECT_EQ(request.body, c.body);
  EXPECT_TRUE(request.raw.ends_with("\r\n\r\n" + c.body));
  EXPECT_EQ(request.header("content-length"), std::to_string(c.body.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Backends, RequestBytes,
    ::testing::Values(
        RequestCase{"OpenAiCompatibleWithoutKey",
                    [](const std::string& origin) {
                      return boxed(new_openai_backend(std::nullopt, origin + "/v1///", "llama3.1", false, no_wait_transport()));
                    },
                    "/v1/chat/completions", std::nullopt, std::nullopt, std::nullopt,
                    openai_body("max_tokens", 8192, "llama3.1", JSON_OBJECT_FORMAT)},
        RequestCase{"OpenAiCompatibleWithKeyAndNamedSchema",
                    [](const std::string& origin) {
                      return boxed(new_openai_backend("sk-test", origin + "/v1/", "local-model", true, no_wait_transport()));
                    },
                    "/v1/chat/completions", "Bearer sk-test", std::nullopt, std::nullopt,
                    openai_body("max_tokens", 8192, "local-model", NAMED_SCHEMA_FORMAT)},
        RequestCase{"OpenAiOwnHostTakesTheNewLimitKey",
                    [](const std::string& origin) {
                      return boxed(new_openai_backend("sk-test", origin + "/api.openai.com/v1", "gpt-4o-mini", false,
                                                      no_wait_transport()));
                    },
                    "/api.openai.com/v1/chat/completions", "Bearer sk-test", std::nullopt, std::nullopt,
                    openai_body("max_completion_tokens", 8192, "gpt-4o-mini", JSON_OBJECT_FORMAT)},
        RequestCase{"MessagesApi",
                    [](const std::string& origin) {
                      return boxed(new_anthropic_backend("sk-ant", origin + "/v1/", "claude-sonnet-4-6", no_wait_transport()));
                    },
                    "/v1/messages", std::nullopt, "sk-ant", "2023-06-01", anthropic_body()},
        RequestCase{"GatewayWithToken",
                    [](const std::string& origin) {
                      return boxed(build_cloud_chat_backend(gateway_at(origin, "gw-token"), "gateway", no_wait_transport()));
                    },
                    std::string(tavik::testing::GATEWAY_CHAT_PATH), "Bearer gw-token", std::nullopt, std::nullopt,
                    gateway_body()},
        RequestCase{"GatewayWithoutToken",
                    [](const std::string& origin) {
                      return boxed(build_cloud_chat_backend(gateway_at(origin, std::nullopt), "gateway", no_wait_transport()));
                    },
                    std::string(tavik::testing::GATEWAY_CHAT_PATH), std::nullopt, std::nullopt, std::nullopt,
                    gateway_body()}),
    [](const auto& info) { return info.param.name; });

// The completion limit a backend sends, read from the request the peer got.
std::optional<std::uint64_t> sent_limit(ProviderPeer& peer, const ChatBackend& backend) {
  const std::size_t before = peer.request_count();
  auto value = backend.complete(SYSTEM, USER, "emit_summary", schema());
  EXPECT_TRUE(value.has_value()) << value.error().to_string();
  const auto requests = peer.requests();
  if (requests.size() != before + 1) return std::nullopt;
  const json::Value body = json::parse(requests.back().body).value();
  const json::Value* limit = body.find("max_tokens");
  return limit != nullptr ? std::optional(limit->as_u64()) : std::nullopt;
}

TEST(Summarizers, TakeTheReplyBudgetOfTheirContextLength) {
  ProviderPeer peer;
  struct Case {
    std::optional<std::uint32_t> context;
    std::uint64_t limit;
  };
  for (const Case& c : {Case{4096, 1536}, Case{6147, 1536}, Case{6148, 1537}, Case{8192, 2048}, Case{32768, 8192},
                        Case{200000, 8192}, Case{std::nullopt, 8192}, Case{0, 1536}}) {
    const Summarizer summarizer =
        new_openai_summarizer("ollama", peer.origin() + "/v1", std::nullopt, "llama3.1", c.context, no_wait_transport());
    EXPECT_EQ(sent_limit(peer, *summarizer.backend), c.limit) << (c.context ? *c.context : 0);
    EXPECT_EQ(summarizer.context_tokens, c.context);
  }
  EXPECT_EQ(chat_reply_budget(4096), 1536u);
  EXPECT_EQ(chat_reply_budget(8192), 2048u);
}

TEST(Summarizers, NameTheirProviderModelAndReminder) {
  for (const std::string_view provider : {"openai", "groq", "lm_studio", "ollama"}) {
    const Summarizer summarizer = new_openai_summarizer(provider, "http://h/v1", "k", "m", std::nullopt);
    EXPECT_EQ(summarizer.name(), provider);
    EXPECT_EQ(summarizer.model(), "m");
    EXPECT_EQ(summarizer.reminder, CHAT_REMINDER);
    const auto& backend = dynamic_cast<const OpenAiChatBackend&>(*summarizer.backend);
    EXPECT_EQ(backend.json_schema(), provider == "lm_studio") << provider;
  }
  EXPECT_EQ(CHAT_REMINDER,
            "Respond with a single JSON object only \u2014 every list field must be a JSON array, with no XML/HTML "
            "tags inside the values.");

  const Summarizer anthropic = new_anthropic_summarizer("sk-ant", "http://h/v1", "claude-sonnet-4-6");
  EXPECT_EQ(anthropic.name(), "anthropic");
  EXPECT_EQ(anthropic.model(), "claude-sonnet-4-6");
  EXPECT_FALSE(anthropic.context_tokens);
  EXPECT_EQ(anthropic.reminder,
            "Emit ONLY the structured object the tool expects \u2014 every list field must be a JSON array, with no "
            "XML/HTML tags inside the values.");
}

TEST(ChatBackendChooser, BuildsEitherKindAndNeedsAKeyForTheMessagesApi) {
  ProviderPeer peer;
  auto limited = new_chat_backend(true, std::nullopt, peer.origin() + "/v1", "m", false, 1536, no_wait_transport());
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(sent_limit(peer, **limited), 1536u);
  auto unlimited = new_chat_backend(true, "k", peer.origin() + "/v1", "m", false, std::nullopt, no_wait_transport());
  ASSERT_TRUE(unlimited.has_value());
  EXPECT_EQ(sent_limit(peer, **unlimited), 8192u);

  auto keyless = new_chat_backend(false, std::nullopt, peer.origin() + "/v1", "m", false, 1536);
  ASSERT_FALSE(keyless.has_value());
  EXPECT_EQ(keyless.error(), SummarizeError(SummarizeError::MissingEnv{"ANTHROPIC_API_KEY"}));
  EXPECT_EQ(keyless.error().to_string(), "missing env var ANTHROPIC_API_KEY");

  auto messages = new_chat_backend(false, "sk-ant", peer.origin() + "/v1", "claude", false, 1536, no_wait_transport());
  ASSERT_TRUE(messages.has_value());
  EXPECT_NE(dynamic_cast<const AnthropicChatBackend*>(messages->get()), nullptr);
  EXPECT_EQ(sent_limit(peer, **messages), 8192u) << "the messages API keeps its own limit";
}

struct BackendReplyCase {
  std::string name;
  PeerReply reply;
  std::string result;  // the value as JSON, or the error's display text
};

std::string result_text(const std::expected<json::Value, SummarizeError>& value) {
  return value ? json::write(*value).value() : value.error().to_string();
}

class ChatCompletionReplies : public ::testing::TestWithParam<BackendReplyCase> {};

TEST_P(ChatCompletionReplies, GiveTheContentsValueOrTheirError) {
  ProviderPeer peer;
  peer.answer("/v1/chat/completions", GetParam().reply);
  peer.answer(std::string(tavik::testing::GATEWAY_CHAT_PATH), GetParam().reply);
  const auto openai = new_openai_backend(std::nullopt, peer.origin() + "/v1", "m", false, no_wait_transport());
  EXPECT_EQ(result_text(openai.complete(SYSTEM, USER, "emit_summary", schema())), GetParam().result);
  const auto gateway = build_cloud_chat_backend(gateway_at(peer.origin(), "t"), "gateway", no_wait_transport());
  EXPECT_EQ(result_text(gateway.complete(SYSTEM, USER, "emit_summary", schema())), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatCompletionReplies,
    ::testing::Values(
        BackendReplyCase{"ObjectWithWhiteSpace", PeerReply::chat_completion(" \t{\"b\":1,\"a\":[2]}\r\n"),
                         R"({"a":[2],"b":1})"},
        BackendReplyCase{"FencedJson", PeerReply::chat_completion("```json\n{\"a\":1}\n```"),
                         "could not parse provider response: content json: expected value at line 1 column 1"},
        BackendReplyCase{"Prose", PeerReply::chat_completion("Here it is: {\"a\":1}"),
                         "could not parse provider response: content json: expected value at line 1 column 1"},
        BackendReplyCase{"TextAfterTheObject", PeerReply::chat_completion("{\"a\":1} done"),
                         "could not parse provider response: content json: trailing characters at line 1 column 9"},
        BackendReplyCase{"Array", PeerReply::chat_completion("[1,2]"), "[1,2]"},
        BackendReplyCase{"Number", PeerReply::chat_completion("42"), "42"},
        BackendReplyCase{"EmptyChoices", PeerReply::json(R"({"choices":[]})"),
                         "could not parse provider response: no choices[0].message.content"},
        BackendReplyCase{"NullContent",
                         PeerReply::json(R"({"choices":[{"message":{"role":"assistant","content":null}}]})"),
                         "could not parse provider response: no choices[0].message.content"},
        BackendReplyCase{"NoChoices", PeerReply::json(R"({"id":"x"})"),
                         "could not parse provider response: no choices[0].message.content"},
        BackendReplyCase{"ChoiceNotAnObject", PeerReply::json(R"({"choices":["x"]})"),
                         "could not parse provider response: no choices[0].message.content"},
        BackendReplyCase{"BodyNotJson", PeerReply::text(200, "<html>"),
                         "http error: error decoding response body: expected value at line 1 column 1"}),
    [](const auto& info) { return info.param.name; });

class MessagesReplies : public ::testing::TestWithParam<BackendReplyCase> {};

TEST_P(MessagesReplies, GiveTheFirstToolCallsInput) {
  ProviderPeer peer;
  peer.answer("/v1/messages", GetParam().reply);
  const auto backend = new_anthropic_backend("k", peer.origin() + "/v1", "claude", no_wait_transport());
  EXPECT_EQ(result_text(backend.complete(SYSTEM, USER, "emit_summary", schema())), GetParam().result);
}

constexpr const char* NO_TOOL_USE = "could not parse provider response: no tool_use block in response";

INSTANTIATE_TEST_SUITE_P(
    Cases, MessagesReplies,
    ::testing::Values(
        BackendReplyCase{
            "TextThenTool",
            PeerReply::json(
                R"({"content":[{"type":"text","text":"Sure"},{"type":"tool_use","name":"emit_summary","input":{"tldr":"x"}}]})"),
            R"({"tldr":"x"})"},
        BackendReplyCase{
            "TwoToolCalls",
            PeerReply::json(R"({"content":[{"type":"tool_use","input":{"n":1}},{"type":"tool_use","input":{"n":2}}]})"),
            R"({"n":1})"},
        BackendReplyCase{
            "FirstToolCallWithoutInput",
            PeerReply::json(R"({"content":[{"type":"tool_use","name":"x"},{"type":"tool_use","input":{"n":2}}]})"),
            NO_TOOL_USE},
        BackendReplyCase{"TextBlocksOnly",
                         PeerReply::json(R"({"content":[{"type":"text","text":"{\"tldr\":\"x\"}"}]})"), NO_TOOL_USE},
        BackendReplyCase{"EmptyContent", PeerReply::json(R"({"content":[]})"), NO_TOOL_USE},
        BackendReplyCase{
            "OddBlocksSkipped",
            PeerReply::json(R"({"content":[5,{"text":"no type"},{"type":7},{"type":"tool_use","input":[1]}]})"), "[1]"},
        BackendReplyCase{"ContentNotAList", PeerReply::json(R"({"content":{"type":"tool_use","input":{}}})"),
                         NO_TOOL_USE},
        BackendReplyCase{"ReplyAnArray", PeerReply::json(R"([{"type":"tool_use","input":{}}])"), NO_TOOL_USE}),
    [](const auto& info) { return info.param.name; });

TEST(GatewayBackend, NamesEveryExchangeWithItsOwnLabel) {
  ProviderPeer peer;
  peer.answer(std::string(tavik::testing::GATEWAY_CHAT_PATH), PeerReply::text(401, ""));
  const auto gateway = build_cloud_chat_backend(gateway_at(peer.origin(), "t"), "summary", no_wait_transport());
  for (const std::string_view name : {"emit_summary", "emit_chapters"}) {
    auto value = gateway.complete(SYSTEM, USER, name, schema());
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().to_string(), "summary failed: the API key was rejected (unauthorized) (HTTP 401 from " +
                                             peer.origin() + std::string(tavik::testing::GATEWAY_CHAT_PATH) + ")");
  }
}

TEST(ChatBackends, AKeyThatIsNoHeaderValueIsAnHttpErrorAndNothingIsSent) {
  ProviderPeer peer;
  const auto openai = new_openai_backend("sk-1\nX-Injected: yes", peer.origin() + "/v1", "m", false, no_wait_transport());
  auto value = openai.complete(SYSTEM, USER, "emit_summary", schema());
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().to_string(), "http error: invalid value for header Authorization");
  const auto anthropic = new_anthropic_backend("sk-ant\r\n", peer.origin() + "/v1", "m", no_wait_transport());
  auto refused = anthropic.complete(SYSTEM, USER, "emit_summary", schema());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "http error: invalid value for header x-api-key");
  EXPECT_EQ(peer.connection_count(), 0u);
}

TEST(ChatBackends, ABaseUrlTheClientCannotUseIsAnHttpErrorNotAnAbort) {
  const auto bad = new_openai_backend(std::nullopt, "not a url", "m", false, no_wait_transport());
  auto value = bad.complete(SYSTEM, USER, "emit_summary", schema());
  ASSERT_FALSE(value.has_value());
  EXPECT_TRUE(value.error().is<SummarizeError::Http>()) << value.error().to_string();

  EXPECT_EQ(value.error().to_string(), "http error: invalid URL: Bad scheme");

  const auto other_scheme = new_anthropic_backend("k", "ftp://127.0.0.1/v1", "m", no_wait_transport());
  auto refused = other_scheme.complete(SYSTEM, USER, "emit_summary", schema());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "http error: only http and https addresses are used: ftp://127.0.0.1/v1/messages");
}

TEST(ChatBackends, ARedirectToAnotherOriginEndsAsAProviderErrorAndCarriesNoKeyThere) {
  ProviderPeer first;
  ProviderPeer second;
  first.answer("/v1/chat/completions", PeerReply::redirect(302, second.origin() + "/v1/chat/completions"));
  const auto backend = new_openai_backend("sk-test", first.origin() + "/v1", "m", false, no_wait_transport());
  auto value = backend.complete(SYSTEM, USER, "emit_summary", schema());
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), SummarizeError(SummarizeError::Provider{
                               "emit_summary failed: the provider returned an error (HTTP 302 from " + first.origin() +
                                   "/v1/chat/completions) — moved",
                               302}));
  EXPECT_EQ(second.connection_count(), 0u);

  // The same origin is followed, key and all.
  first.queue("/v1/messages", PeerReply::redirect(307, "/v2/messages"));
  first.answer("/v2/messages", PeerReply::tool_use("emit_summary", R"({"moved":true})"));
  const auto messages = new_anthropic_backend("sk-ant", first.origin() + "/v1", "m", no_wait_transport());
  auto moved = messages.complete(SYSTEM, USER, "emit_summary", schema());
  ASSERT_TRUE(moved.has_value()) << moved.error().to_string();
  EXPECT_EQ(json::write(*moved).value(), R"({"moved":true})");
  const auto requests = first.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target, "/v2/messages");
  EXPECT_EQ(requests[2].header("x-api-key"), "sk-ant");
  EXPECT_EQ(requests[2].body, requests[1].body);
}

TEST(ChatBackends, AReplyPastTheBodyCapIsAnHttpError) {
  ProviderPeer peer;
  peer.answer("/v1/chat/completions", PeerReply::chat_completion(std::string(5000, 'x')));
  http_client::ClientOptions small;
  small.max_body_bytes = 1000;
  const auto backend = new_openai_backend(std::nullopt, peer.origin() + "/v1", "m", false,
                                          ChatTransport{http_client::HttpClient(small), [](std::chrono::seconds) {}});
  auto value = backend.complete(SYSTEM, USER, "emit_summary", schema());
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().to_string(), "http error: the reply body is larger than 1000 bytes");
  const ChatTransport transport = default_chat_transport();
  const http_client::ClientOptions& defaults = transport.client.options();
  EXPECT_EQ(defaults.max_body_bytes, std::size_t{32} << 20);
  EXPECT_EQ(defaults.limits.head, std::chrono::seconds(180));
  EXPECT_EQ(defaults.limits.body, std::chrono::seconds(180));
  EXPECT_EQ(defaults.redirects, http_client::Redirects::SameOrigin);
}

TEST(ChatBackends, NoKeyPromptOrReplyReachesALog) {
  ProviderPeer peer;
  constexpr std::string_view KEY = "sk-SECRET-KEY-42";
  constexpr std::string_view PROMPT = "SYSTEM-PROMPT-WORDS";
  constexpr std::string_view MESSAGE = "USER-MESSAGE-WORDS";
  constexpr std::string_view REPLY = "REPLY-WORDS";
  for (const char* path : {"/v1/chat/completions", "/v1/messages", tavik::testing::GATEWAY_CHAT_PATH.data()}) {
    peer.queue(path, PeerReply::rate_limited("0", std::string(REPLY)));
    peer.queue(path, PeerReply::json(R"({"error":")" + std::string(REPLY) + R"("})", 500));
  }
  peer.answer("/v1/chat/completions", PeerReply::chat_completion(R"({"r":")" + std::string(REPLY) + R"("})"));
  peer.answer("/v1/messages", PeerReply::tool_use("emit_summary", R"({"r":")" + std::string(REPLY) + R"("})"));
  peer.answer(std::string(tavik::testing::GATEWAY_CHAT_PATH), PeerReply::chat_completion(R"({"r":")" + std::string(REPLY) + R"("})"));

  tavik::testing::CapturedLog log(base::LogLevel::Trace);
  std::vector<std::unique_ptr<ChatBackend>> backends;
  backends.push_back(boxed(new_openai_backend(KEY, peer.origin() + "/v1", "m", false, no_wait_transport())));
  backends.push_back(boxed(new_anthropic_backend(KEY, peer.origin() + "/v1", "m", no_wait_transport())));
  backends.push_back(boxed(build_cloud_chat_backend(gateway_at(peer.origin(), KEY), "gateway", no_wait_transport())));
  for (const auto& backend : backends) {
    EXPECT_FALSE(backend->complete(PROMPT, MESSAGE, "emit_summary", schema()).has_value());  // 429, then 500
    auto value = backend->complete(PROMPT, MESSAGE, "emit_summary", schema());
    ASSERT_TRUE(value.has_value()) << value.error().to_string();
    EXPECT_EQ(json::write(*value).value(), R"({"r":"REPLY-WORDS"})");
  }
  const auto records = log.records();
  EXPECT_EQ(records.size(), 12u) << "a debug line per answer and a warning per 429";
  for (const auto& record : records) {
    for (const std::string_view secret : {KEY, PROMPT, MESSAGE, REPLY}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
  }
}

}  // namespace
}  // namespace tavik::summarize
