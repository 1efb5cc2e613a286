/*
 * Builds chat backends and the summarizers that own them. The new_*_backend functions and
 * build_cloud_chat_backend return plain backend values; the summarizer functions wrap one in a
 * unique_ptr, together with the provider name, model, context size and the matching reminder.
 * new_chat_backend instead picks the backend at run time and can fail when a key is missing.
 */
#include "tavik/summarize/summarizer.h"

#include <algorithm>

#include "chat_reply.h"

namespace tavik::summarize {

namespace {

constexpr std::uint32_t MIN_REPLY_BUDGET = 1536;

// Keeps "no key" apart from a key that was given, so a backend can leave out its key header.
std::optional<crypto::SecretBytes> optional_key(std::optional<std::string_view> key) {
  if (!key) return std::nullopt;
  return detail::key_bytes(*key);
}

}  // namespace

// A quarter of the context is set aside for the reply, within fixed bounds. 4096 tokens give 1024,
// which is raised to 1536, and a quarter above DEFAULT_MAX_TOKENS is lowered to it. std::clamp
// requires that DEFAULT_MAX_TOKENS is never set below MIN_REPLY_BUDGET.
std::uint32_t chat_reply_budget(std::uint32_t context_tokens) {
  return std::clamp(context_tokens / 4, MIN_REPLY_BUDGET, DEFAULT_MAX_TOKENS);
}

OpenAiChatBackend new_openai_backend(std::optional<std::string_view> api_key, std::string base_url, std::string model,
                                     bool json_schema, ChatTransport transport) {
  return OpenAiChatBackend(optional_key(api_key), std::move(base_url), std::move(model), json_schema,
                           std::move(transport));
}

AnthropicChatBackend new_anthropic_backend(std::string_view api_key, std::string base_url, std::string model,
                                           ChatTransport transport) {
  return AnthropicChatBackend(detail::key_bytes(api_key), std::move(base_url), std::move(model), std::move(transport));
}

GatewayChatBackend build_cloud_chat_backend(GatewayAccount account, std::string label, ChatTransport transport) {
  return GatewayChatBackend(std::move(account), std::move(label), std::move(transport));
}

Summarizer new_openai_summarizer(std::string_view provider, std::string base_url,
                                 std::optional<std::string_view> api_key, std::string model,
                                 std::optional<std::uint32_t> context_tokens, ChatTransport transport) {
  // `model` is copied here and moved only into the Summarizer below, since both need it; moving it
  // here would leave the Summarizer without a model name.
  auto backend = std::make_unique<OpenAiChatBackend>(
      new_openai_backend(api_key, std::move(base_url), model, provider == NAMED_SCHEMA_PROVIDER, std::move(transport)));
  // With an unknown context size the backend keeps its own token limit.
  if (context_tokens) backend->set_max_tokens(chat_reply_budget(*context_tokens));
  return Summarizer{std::string(provider), std::move(model), context_tokens, std::move(backend), CHAT_REMINDER};
}

Summarizer new_anthropic_summarizer(std::string_view api_key, std::string base_url, std::string model,
                                    ChatTransport transport) {
  auto backend =
      std::make_unique<AnthropicChatBackend>(new_anthropic_backend(api_key, std::move(base_url), model, std::move(transport)));
  return Summarizer{"anthropic", std::move(model), std::nullopt, std::move(backend), ANTHROPIC_REMINDER};
}

// The key is optional for the OpenAI style but required otherwise, where its absence returns
// MissingEnv before anything is built. `json_schema` and `max_tokens` affect only the OpenAI
// style.
std::expected<std::unique_ptr<ChatBackend>, SummarizeError> new_chat_backend(
    bool openai_style, std::optional<std::string_view> api_key, std::string base_url, std::string model,
    bool json_schema, std::optional<std::uint32_t> max_tokens, ChatTransport transport) {
  if (openai_style) {
    auto backend = std::make_unique<OpenAiChatBackend>(
        new_openai_backend(api_key, std::move(base_url), std::move(model), json_schema, std::move(transport)));
    if (max_tokens) backend->set_max_tokens(*max_tokens);
    return backend;
  }
  if (!api_key) return std::unexpected(SummarizeError(SummarizeError::MissingEnv{ANTHROPIC_KEY_ENV}));
  return std::make_unique<AnthropicChatBackend>(
      new_anthropic_backend(*api_key, std::move(base_url), std::move(model), std::move(transport)));
}

}  // namespace tavik::summarize
