/*
 * Turns a provider choice into a configuration, and that into a chat backend, a summarizer or the
 * settings for a streamed chat. The choice comes from the caller or the settings, and its
 * configuration is copied out of the vault under the vault's lock. The gateway and the built-in
 * model branch off early, since neither uses an endpoint from the provider table. The others pass
 * through the same steps in order: find the endpoint, refuse a missing key where one is required,
 * refuse a key that a header cannot carry, and only then build or return something that holds the
 * key.
 */
#include "tavik/assistants/provider_resolution.h"

#include <cstdlib>

#include <fmt/format.h>

#include "tavik/assistants/builtin_model.h"
#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/providers_http/provider_client.h"
#include "tavik/summarize/fallback_text.h"

namespace tavik::assistants {

namespace {

// The built-in model's worker. Without the model (a test's environment)
// this counts as a machine that cannot run it.
AppResult<std::shared_ptr<summarize::LocalWorker>> acquire_builtin(const AiEnv& env) {
  if (!env.builtin) return std::unexpected(AppError::config(std::string(BUILTIN_UNSUPPORTED_TEXT)));
  return env.builtin->acquire_worker();
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// For these kinds a missing key is an error. LM Studio and Ollama can be used without one.
bool needs_key(ProviderKind kind) {
  return kind == ProviderKind::Groq || kind == ProviderKind::Openai || kind == ProviderKind::Anthropic;
}

bool local_server(ProviderKind kind) { return kind == ProviderKind::LmStudio || kind == ProviderKind::Ollama; }

// The bytes an HTTP header value may hold: visible ASCII, spaces and tabs,
// and bytes of UTF-8 sequences. A control character (a pasted line break)
// would let the key end the header early.
bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    // Plain char may be signed, and the bytes of a UTF-8 sequence would then be negative and fail
    // the test for control characters below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') continue;
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// The key is checked before any client holds it; the error never quotes it.
AppResult<void> check_key(ProviderKind kind, const std::optional<vault::SecretText>& key) {
  // No key passes here; callers test for a required key first, which gives that case its own
  // message.
  if (key && !valid_header_value(key->reveal())) {
    return std::unexpected(AppError::config(fmt::format(
        "the API key for {} holds a character an HTTP header cannot carry; enter it again in Settings → Providers",
        foundation::provider_kind_name(kind))));
  }
  return {};
}

// The view points into the caller's SecretText, which must outlive it.
std::optional<std::string_view> key_view(const std::optional<vault::SecretText>& key) {
  if (!key) return std::nullopt;
  return key->reveal();
}

AppError missing_key(std::string_view env_name) {
  return AppError::config(fmt::format("{} not set and no vault entry", env_name));
}

// The gateway's account: its chat endpoint and the key stored for it.
summarize::GatewayAccount gateway_account(const AiEnv& env, const std::optional<vault::ProviderConfig>& config) {
  summarize::GatewayAccount account;
  account.chat_url = env.gateway_chat_url;
  // Without a stored key the account has an address but no token. That is not an error here, and
  // check_gateway_account lets it through as well.
  if (config && config->api_key && !config->api_key->empty()) {
    const std::string_view token = config->api_key->reveal();
    account.bearer_token = crypto::SecretBytes(token.begin(), token.end());
  }
  return account;
}

AppResult<void> check_gateway_account(const summarize::GatewayAccount& account) {
  if (!account.bearer_token) return {};
  const auto& bytes = *account.bearer_token;
  // Looks at the token's bytes in place, so the check makes no further copy of the secret.
  const std::string_view token(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!valid_header_value(token)) {
    return std::unexpected(AppError::config(
        "the API key for tavik_gateway holds a character an HTTP header cannot carry; enter it again in Settings → "
        "Providers"));
  }
  return {};
}

}  // namespace

std::string default_model_for_provider(ProviderKind kind) {
  const auto row = providers_http::provider_defaults(foundation::provider_kind_name(kind));
  // A kind with no row in the defaults table gets the name local-model.
  return row ? std::string(row->model) : std::string("local-model");
}

// Says how much text a prompt may use. The built-in model has a fixed size, and a local server
// uses its configured one, with a missing or zero value replaced by the default. Other kinds
// return nothing, which live_chat_history_window takes as no limit.
std::optional<std::uint32_t> budget_context_tokens(ProviderKind kind,
                                                   const std::optional<vault::ProviderConfig>& config) {
  if (kind == ProviderKind::Local) return BUILTIN_CONTEXT_TOKENS;
  if (!local_server(kind)) return std::nullopt;
  if (config && config->context_tokens && *config->context_tokens != 0) return *config->context_tokens;
  return LOCAL_SERVER_DEFAULT_CONTEXT;
}

// There are three outcomes: an error, an empty optional when no provider was requested or chosen,
// and a filled context. Callers must test both layers, as require_ai_provider does.
AppResult<std::optional<ProviderContext>> resolve_provider_context(const AiEnv& env,
                                                                  std::optional<ProviderKind> requested,
                                                                  const foundation::Settings* settings,
                                                                  std::string_view /*label*/) {
  std::optional<ProviderKind> kind = requested;
  // A provider named by the caller wins; the settings are consulted only without one.
  if (!kind) kind = foundation::effective_ai_provider(*env.state, settings);
  if (!kind) return std::optional<ProviderContext>();
  ProviderContext context;
  context.kind = *kind;
  // The built-in model has no stored configuration: it is usable when its
  // worker can be had (vault open, machine able, files complete).
  if (*kind == ProviderKind::Local) {
    // The worker is acquired only to learn whether it can be had, and is not kept in the context.
    // resolve_chat_target acquires it again when a backend is built.
    TRY(acquire_builtin(env));
    return std::optional<ProviderContext>(std::move(context));
  }
  {
    // The inner block releases the vault's lock as soon as the entry is copied. A provider with no
    // entry leaves the configuration empty and is no error, since its key may come from the
    // environment or not be needed.
    auto keys = env.vault->lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    const auto& configs = keys.slot->providers.configs;
    if (auto found = configs.find(*kind); found != configs.end()) context.config = found->second;
  }
  if (*kind == ProviderKind::TavikGateway) context.gateway = gateway_account(env, context.config);
  return std::optional<ProviderContext>(std::move(context));
}

AppResult<ProviderContext> require_ai_provider(const AiEnv& env, std::optional<ProviderKind> requested,
                                               std::string_view label) {
  auto context = resolve_provider_context(env, requested, nullptr, label);
  if (!context) return std::unexpected(std::move(context).error());
  // No provider chosen becomes an error here, so callers of this function can rely on having a
  // context.
  if (!*context) return std::unexpected(AppError::config(std::string(NO_PROVIDER_TEXT)));
  return std::move(**context);
}

// Each part has its own order of preference. The key comes from the configuration, then the
// environment variable named in the provider's row. The address comes from the override, then the
// configuration, then the row. Nothing here fails for a missing key; callers decide whether one is
// needed.
AppResult<ProviderEndpoint> provider_base_url(ProviderKind kind, const std::optional<std::string>& model_override,
                                              const std::optional<std::string>& base_url_override,
                                              const std::optional<vault::ProviderConfig>& config) {
  const std::string_view id = foundation::provider_kind_name(kind);
  const auto row = providers_http::provider_defaults(id);
  if (!row) {
    return std::unexpected(
        AppError::config(fmt::format("{} isn't a summary provider. Try: anthropic, openai, lm_studio, ollama", id)));
  }
  ProviderEndpoint endpoint;
  if (config && config->api_key && !config->api_key->empty()) {
    endpoint.api_key = *config->api_key;
  } else if (!row->api_key_env.empty()) {
    // A variable that is unset, empty or not valid UTF-8 gives no key.
    if (const char* value = std::getenv(std::string(row->api_key_env).c_str()); value != nullptr && *value != '\0' && base::is_valid_utf8(value)) {
      endpoint.api_key = vault::SecretText(value);
    }
  }
  std::string base(row->base_url);
  if (present(base_url_override)) {
    base = *base_url_override;
  } else if (config && present(config->base_url)) {
    base = *config->base_url;
  }
  // The address is normalized before the scheme is tested, so the test sees the very text the
  // client will be given.
  endpoint.base_url = providers_http::normalize_provider_url(id, base);
  // The built-in model has no URL; every other provider is reached over
  // HTTP, and a file: or other scheme must never reach the client.
  if (kind != ProviderKind::Local && !endpoint.base_url.starts_with("http://") &&
      !endpoint.base_url.starts_with("https://")) {
    return std::unexpected(AppError::config(
        fmt::format("the base URL for {} must begin with http:// or https://; fix it in Settings → Providers", id)));
  }
  endpoint.model =
      summarize::or_fallback_text(model_override, config, &vault::ProviderConfig::model).value_or(std::string(row->model));
  return endpoint;
}

AppResult<std::unique_ptr<summarize::ChatBackend>> resolve_chat_target(
    const AiEnv& env, ProviderKind kind, const std::optional<vault::ProviderConfig>& config,
    const std::optional<summarize::GatewayAccount>& gateway, const std::optional<std::string>& model_override) {
  if (kind == ProviderKind::TavikGateway) {
    // An account resolved earlier is used as it is. Callers that have only the configuration get
    // one built from it.
    summarize::GatewayAccount account = gateway ? *gateway : gateway_account(env, config);
    if (auto checked = check_gateway_account(account); !checked) return std::unexpected(std::move(checked).error());
    return std::make_unique<summarize::GatewayChatBackend>(
        summarize::build_cloud_chat_backend(std::move(account), "chat", env.transport()));
  }
  if (kind == ProviderKind::Local) {
    auto worker = acquire_builtin(env);
    // Whatever stopped the worker, the caller sees the missing-model text and not the original
    // error.
    if (!worker) return std::unexpected(AppError::config(std::string(BUILTIN_MISSING_TEXT)));
    return std::make_unique<summarize::LocalChatBackend>(std::move(*worker), BUILTIN_REPLY_TOKENS);
  }
  auto endpoint = provider_base_url(kind, model_override, std::nullopt, config);
  if (!endpoint) return std::unexpected(std::move(endpoint).error());
  // The row can be used below without a test: provider_base_url looks up the same name and has
  // already failed if there is none.
  const auto row = providers_http::provider_defaults(foundation::provider_kind_name(kind));
  if (needs_key(kind) && !endpoint->api_key) return std::unexpected(missing_key(row->api_key_env));
  if (auto checked = check_key(kind, endpoint->api_key); !checked) return std::unexpected(std::move(checked).error());
  std::optional<std::uint32_t> max_tokens;
  if (local_server(kind)) {
    // Local servers get a reply limit worked out from their context size, where 0 stands for one
    // that is not configured. For other kinds `max_tokens` stays empty.
    const std::uint32_t context = config && config->context_tokens ? *config->context_tokens : 0;
    max_tokens = summarize::chat_reply_budget(context);
  }
  auto backend = summarize::new_chat_backend(kind != ProviderKind::Anthropic, key_view(endpoint->api_key),
                                             endpoint->base_url, endpoint->model, kind == ProviderKind::LmStudio,
                                             max_tokens, env.transport());
  if (!backend) return std::unexpected(AppError::config("chat completer: " + backend.error().to_string()));
  return std::move(*backend);
}

AppResult<std::unique_ptr<summarize::ChatBackend>> open_chat_backend(const AiEnv& env, const ProviderContext& context,
                                                                     const std::optional<std::string>& model_override) {
  return resolve_chat_target(env, context.kind, context.config, context.gateway, model_override);
}

AppResult<summarize::Summarizer> resolve_summarizer(const AiEnv& env, ProviderKind kind,
                                                    const std::optional<std::string>& model_override,
                                                    const std::optional<std::string>& base_url_override,
                                                    const std::optional<vault::ProviderConfig>& config,
                                                    const std::optional<summarize::GatewayAccount>& gateway) {
  if (kind == ProviderKind::TavikGateway) {
    // The gateway and the built-in model reuse the chat backend. The model override is not passed
    // on, so the summarizer carries a fixed model name for each.
    auto backend = resolve_chat_target(env, kind, config, gateway);
    if (!backend) return std::unexpected(std::move(backend).error());
    return summarize::Summarizer{"tavik_gateway", "tavik", std::nullopt, std::move(*backend),
                                 summarize::CHAT_REMINDER};
  }
  if (kind == ProviderKind::Local) {
    auto backend = resolve_chat_target(env, kind, config, gateway);
    if (!backend) return std::unexpected(std::move(backend).error());
    return summarize::Summarizer{"local", std::string(BUILTIN_MODEL), BUILTIN_CONTEXT_TOKENS, std::move(*backend),
                                 summarize::CHAT_REMINDER};
  }
  // The address override is honoured here, whereas resolve_chat_target passes none and relies on
  // the configuration or the table.
  auto endpoint = provider_base_url(kind, model_override, base_url_override, config);
  if (!endpoint) return std::unexpected(std::move(endpoint).error());
  const auto row = providers_http::provider_defaults(foundation::provider_kind_name(kind));
  if (needs_key(kind) && !endpoint->api_key) return std::unexpected(missing_key(row->api_key_env));
  // Ollama never gets a key, even a configured one.
  if (kind == ProviderKind::Ollama) endpoint->api_key.reset();
  if (auto checked = check_key(kind, endpoint->api_key); !checked) return std::unexpected(std::move(checked).error());
  if (kind == ProviderKind::Anthropic) {
    // Reading the key without a test is valid because Anthropic is among the kinds that needs_key
    // covers, so a missing key has already returned.
    return summarize::new_anthropic_summarizer(endpoint->api_key->reveal(), endpoint->base_url, endpoint->model,
                                               env.transport());
  }
  return summarize::new_openai_summarizer(foundation::provider_kind_name(kind), endpoint->base_url,
                                          key_view(endpoint->api_key), endpoint->model,
                                          local_server(kind) ? budget_context_tokens(kind, config) : std::nullopt,
                                          env.transport());
}

AppResult<ChatProvider> chat_provider_for_ai(const AiEnv& env, std::optional<ProviderKind> requested,
                                             std::string_view label) {
  auto context = require_ai_provider(env, requested, label);
  if (!context) return std::unexpected(std::move(context).error());
  ChatProvider provider;
  provider.kind = context->kind;
  provider.context_tokens = budget_context_tokens(context->kind, context->config);
  provider.gateway = context->gateway;
  // These two have no address, model or key to fill in. The gateway's account is already in the
  // result, and for the built-in model the kind and context size are enough.
  if (context->kind == ProviderKind::TavikGateway || context->kind == ProviderKind::Local) return provider;
  auto endpoint = provider_base_url(context->kind, std::nullopt, std::nullopt, context->config);
  if (!endpoint) return std::unexpected(std::move(endpoint).error());
  // This message sends the user to the settings, while the backend builders name the environment
  // variable that was not set.
  if (needs_key(context->kind) && !endpoint->api_key) {
    return std::unexpected(AppError::config(fmt::format("{} API key not set in the vault. Add it in Settings → Providers.",
                                                        foundation::provider_kind_name(context->kind))));
  }
  if (auto checked = check_key(context->kind, endpoint->api_key); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  // The parts are moved out of the endpoint, so the checks on its key must come before this.
  provider.base_url = std::move(endpoint->base_url);
  provider.model = std::move(endpoint->model);
  provider.api_key = std::move(endpoint->api_key);
  return provider;
}

}  // namespace tavik::assistants
