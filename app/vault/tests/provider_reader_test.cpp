// The reading rules of the providers member and the MCP token of the
// vault's content.

#include <gtest/gtest.h>

#include "tavik/vault/decrypted_keys.h"
#include "tavik/vault/mcp_token.h"

namespace tavik::vault {
namespace {

// Puts the given JSON, unchanged, into a minimal document as its providers member. The text is not
// checked here, so duplicates and wrong types reach the parser as written.
json::Result<DecryptedKeys> read_providers(std::string_view providers) {
  return parse_decrypted_keys(std::string(R"({"schema_version":4,"providers":)") + std::string(providers) + "}");
}

TEST(ProviderReader, EmptyObjectAndEmptyConfigs) {
  EXPECT_TRUE(read_providers("{}")->providers.configs.empty());
  const auto keys = read_providers(R"({"groq":{},"openai":{"model":"gpt"}})");
  ASSERT_TRUE(keys);
  // An empty object still makes an entry, equal to a default configuration; the provider is not
  // dropped.
  EXPECT_EQ(keys->providers.configs.at(ProviderKind::Groq), ProviderConfig{});
  EXPECT_EQ(keys->providers.configs.at(ProviderKind::Openai).model, "gpt");
  // A member that is left out stays unset, which differs from an empty text: a base_url of "" is
  // kept as a value.
  EXPECT_FALSE(keys->providers.configs.at(ProviderKind::Openai).api_key);
}

// In the array form the position gives the meaning: the key comes first, the base URL third and
// the token count fourth. The fourth may be left out, and null leaves a value unset.
TEST(ProviderReader, ArrayFormOfThreeOrFourElements) {
  const auto keys = read_providers(R"({"groq":["k","m",null],"local":[null,"tiny","http://h",4096]})");
  ASSERT_TRUE(keys) << keys.error().to_string();
  EXPECT_EQ(keys->providers.configs.at(ProviderKind::Groq).api_key->reveal(), "k");
  EXPECT_FALSE(keys->providers.configs.at(ProviderKind::Groq).context_tokens);
  EXPECT_EQ(keys->providers.configs.at(ProviderKind::Local).context_tokens, 4096u);
  EXPECT_EQ(keys->providers.configs.at(ProviderKind::Local).base_url, "http://h");
}

// A repeated provider id replaces the earlier entry, whereas a repeated member inside one
// configuration is an error. Iteration follows the order of ProviderKind and not of the text:
// local, anthropic, groq comes out as Groq, Anthropic, Local.
TEST(ProviderReader, LaterDuplicateIdWinsAndKindOrderIsKept) {
  const auto keys = read_providers(R"({"local":{"model":"a"},"anthropic":{},"groq":{},"local":{"model":"b"}})");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->providers.configs.at(ProviderKind::Local).model, "b");
  std::vector<ProviderKind> order;
  for (const auto& [kind, config] : keys->providers.configs) order.push_back(kind);
  EXPECT_EQ(order, (std::vector{ProviderKind::Groq, ProviderKind::Anthropic, ProviderKind::Local}));
}

// Ids are matched with their case, so "Groq" is as unknown as the empty id and neither enters
// configs, which leaves one entry. Their values are still read as configurations, so a null or a
// one-element array fails the whole read.
TEST(ProviderReader, UnknownIdsAreKeptApartButMustStillBeConfigurations) {
  const auto keys = read_providers(R"({"Groq":{"api_key":"x"},"":{},"openai":{"base_url":""}})");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->providers.configs.size(), 1u);
  EXPECT_EQ(keys->providers.configs.at(ProviderKind::Openai).base_url, "");
  EXPECT_FALSE(keys->providers.configs.contains(ProviderKind::Groq));
  EXPECT_FALSE(read_providers(R"({"mistral":null})"));
  EXPECT_FALSE(read_providers(R"({"mistral":[1]})"));
}

struct RejectCase {
  const char* name;
  const char* providers;
  const char* message;
};

class ProviderReaderRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ProviderReaderRejects, WithTheReaderText) {
  const auto keys = read_providers(GetParam().providers);
  ASSERT_FALSE(keys.has_value());
  // The start of the text is compared, so whatever the reader adds after the message is not
  // pinned.
  EXPECT_TRUE(keys.error().to_string().starts_with(GetParam().message)) << keys.error().to_string();
}

// 4294967296 is one more than an unsigned 32-bit number holds. An array of two lacks its third
// element, while in an array of five the reader has finished after four and reports the rest as
// trailing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderReaderRejects,
    ::testing::Values(
        RejectCase{"providers_array", "[]", "invalid type: sequence, expected a map"},
        RejectCase{"config_null", R"({"groq":null})", "invalid type: null, expected struct ProviderConfig"},
        RejectCase{"config_text", R"({"groq":"k"})", "invalid type: string"},
        RejectCase{"negative_tokens", R"({"groq":{"context_tokens":-1}})", "invalid value: integer `-1`"},
        RejectCase{"too_many_tokens", R"({"groq":{"context_tokens":4294967296}})",
                   "invalid value: integer `4294967296`"},
        RejectCase{"fractional_tokens", R"({"groq":{"context_tokens":1.5}})", "invalid type: floating point"},
        RejectCase{"tokens_as_text", R"({"groq":{"context_tokens":"5"}})", "invalid type: string"},
        RejectCase{"two_elements", R"({"groq":["k","m"]})", "invalid length 2, expected struct ProviderConfig"},
        RejectCase{"five_elements", R"({"groq":["k","m",null,1,2]})", "trailing characters"},
        RejectCase{"duplicate_member", R"({"groq":{"model":"a","model":"b"}})", "duplicate field `model`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(McpToken, IsMadeWhenMissingOrBlank) {
  // The blank text includes U+3000, a space outside ASCII, so blankness is not judged by ASCII
  // spaces alone. The null pointer stands for a token that was never set.
  for (const char* stored : std::initializer_list<const char*>{"", " \t\u3000", nullptr}) {
    DecryptedKeys keys;
    if (stored != nullptr) keys.mcp_token = SecretText(stored);
    const auto [token, made] = ensure_mcp_token(keys);
    EXPECT_TRUE(made);
    EXPECT_EQ(token.reveal().size(), 43u);
    EXPECT_EQ(keys.mcp_token->reveal(), token.reveal());
    // The first call stored its token in keys, so the second finds it and makes none.
    const auto [again, made_again] = ensure_mcp_token(keys);
    EXPECT_FALSE(made_again);
    EXPECT_EQ(again.reveal(), token.reveal());
  }
}

TEST(McpToken, StoredTokenIsGivenBackAsStored) {
  DecryptedKeys keys;
  // Spaces around and inside a token are kept; blankness decides about replacing it, and nothing
  // is trimmed.
  keys.mcp_token = SecretText("  tok en  ");
  const auto [token, made] = ensure_mcp_token(keys);
  EXPECT_FALSE(made);
  EXPECT_EQ(token.reveal(), "  tok en  ");
}

}  // namespace
}  // namespace tavik::vault
