#pragma once
// The chat backend of every endpoint that speaks the chat-completions
// protocol (OpenAI, Groq, LM Studio, Ollama, proxies): the schema goes into
// the system message, the reply's first choice holds the JSON text.
//
// Request: POST <base_url without trailing "/">/chat/completions, the
// bearer key when there is one, a compact body with keys in byte order at
// every level: the completion limit ("max_completion_tokens" when the base
// URL names OpenAI's own API host, else "max_tokens"), messages, model,
// response_format (a named schema when json_schema is set, else a plain
// JSON object).
//
// Thread contract: as ChatBackend (chat_backend.h).

#include <cstdint>
#include <optional>
#include <string>

#include "tavik/crypto/secret.h"
#include "tavik/summarize/chat_backend.h"
#include "tavik/summarize/chat_transport.h"

namespace tavik::summarize {

inline constexpr std::uint32_t DEFAULT_MAX_TOKENS = 8192;
// The domain of OpenAI's own API, whose newer models take the completion
// limit under another key.
inline constexpr std::string_view OPENAI_API_HOST = "api.openai.com";

class OpenAiChatBackend final : public ChatBackend {
 public:
  OpenAiChatBackend(std::optional<crypto::SecretBytes> api_key, std::string base_url, std::string model,
                    bool json_schema, ChatTransport transport);

  std::expected<json::Value, SummarizeError> complete(std::string_view system, std::string_view user,
                                                      std::string_view name,
                                                      const json::Value& schema) const override;

  // The completion-token limit sent with every request.
  std::uint32_t max_tokens() const { return m_max_tokens; }
  void set_max_tokens(std::uint32_t max_tokens) { m_max_tokens = max_tokens; }
  bool json_schema() const { return m_json_schema; }
  const std::string& model() const { return m_model; }

  // The request body (compact JSON), as complete() sends it.
  std::string request_body(std::string_view system, std::string_view user, std::string_view name,
                           const json::Value& schema) const;

 private:
  std::string m_base_url;
  std::string m_model;
  std::optional<crypto::SecretBytes> m_api_key;
  ChatTransport m_transport;
  std::uint32_t m_max_tokens = DEFAULT_MAX_TOKENS;
  bool m_json_schema = false;
};

}  // namespace tavik::summarize
