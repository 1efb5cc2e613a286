/*
 * Checks the provider client's defaults table and URL rules directly, and its listing and probing
 * calls against a ProviderPeer on which the tests set replies by path. A call gets the peer's
 * origin as its base URL, and the requests the peer recorded then show the path, headers and body
 * that were sent. Where a call must fail or succeed without using the network, the peer's
 * connection or request count has to stay at zero. Errors are compared by their text.
 */
#include "tavik/providers_http/provider_client.h"

#include <gtest/gtest.h>

#include "provider_peer.h"

namespace tavik::providers_http {
namespace {

using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;

std::string error_text(const ProviderError& error) { return error.to_string(); }

TEST(ProviderDefaults, AreTheTableOfTheSevenIds) {
  EXPECT_EQ(provider_defaults("groq"),
            (ProviderDefaults{"llama-3.3-70b-versatile", "https://api.groq.com/openai/v1", "GROQ_API_KEY"}));
  EXPECT_EQ(provider_defaults("openai"), (ProviderDefaults{"gpt-4o-mini", "https://api.openai.com/v1", "OPENAI_API_KEY"}));
  EXPECT_EQ(provider_defaults("anthropic"),
            (ProviderDefaults{"claude-sonnet-4-6", "https://api.anthropic.com/v1", "ANTHROPIC_API_KEY"}));
  EXPECT_EQ(provider_defaults("lm_studio"), (ProviderDefaults{"local-model", "http://localhost:1234/v1", "OPENAI_API_KEY"}));
  EXPECT_EQ(provider_defaults("ollama"), (ProviderDefaults{"llama3.1", "http://localhost:11434/v1", ""}));
  // The local provider has a default model but neither a URL nor a key variable; the empty URL is
  // why listing its models without a base fails in the failure table below.
  EXPECT_EQ(provider_defaults("local"), (ProviderDefaults{"gemma-4-e4b-it-q4", "", ""}));
  // An id outside the table gives no defaults at all, and the lookup is case-sensitive: "OpenAI"
  // does not find "openai".
  EXPECT_FALSE(provider_defaults("tavik_gateway"));
  EXPECT_FALSE(provider_defaults("foo"));
  EXPECT_FALSE(provider_defaults("OpenAI"));
  EXPECT_EQ(provider_default_base_url("ollama"), "http://localhost:11434/v1");
  // This lookup answers with an empty string both for an entry without a URL and for an id that is
  // not in the table, so the two cannot be told apart by it.
  EXPECT_EQ(provider_default_base_url("local"), "");
  EXPECT_EQ(provider_default_base_url("tavik_gateway"), "");
}

struct UrlCase {
  std::string id;
  std::string base;
  std::string normalised;
};

class NormalisedUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(NormalisedUrls, LoseTrailingSlashesAndGainV1OnlyForLocalServers) {
  EXPECT_EQ(normalize_provider_url(GetParam().id, GetParam().base), GetParam().normalised);
}

INSTANTIATE_TEST_SUITE_P(Cases, NormalisedUrls,
                         ::testing::Values(UrlCase{"ollama", "http://h:11434", "http://h:11434/v1"},
                                           UrlCase{"ollama", "http://h:11434/v1/", "http://h:11434/v1"},
                                           UrlCase{"ollama", "http://h/v1/x/", "http://h/v1/x"},
                                           UrlCase{"lm_studio", "http://h/api/v1", "http://h/api/v1"},
                                           UrlCase{"lm_studio", "http://h///", "http://h/v1"},
                                           UrlCase{"lm_studio", "", "/v1"},
                                           UrlCase{"openai", "https://proxy.example///", "https://proxy.example"},
                                           UrlCase{"openai", "https://h/v1//", "https://h/v1"},
                                           UrlCase{"groq", "https://h/openai/v1", "https://h/openai/v1"}));

// The header names are the full expected list in order, so an additional header fails the case as
// surely as a missing one. An empty authorization means that the header must be absent, not blank.
struct ListRequestCase {
  std::string name;
  std::string id;
  std::optional<std::string> key;
  std::vector<std::string> header_names;
  std::optional<std::string> authorization;
};

class ModelListRequests : public ::testing::TestWithParam<ListRequestCase> {};

TEST_P(ModelListRequests, CarryTheKeyTheWayTheProviderTakesIt) {
  ProviderPeer peer;
  const ListRequestCase& c = GetParam();
  std::optional<std::string_view> key;
  // The view borrows from the test parameter, which outlives the call. A null key and an empty key
  // are passed on as they are, so the client itself has to treat the empty one as no key.
  if (c.key) key = *c.key;
  // The base ends in extra slashes on purpose: the target checked below must still be
  // "/v1/models", without doubled slashes.
  auto models = list_models(c.id, key, peer.origin() + "/v1//");
  ASSERT_TRUE(models.has_value()) << error_text(models.error());
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/models");
  EXPECT_EQ(requests[0].header_names(), c.header_names);
  EXPECT_EQ(requests[0].header("authorization"), c.authorization);
  if (c.id == "anthropic") {
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    // Anthropic takes its key in x-api-key and not as a bearer token, so its cases expect no
    // authorization header. With an empty key the expected value is no header at all.
    EXPECT_EQ(requests[0].header("x-api-key"), c.key && !c.key->empty() ? c.key : std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelListRequests,
    ::testing::Values(
        ListRequestCase{"OpenaiWithKey", "openai", "sk-1", {"host", "accept", "authorization"}, "Bearer sk-1"},
        ListRequestCase{"GroqWithoutKey", "groq", std::nullopt, {"host", "accept"}, std::nullopt},
        ListRequestCase{"EmptyKeyIsNoKey", "ollama", "", {"host", "accept"}, std::nullopt},
        ListRequestCase{"AnthropicWithoutKey", "anthropic", "", {"host", "accept", "anthropic-version"}, std::nullopt},
        ListRequestCase{"AnthropicWithKey",
                        "anthropic",
                        "sk-ant",
                        {"host", "accept", "anthropic-version", "x-api-key"},
                        std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ModelList, IdsComeSortedByBytesAndEachOnce) {
  ProviderPeer peer;
  peer.answer("/v1/models", PeerReply::model_list({"b", "a", "b", "B"}));
  auto models = list_models("openai", std::nullopt, peer.origin() + "/v1");
  ASSERT_TRUE(models.has_value());
  // Byte order puts capitals before small letters: "B" is 0x42 and "a" is 0x61, so b, a, b, B
  // becomes B, a, b once the repeat is dropped.
  EXPECT_EQ(*models, (std::vector<std::string>{"B", "a", "b"}));

  // A body without a data member is an empty list and not an error, so the call succeeds with no
  // ids.
  peer.answer("/v1/models", PeerReply::json(R"({"object":"list"})"));
  auto none = list_models("openai", std::nullopt, peer.origin() + "/v1");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

struct ListFailureCase {
  std::string name;
  std::string id;
  // When false, no base URL is passed and the reply goes unused. Such a case needs an id without a
  // default URL, since the failure it expects is the missing base.
  bool with_base;
  PeerReply reply;
  std::string text;
};

class ModelListFailures : public ::testing::TestWithParam<ListFailureCase> {};

TEST_P(ModelListFailures, CarryTheirTexts) {
  ProviderPeer peer;
  peer.answer("/v1/models", GetParam().reply);
  std::optional<std::string> base;
  if (GetParam().with_base) base = peer.origin() + "/v1";
  // The base is passed as a view into the string above, which therefore has to stay alive until
  // the call returns.
  auto models = list_models(GetParam().id, std::nullopt, base ? std::optional<std::string_view>(*base) : std::nullopt);
  ASSERT_FALSE(models.has_value());
  EXPECT_EQ(error_text(models.error()), GetParam().text);
  if (!GetParam().with_base) {
    // The missing base is reported before any connection is opened.
    EXPECT_EQ(peer.connection_count(), 0u);
  }
}

// The status error carries the response body unchanged, so an empty body leaves the text ending in
// a colon and a space. A body that cannot be read keeps the list reader's message and position
// behind the "http error: error decoding response body: " prefix. In EntryWithoutId, column 21 is
// the brace that closes the entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelListFailures,
    ::testing::Values(
        ListFailureCase{"LocalHasNoBase", "local", false, PeerReply::model_list({}),
                        "no default base URL for provider local; supply one"},
        ListFailureCase{"GatewayHasNoBase", "tavik_gateway", false, PeerReply::model_list({}),
                        "no default base URL for provider tavik_gateway; supply one"},
        ListFailureCase{"UnknownIdNamed", "foo", false, PeerReply::model_list({}),
                        "no default base URL for provider foo; supply one"},
        ListFailureCase{"ServerErrorWithoutBody", "openai", true, PeerReply::text(500, ""),
                        "provider returned non-success status 500: "},
        ListFailureCase{"Unauthorised", "openai", true, PeerReply::json(R"({"error":"bad key"})", 401),
                        R"(provider returned non-success status 401: {"error":"bad key"})"},
        ListFailureCase{"BareArray", "openai", true, PeerReply::json(R"([{"id":"a"}])"),
                        "http error: error decoding response body: invalid type: map, expected a sequence at line 1 "
                        "column 1"},
        ListFailureCase{"EntryWithoutId", "openai", true, PeerReply::json(R"({"data":[{"name":"a"}]})"),
                        "http error: error decoding response body: missing field `id` at line 1 column 21"},
        ListFailureCase{"NotJson", "openai", true, PeerReply::text(200, "<html>"),
                        "http error: error decoding response body: expected value at line 1 column 1"}),
    [](const auto& info) { return info.param.name; });

TEST(ModelList, AKeyWithALineFeedSendsNothing) {
  ProviderPeer peer;
  // The line feed would end the header line and turn the rest of the key into a header of its own.
  // The key is rejected before connecting, and the error names the header without repeating the
  // key.
  auto models = list_models("openai", "sk-1\nX-Evil: 1", peer.origin() + "/v1");
  ASSERT_FALSE(models.has_value());
  EXPECT_EQ(error_text(models.error()), "http error: invalid value for header Authorization");
  EXPECT_EQ(peer.connection_count(), 0u);
}

TEST(ChatEndpointProbe, AsksOnlyLocalServersAndTakesAnyAnswerButNotFound) {
  ProviderPeer peer;
  // For hosted providers the probe reports success without asking, so success here says nothing
  // about whether the endpoint exists.
  EXPECT_TRUE(probe_chat_endpoint("groq", peer.origin(), std::nullopt).has_value());
  EXPECT_TRUE(probe_chat_endpoint("openai", peer.origin(), "k").has_value());
  EXPECT_EQ(peer.request_count(), 0u);

  // A 401 still proves that something answers at the chat path, so the probe accepts it. It looks
  // for the endpoint, not for a working key.
  peer.queue("/v1/chat/completions", PeerReply::json(R"({"error":"no key"})", 401));
  ASSERT_TRUE(probe_chat_endpoint("lm_studio", peer.origin(), "sk-local").has_value());
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  // The request names no model, and max_tokens of 1 keeps a server that does answer from
  // generating a long reply.
  EXPECT_EQ(requests[0].body, R"({"messages":[{"role":"user","content":"ping"}],"max_tokens":1})");
  EXPECT_EQ(requests[0].body.size(), 62u);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-local");

  for (const unsigned status : {400u, 422u, 500u}) {
    peer.queue("/v1/chat/completions", PeerReply::text(status, "x"));
    EXPECT_TRUE(probe_chat_endpoint("ollama", peer.origin(), std::nullopt).has_value()) << status;
  }
  // 404 and 405 are the statuses taken to mean that there is no chat endpoint, unlike 400, 422 and
  // 500 above. The base already ends in "/v1/" here and still has to lead to the same path.
  for (const unsigned status : {404u, 405u}) {
    peer.queue("/v1/chat/completions", PeerReply::text(status, "x"));
    auto probed = probe_chat_endpoint("lm_studio", peer.origin() + "/v1/", std::nullopt);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(error_text(probed.error()),
              "this URL has no /chat/completions endpoint (HTTP " + std::to_string(status) +
                  "). For LM Studio, use the OpenAI-compatible server base — e.g. http://localhost:1234/v1 — not the "
                  "/api/v1 REST API.");
  }
}

TEST(ListProviderModels, ALocalServerWithoutAChatEndpointFailsTheWholeList) {
  ProviderPeer peer;
  peer.answer("/api/v1/models", PeerReply::model_list({"m"}));
  // The list itself would succeed; only the chat path is missing. The two recorded requests fix
  // the order: models first, then the probe, whose failure discards the ids already read.
  peer.answer("/api/v1/chat/completions", PeerReply::text(404, "no"));
  auto models = list_provider_models_body("lm_studio", std::nullopt, peer.origin() + "/api/v1");
  ASSERT_FALSE(models.has_value());
  EXPECT_TRUE(error_text(models.error()).starts_with("this URL has no /chat/completions endpoint (HTTP 404)"));
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/models");
  EXPECT_EQ(requests[1].target, "/api/v1/chat/completions");

  // With the chat path now answering, the same base yields the list. The empty key is accepted
  // just like the absent one above.
  peer.answer("/api/v1/chat/completions", PeerReply::chat_completion("pong"));
  auto listed = list_provider_models_body("lm_studio", "", peer.origin() + "/api/v1");
  ASSERT_TRUE(listed.has_value()) << error_text(listed.error());
  EXPECT_EQ(*listed, std::vector<std::string>{"m"});
}

TEST(ListProviderModels, AHostedProviderIsListedWithoutAProbe) {
  ProviderPeer peer;
  peer.answer("/openai/v1/models", PeerReply::model_list({"llama"}));
  auto models = list_provider_models_body("groq", "gsk", peer.origin() + "/openai/v1");
  ASSERT_TRUE(models.has_value());
  EXPECT_EQ(*models, std::vector<std::string>{"llama"});
  // The single request is the listing itself. The peer was given no reply for a chat path, as a
  // hosted provider is not probed.
  EXPECT_EQ(peer.request_count(), 1u);
}

TEST(LmStudioContext, IsReadFromItsOwnApiWhateverTheProvider) {
  ProviderPeer peer;
  // The entries cover the awkward lengths: zero and absent both come out as no length, and for the
  // repeated "c" the first entry wins, giving 8192 and not 4096.
  peer.answer("/api/v0/models", PeerReply::lm_studio_models({{"a", 0}, {"b", std::nullopt}, {"c", 8192}, {"c", 4096}}));
  struct Case {
    std::string base;
    std::string model;
    std::optional<std::uint32_t> length;
  };
  // Each base must lead to the same API at the server's root, so a trailing "/v1" and its slashes
  // are taken off before the path is added. Model ids match exactly: "C" does not find "c".
  for (const Case& c : {Case{peer.origin() + "/v1", "c", 8192}, Case{peer.origin(), "c", 8192},
                        Case{peer.origin() + "/v1///", "c", 8192}, Case{peer.origin(), "a", std::nullopt},
                        Case{peer.origin(), "b", std::nullopt}, Case{peer.origin(), "C", std::nullopt},
                        Case{peer.origin(), "missing", std::nullopt}}) {
    auto length = probe_context_length_body("openai", c.base, c.model);
    // The outer result tells whether the probe worked, and the optional inside it whether a length
    // is known. A model that is not listed is therefore a success without a length.
    ASSERT_TRUE(length.has_value()) << c.base;
    EXPECT_EQ(*length, c.length) << c.base << " " << c.model;
  }
  for (const auto& request : peer.requests()) {
    EXPECT_EQ(request.target, "/api/v0/models");
    EXPECT_FALSE(request.header("authorization"));
  }

  peer.answer("/api/v0/models", PeerReply::json(R"({"data":[{"id":"c","loaded_context_length":4096.5}]})"));
  auto unreadable = probe_lm_studio_context(peer.origin(), "c");
  ASSERT_TRUE(unreadable.has_value());
  // A body that cannot be read counts as an unknown length, whereas the 503 below is an error.
  // Callers have to handle both outcomes.
  EXPECT_FALSE(*unreadable);

  peer.answer("/api/v0/models", PeerReply::text(503, "busy"));
  auto failed = probe_lm_studio_context(peer.origin(), "c");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(error_text(failed.error()), "provider returned non-success status 503: busy");
}

}  // namespace
}  // namespace tavik::providers_http
