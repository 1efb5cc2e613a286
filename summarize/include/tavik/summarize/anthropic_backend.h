#pragma once
// The chat backend of the messages API (the hosted API that takes its key
// in an "x-api-key" header). The structured output comes as a tool call:
// one tool whose input schema is the requested schema, which the model
// must call; the first tool call's input is the result.
//
// Request: POST <base_url without trailing "/">/messages with the headers
// x-api-key and anthropic-version, a compact body with keys in byte order
// at every level: max_tokens (always 8192), messages, model, system (as
// given), tool_choice, tools.
//
// Thread contract: as ChatBackend (chat_backend.h).

#include <cstdint>
#include <string>

#include "tavik/crypto/secret.h"
#include "tavik/summarize/chat_backend.h"
#include "tavik/summarize/chat_transport.h"

namespace tavik::summarize {

inline constexpr std::uint32_t ANTHROPIC_MAX_TOKENS = 8192;
inline constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";

class AnthropicChatBackend final : public ChatBackend {
 public:
  AnthropicChatBackend(crypto::SecretBytes api_key, std::string base_url, std::string model,
                       ChatTransport transport);

  std::expected<json::Value, SummarizeError> complete(std::string_view system, std::string_view user,
                                                      std::string_view name,
                                                      const json::Value& schema) const override;

  const std::string& model() const { return m_model; }

  // The request body (compact JSON), as complete() sends it.
  std::string request_body(std::string_view system, std::string_view user, std::string_view name,
                           const json::Value& schema) const;

 private:
  std::string m_base_url;
  std::string m_model;
  crypto::SecretBytes m_api_key;
  ChatTransport m_transport;
};

// The input of the first "tool_use" block of a messages reply.
std::expected<json::Value, SummarizeError> tool_use_input(const json::Value& reply);

}  // namespace tavik::summarize
