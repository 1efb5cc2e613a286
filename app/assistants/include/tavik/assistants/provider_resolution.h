#pragma once
// Which AI provider a language-model feature uses and how to reach it. Every
// feature asks here: no feature reads the vault's provider configurations,
// the provider defaults or the API-key environment variables itself. The
// answer is a ready object (a summarizer, a chat backend, a ChatProvider)
// or an AppError whose text says what to set up.
//
// The built-in model has no worker program in this build: wherever the
// built-in provider ("local") is asked for, it is answered as a machine
// that cannot run it.
//
// Thread contract: any thread but the UI thread. The vault's key slot is
// held only while one configuration is copied; nothing here does network
// I/O (the objects built do, on their caller's thread).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/summarize/chat_backend.h"
#include "tavik/summarize/chat_transport.h"
#include "tavik/summarize/gateway_backend.h"
#include "tavik/summarize/summarizer.h"
#include "tavik/vault/provider_config.h"
#include "tavik/vault/vault_state.h"

namespace tavik::assistants {

using foundation::AppError;
using foundation::ProviderKind;
template <class T>
using AppResult = std::expected<T, AppError>;

inline constexpr std::string_view NO_PROVIDER_TEXT = "No AI provider configured. Set one up in Settings → Providers.";
inline constexpr std::string_view BUILTIN_UNSUPPORTED_TEXT =
    "This computer can't run the built-in model. Needs a graphics card with 6 GB of memory or more.";
inline constexpr std::string_view BUILTIN_MISSING_TEXT =
    "Built-in model isn't downloaded. Download the built-in model in Settings → Providers.";
inline constexpr std::string_view BUILTIN_MODEL = "gemma-4-e4b-it-q4";
inline constexpr std::uint32_t BUILTIN_CONTEXT_TOKENS = 20480;
// The longest reply asked of the built-in model.
inline constexpr std::uint32_t BUILTIN_REPLY_TOKENS = 5120;
inline constexpr std::uint32_t LOCAL_SERVER_DEFAULT_CONTEXT = 4096;

// What the assistants work with: the profile's state, the vault, and how a
// chat client is made (tests put their own 429 sleep in).
class BuiltinModel;

struct AiEnv {
  std::shared_ptr<foundation::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  // The built-in model of this machine; without it "local" cannot run.
  std::shared_ptr<BuiltinModel> builtin;
  std::function<summarize::ChatTransport()> transport = [] { return summarize::default_chat_transport(); };
  // The cloud gateway's chat endpoint.
  std::string gateway_chat_url = summarize::default_gateway_chat_url();
};

// The provider a feature is to use, with a copy of its stored configuration
// (none when the vault has no entry) and, for the gateway, its account.
struct ProviderContext {
  ProviderKind kind = ProviderKind::Openai;
  std::optional<vault::ProviderConfig> config;
  std::optional<summarize::GatewayAccount> gateway;
};

// One HTTP provider's base URL (normalised), key (never empty) and model.
struct ProviderEndpoint {
  std::string base_url;
  std::optional<vault::SecretText> api_key;
  std::string model;
};

// What the chat client needs (library Q&A and the in-meeting chat).
struct ChatProvider {
  ProviderKind kind = ProviderKind::Openai;
  std::string base_url;
  std::string model;
  std::optional<vault::SecretText> api_key;
  std::optional<std::uint32_t> context_tokens;
  std::optional<summarize::GatewayAccount> gateway;
};

// No provider (none chosen), the context, or the error. `requested` none
// means this machine's active provider, judged with `settings` when given.
AppResult<std::optional<ProviderContext>> resolve_provider_context(const AiEnv& env,
                                                                  std::optional<ProviderKind> requested,
                                                                  const foundation::Settings* settings,
                                                                  std::string_view label);
// As above; no provider is Config NO_PROVIDER_TEXT.
AppResult<ProviderContext> require_ai_provider(const AiEnv& env, std::optional<ProviderKind> requested,
                                               std::string_view label);

// Overrides and stored values count only when not empty (the model
// override and the stored model count even when empty). A base URL whose
// scheme is not http or https is refused.
AppResult<ProviderEndpoint> provider_base_url(ProviderKind kind, const std::optional<std::string>& model_override,
                                              const std::optional<std::string>& base_url_override,
                                              const std::optional<vault::ProviderConfig>& config);

// `model_override` (when given) is the model the requests are sent with,
// so a caller that records a model name records the one really used.
AppResult<std::unique_ptr<summarize::ChatBackend>> resolve_chat_target(
    const AiEnv& env, ProviderKind kind, const std::optional<vault::ProviderConfig>& config,
    const std::optional<summarize::GatewayAccount>& gateway,
    const std::optional<std::string>& model_override = std::nullopt);
AppResult<std::unique_ptr<summarize::ChatBackend>> open_chat_backend(
    const AiEnv& env, const ProviderContext& context, const std::optional<std::string>& model_override = std::nullopt);

AppResult<summarize::Summarizer> resolve_summarizer(const AiEnv& env, ProviderKind kind,
                                                    const std::optional<std::string>& model_override,
                                                    const std::optional<std::string>& base_url_override,
                                                    const std::optional<vault::ProviderConfig>& config,
                                                    const std::optional<summarize::GatewayAccount>& gateway);

AppResult<ChatProvider> chat_provider_for_ai(const AiEnv& env, std::optional<ProviderKind> requested,
                                             std::string_view label);

// The context window a caller may budget for: the configured one of a
// local server (else 4096), 20480 for the built-in model, none otherwise.
std::optional<std::uint32_t> budget_context_tokens(ProviderKind kind,
                                                   const std::optional<vault::ProviderConfig>& config);

// The default model of the provider's defaults row; "local-model" for the
// gateway, which has none.
std::string default_model_for_provider(ProviderKind kind);

}  // namespace tavik::assistants
