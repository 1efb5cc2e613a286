// Which provider a feature uses and how it is reached: the base URL, key
// and model rules, the output and context limits of the local servers, the
// provider state the page shows, and the refusals (locked vault, built-in
// model, a key no header can carry, a base URL that is not http).

#include <gtest/gtest.h>

#include <cstdlib>

#include "tavik/assistants/provider_resolution.h"
#include "tavik/assistants/provider_status.h"
#include "tavik/summarize/openai_backend.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::assistants {
namespace {

using foundation::ProviderKind;

// An argument that is nullopt leaves its field unset, while an empty string is stored as such. The
// tests rely on the difference: an empty key or base URL counts as absent, but an empty model does
// not.
vault::ProviderConfig config(std::optional<std::string> key, std::optional<std::string> model,
                             std::optional<std::string> base_url, std::optional<std::uint32_t> context = std::nullopt) {
  vault::ProviderConfig out;
  if (key) out.api_key = vault::SecretText(*key);
  out.model = std::move(model);
  out.base_url = std::move(base_url);
  out.context_tokens = context;
  return out;
}

struct EndpointCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in its suite.
  std::string name;
  ProviderKind kind;
  // nullopt means the vault has no entry for the provider at all, which differs from an entry with
  // unset fields.
  std::optional<vault::ProviderConfig> stored;
  std::optional<std::string> model_override;
  std::string base_url;  // expected
  std::string model;     // expected
};

class Endpoints : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(Endpoints, FollowTheOverrideStoredDefaultOrder) {
  const auto& c = GetParam();
  // The third argument, a base URL override, is left out here, so the address comes from the
  // stored entry or else from the provider's default.
  auto endpoint = provider_base_url(c.kind, c.model_override, std::nullopt, c.stored);
  ASSERT_TRUE(endpoint) << foundation::display_app_error(endpoint.error());
  EXPECT_EQ(endpoint->base_url, c.base_url);
  EXPECT_EQ(endpoint->model, c.model);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Endpoints,
    ::testing::Values(
        EndpointCase{"OllamaSlashGetsV1", ProviderKind::Ollama, config(std::nullopt, std::nullopt, "http://localhost:11434/"),
                     std::nullopt, "http://localhost:11434/v1", "llama3.1"},
        EndpointCase{"LmStudioInnerV1KeepsPath", ProviderKind::LmStudio,
                     config(std::nullopt, "m", "http://box:1234/v1/extra//"), std::nullopt, "http://box:1234/v1/extra", "m"},
        EndpointCase{"OpenAiNeverGetsASuffix", ProviderKind::Openai, config("k", std::nullopt, "https://proxy.test/api/"),
                     std::nullopt, "https://proxy.test/api", "gpt-4o-mini"},
        EndpointCase{"EmptyBaseUrlCountsAsAbsent", ProviderKind::Ollama, config(std::nullopt, std::nullopt, ""),
                     std::nullopt, "http://localhost:11434/v1", "llama3.1"},
        EndpointCase{"EmptyModelIsUsed", ProviderKind::Ollama, config(std::nullopt, "", std::nullopt), std::nullopt,
                     "http://localhost:11434/v1", ""},
        EndpointCase{"OverrideBeatsStoredModel", ProviderKind::Ollama, config(std::nullopt, "stored", std::nullopt),
                     "asked", "http://localhost:11434/v1", "asked"},
        EndpointCase{"NoConfigurationGivesDefaults", ProviderKind::LmStudio, std::nullopt, std::nullopt,
                     "http://localhost:1234/v1", "local-model"}),
    [](const auto& info) { return info.param.name; });

TEST(ProviderEndpoint, RefusesTheGatewayAndSchemesOtherThanHttp) {
  auto gateway = provider_base_url(ProviderKind::TavikGateway, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(gateway);
  EXPECT_EQ(gateway.error().text(), "tavik_gateway isn't a summary provider. Try: anthropic, openai, lm_studio, ollama");
  // The last address has no scheme in front of its host, and it is refused like the file and ftp
  // ones instead of being completed with http.
  for (const std::string url : {"file:///etc/passwd", "ftp://host/v1", "localhost:11434"}) {
    // The address is given as the override here and not as a stored value, so the scheme rule
    // covers that route too.
    auto refused = provider_base_url(ProviderKind::Ollama, std::nullopt, url, std::nullopt);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().kind(), foundation::AppErrorKind::Config);
    EXPECT_NE(refused.error().text().find("http:// or https://"), std::string::npos);
  }
}

