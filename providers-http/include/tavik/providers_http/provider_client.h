#pragma once
// The provider client behind the provider settings: each provider id's
// defaults, the normalising of a base URL the user typed, the model list a
// provider offers, the check that a local server really has a chat
// endpoint, and the context length LM Studio loaded a model with; and the
// bodies of the commands list_provider_models and probe_context_length.
//
// Provider ids are the lower-case texts groq, openai, anthropic, lm_studio,
// ollama, tavik_gateway and local; any other text is taken and has no
// defaults. An optional text that is present but empty counts as absent.
// No API key reaches a log or an error text.
//
// Thread contract: the network operations block the calling thread (up to
// 20 s for a model list, 15 s for a probe, each again for the reply's body)
// and keep no state: run them on blocking tasks, any number at once. The
// rest is pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/providers_local/provider_error.h"

namespace tavik::providers_http {

using providers_local::ProviderError;

struct ProviderDefaults {
  std::string_view model;
  std::string_view base_url;
  std::string_view api_key_env;  // empty: no variable
  bool operator==(const ProviderDefaults&) const = default;
};

// The defaults row of an id; tavik_gateway and unknown ids have none.
std::optional<ProviderDefaults> provider_defaults(std::string_view id);
// The default base URL, or the empty text.
std::string_view provider_default_base_url(std::string_view id);

// Trailing "/" removed (all of them); for ollama and lm_studio "/v1" is
// added unless the URL ends in "/v1" or holds "/v1/". No request path.
std::string normalize_provider_url(std::string_view id, std::string_view base_url);

// The provider's model ids, sorted by bytes, each once.
std::expected<std::vector<std::string>, ProviderError> list_models(std::string_view id,
                                                                   std::optional<std::string_view> api_key,
                                                                   std::optional<std::string_view> base_url);

// Whether a local server (ollama, lm_studio) answers at <base>/chat/completions;
// any answer but 404 or 405 shows it does. Other ids pass without a request.
std::expected<void, ProviderError> probe_chat_endpoint(std::string_view id, std::optional<std::string_view> base_url,
                                                       std::optional<std::string_view> api_key);

// The context length LM Studio loaded `model` with, from its own REST API;
// none when the list does not read, lacks the model or gives 0.
std::expected<std::optional<std::uint32_t>, ProviderError> probe_lm_studio_context(
    std::optional<std::string_view> base_url, std::string_view model);

// The body of list_provider_models: the model list, then (for local
// servers) the chat endpoint probe; the list only when both succeed.
std::expected<std::vector<std::string>, ProviderError> list_provider_models_body(
    std::string_view provider, std::optional<std::string_view> api_key, std::optional<std::string_view> base_url);

// The body of probe_context_length: LM Studio's context length whatever the
// provider.
std::expected<std::optional<std::uint32_t>, ProviderError> probe_context_length_body(
    std::string_view provider, std::optional<std::string_view> base_url, std::string_view model);

}  // namespace tavik::providers_http
