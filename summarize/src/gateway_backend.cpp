/*
 * Runs one chat completion against the gateway address held in the account and returns the model's
 * answer as JSON. complete builds the body, posts it through the shared helper with the optional
 * bearer token, and unpacks the content of the first choice.
 */
#include "tavik/summarize/gateway_backend.h"

#include "chat_reply.h"
#include "tavik/base/try.h"

namespace tavik::summarize {

std::string default_gateway_chat_url() { return TAVIK_GATEWAY_CHAT_URL; }

GatewayChatBackend::GatewayChatBackend(GatewayAccount account, std::string label, ChatTransport transport)
    : m_account(std::move(account)), m_label(std::move(label)), m_transport(std::move(transport)) {}

std::string GatewayChatBackend::request_body(std::string_view system, std::string_view user,
                                             const json::Value& schema) const {
  // The response_format asks for some JSON object without naming its shape, so the schema travels
  // in the system message.
  json::Object body{
      {"max_tokens", GATEWAY_MAX_TOKENS},
      {"messages", json::Array{json::Object{{"role", "system"}, {"content", detail::system_with_schema(system, schema)}},
                               json::Object{{"role", "user"}, {"content", user}}}},
      {"response_format", json::Object{{"type", "json_object"}}},
  };
  return detail::compact_json(body);
}

std::expected<json::Value, SummarizeError> GatewayChatBackend::complete(std::string_view system, std::string_view user,
                                                                        std::string_view /*name*/,
                                                                        const json::Value& schema) const {
  const std::string body = request_body(system, user, schema);
  // TRY leaves complete at once with the mapped error when the exchange or the decoding of the
  // body fails.
  const json::Value reply = TRY(detail::post_for_json(
      m_label, m_account.chat_url, body,
      [&](http_client::Request& request) {
        // An account without a token sends no Authorization header at all, rather than an empty
        // one.
        if (m_account.bearer_token) {
          request.headers.push_back(detail::secret_header("Authorization", "Bearer ", *m_account.bearer_token));
        }
      },
      m_transport));
  return detail::chat_completion_value(reply);
}

}  // namespace tavik::summarize