TEST(ProviderEndpoint, TakesTheKeyFromTheEnvironmentOnlyWhenTheVaultHasNone) {
  ::setenv("OPENAI_API_KEY", "from-env", 1);
  // The stored key is an empty string, which counts as no key, so the environment is asked.
  auto from_env = provider_base_url(ProviderKind::Openai, std::nullopt, std::nullopt, config("", std::nullopt, std::nullopt));
  auto from_vault = provider_base_url(ProviderKind::Openai, std::nullopt, std::nullopt, config("stored", std::nullopt, std::nullopt));
  auto ollama = provider_base_url(ProviderKind::Ollama, std::nullopt, std::nullopt, std::nullopt);
  ::unsetenv("OPENAI_API_KEY");
  // Checked only after the variable has been unset: a failing ASSERT leaves the test at once and
  // would otherwise keep the key set for the tests that follow.
  ASSERT_TRUE(from_env && from_vault && ollama);
  EXPECT_EQ(from_env->api_key->reveal(), "from-env");
  EXPECT_EQ(from_vault->api_key->reveal(), "stored");
  // Ollama works without a key, so a missing one is reported as an empty value and not as an
  // error.
  EXPECT_FALSE(ollama->api_key);
}

class Resolution : public ::testing::Test {
 protected:
  Resolution() {
    m_env.state = foundation::new_app_state(m_profile.path());
    m_env.vault = std::make_shared<vault::VaultState>();
    // Setting keys, even empty ones, is what makes the vault count as unlocked. Without this call
    // the provider lookups below would be refused as locked.
    m_env.vault->set_keys(vault::DecryptedKeys{});
  }
  void store(ProviderKind kind, vault::ProviderConfig stored) {
    // The returned object is kept until the method ends, so the write happens under the vault's
    // lock. The slot must hold keys, so a test cannot call this after clear_keys.
    auto keys = m_env.vault->lock_keys();
    keys.slot->providers.configs[kind] = std::move(stored);
  }
  tavik::testing::TempDir m_profile;
  AiEnv m_env;
};

struct LimitCase {
  std::string name;
  ProviderKind kind;
  std::optional<std::uint32_t> context;
  // What the summarizer is told about the context, which is not always the configured number: 0
  // and an absent value both become 4096.
  std::optional<std::uint32_t> summarizer_context;
  std::uint32_t chat_output_limit;
};

// Joins the Resolution fixture with gtest's parameter interface, which gives the parameterized
// test both m_env and GetParam.
class LocalServerLimits : public Resolution, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LocalServerLimits, FollowTheConfiguredContext) {
  const auto& c = GetParam();
  const auto stored = config(std::nullopt, std::nullopt, std::nullopt, c.context);
  auto summarizer = resolve_summarizer(m_env, c.kind, std::nullopt, std::nullopt, stored, std::nullopt);
  ASSERT_TRUE(summarizer);
  EXPECT_EQ(summarizer->context_tokens, c.summarizer_context);
  auto backend = resolve_chat_target(m_env, c.kind, stored, std::nullopt);
  ASSERT_TRUE(backend);
  // max_tokens belongs to the concrete class, so the cast is needed to read it. It also checks
  // that both local servers are reached through the OpenAI-style backend.
  const auto* openai = dynamic_cast<const summarize::OpenAiChatBackend*>(backend->get());
  ASSERT_NE(openai, nullptr);
  EXPECT_EQ(openai->max_tokens(), c.chat_output_limit);
}

