#pragma once
// How the AI assistants turn a provider's configuration into chat backends
// and summarizers.
//
// A Summarizer is what a summary request needs besides the meeting: the
// backend it asks, the provider and model it reports, the model's context
// length when known, and the reminder the summary engine puts into its one
// re-ask after a reply that did not fit the schema. summarize() runs the
// summary engine with them:
//   summarize_session(*s.backend, s.name(), s.model(), input, now, s.context_tokens, s.reminder)
//
// Every backend built here has its own HTTP client with the chat time
// limits (chat_transport.h); building one cannot fail (a client problem
// shows as an Http error of the first request, never as an abort).
//
// Thread contract: construction is pure; the results follow ChatBackend's
// contract.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/summarize/anthropic_backend.h"
#include "tavik/summarize/gateway_backend.h"
#include "tavik/summarize/meeting_input.h"
#include "tavik/summarize/openai_backend.h"
#include "tavik/summarize/session_summary.h"

namespace tavik::summarize {

// The re-ask reminders (the dashes are em dashes).
inline constexpr std::string_view CHAT_REMINDER =
    "Respond with a single JSON object only — every list field must be a JSON array, with no XML/HTML tags inside "
    "the values.";
inline constexpr std::string_view ANTHROPIC_REMINDER =
    "Emit ONLY the structured object the tool expects — every list field must be a JSON array, with no XML/HTML "
    "tags inside the values.";

// The one provider whose backend asks for a named JSON schema.
inline constexpr std::string_view NAMED_SCHEMA_PROVIDER = "lm_studio";
inline constexpr std::string_view ANTHROPIC_KEY_ENV = "ANTHROPIC_API_KEY";

struct Summarizer {
  std::string provider;  // "openai", "groq", "lm_studio", "ollama", "anthropic", "tavik_gateway", ...
  std::string model_id;
  std::optional<std::uint32_t> context_tokens;
  std::unique_ptr<ChatBackend> backend;
  std::string_view reminder;

  std::string_view name() const { return provider; }
  std::string_view model() const { return model_id; }

  // The meeting's summary record (summary_engine.h); blocks the calling
  // worker thread for every request.
  std::expected<SessionSummary, SummarizeError> summarize(const MeetingInput& input,
                                                          std::int64_t generated_at_unix_seconds) const;
};

// The reply budget of a context length: a quarter of it, at least 1536 and
// at most 8192 tokens.
std::uint32_t chat_reply_budget(std::uint32_t context_tokens);

OpenAiChatBackend new_openai_backend(std::optional<std::string_view> api_key, std::string base_url, std::string model,
                                     bool json_schema, ChatTransport transport = default_chat_transport());

AnthropicChatBackend new_anthropic_backend(std::string_view api_key, std::string base_url, std::string model,
                                           ChatTransport transport = default_chat_transport());

GatewayChatBackend build_cloud_chat_backend(GatewayAccount account, std::string label,
                                            ChatTransport transport = default_chat_transport());

// An OpenAI-compatible summarizer: the named schema for "lm_studio" alone,
// and the reply budget of the context length when one is known.
Summarizer new_openai_summarizer(std::string_view provider, std::string base_url,
                                 std::optional<std::string_view> api_key, std::string model,
                                 std::optional<std::uint32_t> context_tokens,
                                 ChatTransport transport = default_chat_transport());

// The messages-API summarizer: provider "anthropic", no context length.
Summarizer new_anthropic_summarizer(std::string_view api_key, std::string base_url, std::string model,
                                    ChatTransport transport = default_chat_transport());

// The chat backend of a chat target: OpenAI-compatible (with the completion
// limit when one is given), or the messages API, which needs a key
// (MissingEnv ANTHROPIC_API_KEY without one) and keeps its own limit.
std::expected<std::unique_ptr<ChatBackend>, SummarizeError> new_chat_backend(
    bool openai_style, std::optional<std::string_view> api_key, std::string base_url, std::string model,
    bool json_schema, std::optional<std::uint32_t> max_tokens, ChatTransport transport = default_chat_transport());

}  // namespace tavik::summarize
