#pragma once
// The chat backend of the cloud gateway (provider id "tavik_gateway"): a
// chat-completions exchange with the gateway's own endpoint, authorised by
// the bearer token of the user's gateway account. The gateway picks the
// model, so none is sent.
//
// Request: POST <chat_url> with the bearer token when the account has one,
// a compact body with keys in byte order at every level: max_tokens (8192),
// messages (the system prompt with the schema instruction, then the user
// message), response_format {"type":"json_object"}.
//
// Thread contract: as ChatBackend (chat_backend.h).

#include <optional>
#include <string>

#include "tavik/crypto/secret.h"
#include "tavik/summarize/chat_backend.h"
#include "tavik/summarize/chat_transport.h"

namespace tavik::summarize {

inline constexpr std::uint32_t GATEWAY_MAX_TOKENS = 8192;

// The gateway's chat endpoint of this build (a build setting, like the
// update endpoint).
std::string default_gateway_chat_url();

// What reaches the gateway: its chat endpoint and the account's token.
struct GatewayAccount {
  std::string chat_url = default_gateway_chat_url();
  std::optional<crypto::SecretBytes> bearer_token;
};

class GatewayChatBackend final : public ChatBackend {
 public:
  GatewayChatBackend(GatewayAccount account, std::string label, ChatTransport transport);

  // `name` is not used: the backend's own label names every exchange.
  std::expected<json::Value, SummarizeError> complete(std::string_view system, std::string_view user,
                                                      std::string_view name,
                                                      const json::Value& schema) const override;

  const std::string& label() const { return m_label; }

  // The request body (compact JSON), as complete() sends it.
  std::string request_body(std::string_view system, std::string_view user, const json::Value& schema) const;

 private:
  GatewayAccount m_account;
  std::string m_label;
  ChatTransport m_transport;
};

}  // namespace tavik::summarize