// The rows agree with an output limit of a quarter of the context but not less than 1536: 32768
// gives 8192 and 16384 gives 4096, while 4096 would give 1024 and gets 1536. Zero and absent are
// treated as 4096 and so end at 1536 too.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalServerLimits,
    ::testing::Values(LimitCase{"LmStudioLarge", ProviderKind::LmStudio, 32768, 32768, 8192},
                      LimitCase{"LmStudioSmall", ProviderKind::LmStudio, 4096, 4096, 1536},
                      LimitCase{"LmStudioZero", ProviderKind::LmStudio, 0, 4096, 1536},
                      LimitCase{"LmStudioAbsent", ProviderKind::LmStudio, std::nullopt, 4096, 1536},
                      LimitCase{"OllamaMiddle", ProviderKind::Ollama, 16384, 16384, 4096}),
    [](const auto& info) { return info.param.name; });

TEST_F(Resolution, NoChoiceGivesNoProviderAndTheMachineNullBeatsTheProfileDefault) {
  // Having no provider is a success with an empty value here, so the result is checked in two
  // steps. A caller that cannot go on without one uses require_ai_provider, which turns the same
  // state into an error.
  auto none = resolve_provider_context(m_env, std::nullopt, nullptr, "summary");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto required = require_ai_provider(m_env, std::nullopt, "analysis");
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().text(), NO_PROVIDER_TEXT);

  foundation::Settings settings;
  settings.default_summary_provider = ProviderKind::Groq;
  auto from_profile = resolve_provider_context(m_env, std::nullopt, &settings, "summary");
  ASSERT_TRUE(from_profile && *from_profile);
  EXPECT_EQ((*from_profile)->kind, ProviderKind::Groq);
  // Stores an explicit "no provider" for this machine, which is not the same as never having
  // chosen: the same call with the same settings gave Groq just before and gives nothing now.
  ASSERT_TRUE(foundation::set_ai_provider_choice(*m_env.state, std::nullopt));
  auto machine_null = resolve_provider_context(m_env, std::nullopt, &settings, "summary");
  ASSERT_TRUE(machine_null);
  EXPECT_FALSE(*machine_null);
}

TEST_F(Resolution, ALockedVaultAndTheBuiltInModelAreRefused) {
  m_env.vault->clear_keys();
  // Ollama needs no key, yet it is refused as well, because the stored configuration cannot be
  // read while the vault is locked.
  auto locked = resolve_provider_context(m_env, ProviderKind::Ollama, nullptr, "summary");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), foundation::AppErrorKind::VaultLocked);
  // The vault is still locked at this point, so getting the built-in model's own message shows
  // that this check comes before the one for the lock.
  auto builtin = resolve_provider_context(m_env, ProviderKind::Local, nullptr, "summary");
  ASSERT_FALSE(builtin);
  EXPECT_EQ(builtin.error().text(), BUILTIN_UNSUPPORTED_TEXT);
}

TEST_F(Resolution, CopiesTheStoredConfigurationAndMissingKeysAreNamed) {
  store(ProviderKind::Ollama, config(std::nullopt, "m1", "http://h:1"));
  auto context = require_ai_provider(m_env, ProviderKind::Ollama, "chapters");
  ASSERT_TRUE(context);
  ASSERT_TRUE(context->config);
  EXPECT_EQ(context->config->model, "m1");

  ::unsetenv("GROQ_API_KEY");
  // GROQ_API_KEY is unset beforehand, because a key in the machine's environment would let this
  // call succeed.
  auto summarizer = resolve_summarizer(m_env, ProviderKind::Groq, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(summarizer);
  EXPECT_EQ(summarizer.error().text(), "GROQ_API_KEY not set and no vault entry");
  ::unsetenv("ANTHROPIC_API_KEY");
  // An entry without a key is refused like a missing one. It has to be stored first, since
  // chat_provider_for_ai takes no configuration argument and reads the vault itself.
  store(ProviderKind::Anthropic, config(std::nullopt, std::nullopt, std::nullopt));
  auto chat = chat_provider_for_ai(m_env, ProviderKind::Anthropic, "ask");
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().text(), "anthropic API key not set in the vault. Add it in Settings → Providers.");
}

TEST_F(Resolution, AKeyNoHeaderCanCarryIsRefusedWithoutQuotingIt) {
  // The carriage return and line feed would end the header line early and turn the rest of the key
  // into a second header.
  const std::string key = "sk-secret\r\nX-Evil: 1";
  const auto stored = config(key, std::nullopt, std::nullopt);
  auto summarizer = resolve_summarizer(m_env, ProviderKind::Openai, std::nullopt, std::nullopt, stored, std::nullopt);
  auto backend = resolve_chat_target(m_env, ProviderKind::Openai, stored, std::nullopt);
  store(ProviderKind::TavikGateway, stored);
  auto gateway = resolve_summarizer(m_env, ProviderKind::TavikGateway, std::nullopt, std::nullopt, stored, std::nullopt);
  // A call that wrongly succeeded yields nullptr and fails the ASSERT below. The pointers refer
  // into the three results, which live until the end of the test.
  for (const AppError* error : {summarizer ? nullptr : &summarizer.error(), backend ? nullptr : &backend.error(),
                                gateway ? nullptr : &gateway.error()}) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), foundation::AppErrorKind::Config);
    // Error texts can reach the page or a log, so the message may name the problem but must not
    // contain any of the key.
    EXPECT_EQ(error->text().find("sk-secret"), std::string::npos) << error->text();
  }
}

struct StatusCase {
  std::string name;
  std::optional<ProviderKind> active;
  bool vault_open;
  // Ignored when no provider is active, since it is filed under the active one.
  std::optional<vault::ProviderConfig> stored;  // for the active provider
  bool installed, unsupported, downloading;
  std::string json;
};

class Statuses : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Statuses, FollowTheFirstMatchingRow) {
  const auto& c = GetParam();
  vault::Providers providers;
  if (c.stored && c.active) providers.configs[*c.active] = *c.stored;
  // A null pointer stands for a locked vault, whereas an open vault without entries is passed as
  // an empty Providers object. The two lead to different states.
  const auto status =
      ai_provider_status(c.active, c.vault_open ? &providers : nullptr, c.installed, c.unsupported, c.downloading);
  // Comparing the serialized text also fixes the order of the fields and that an absent hint or
  // provider is written as null.
  EXPECT_EQ(serialize_ai_provider_status(status), c.json);
}

// Several rows satisfy more than one condition and so fix the order of the checks. Both rows
// without a provider have a download running, but only the one with an open vault reports
// Installing. LocalLocked reports the lock before the missing model, and LocalUnsupported is
// refused although the model is installed. An empty OpenAI key counts as missing, while Ollama is
// Configured without any entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, Statuses,
    ::testing::Values(
        StatusCase{"NoneDownloading", std::nullopt, true, std::nullopt, false, false, true,
                   R"({"state":"Installing","provider":"local","hint":"Tavik's model is still downloading."})"},
        StatusCase{"NoneLocked", std::nullopt, false, std::nullopt, false, false, true,
                   R"({"state":"None","provider":null,"hint":"No AI provider selected. Set one up in Settings → Providers — or use the Copy buttons to paste into an LLM yourself."})"},
        StatusCase{"LocalLocked", ProviderKind::Local, false, std::nullopt, false, false, false,
                   R"({"state":"VaultLocked","provider":"local","hint":"Unlock the vault to use AI."})"},
        StatusCase{"LocalUnsupported", ProviderKind::Local, true, std::nullopt, true, true, false,
                   R"({"state":"Unsupported","provider":"local","hint":"Needs a graphics card with 6 GB of memory or more."})"},
        StatusCase{"LocalMissing", ProviderKind::Local, true, std::nullopt, false, false, false,
                   R"({"state":"Missing","provider":"local","hint":"Download the built-in model in Settings → Providers."})"},
        StatusCase{"OpenAiEmptyKey", ProviderKind::Openai, true, config("", std::nullopt, std::nullopt), false, false,
                   false, R"({"state":"Missing","provider":"openai","hint":"Add an API key for openai in Settings → Providers."})"},
        StatusCase{"GroqKey", ProviderKind::Groq, true, config("k", std::nullopt, std::nullopt), false, false, false,
                   R"({"state":"Configured","provider":"groq","hint":null})"},
        StatusCase{"OllamaBare", ProviderKind::Ollama, true, std::nullopt, false, false, false,
                   R"({"state":"Configured","provider":"ollama","hint":null})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::assistants
