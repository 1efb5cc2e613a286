/*
 * Sends one chat completions request and turns the answer into a JSON value. Control runs through
 * complete: request_body builds the text, detail::post_for_json posts it through the stored
 * transport, and detail::chat_completion_value reads the reply. The settings are taken at
 * construction and both methods are const, so a call changes nothing for the next one.
 */
#include "tavik/summarize/openai_backend.h"

#include "chat_reply.h"
#include "tavik/base/try.h"

namespace tavik::summarize {

OpenAiChatBackend::OpenAiChatBackend(std::optional<crypto::SecretBytes> api_key, std::string base_url,
                                     std::string model, bool json_schema, ChatTransport transport)
    : m_base_url(std::move(base_url)),
      m_model(std::move(model)),
      m_api_key(std::move(api_key)),
      m_transport(std::move(transport)),
      m_json_schema(json_schema) {}

std::string OpenAiChatBackend::request_body(std::string_view system, std::string_view user, std::string_view name,
                                            const json::Value& schema) const {
  json::Object response_format;
  // The schema goes into response_format only in json_schema mode. In json_object mode the system
  // message, built with the same schema below, is the only place that can carry it.
  if (m_json_schema) {
    response_format["type"] = "json_schema";
    response_format["json_schema"] = json::Object{{"name", name}, {"strict", false}, {"schema", schema}};
  } else {
    response_format["type"] = "json_object";
  }
  // The token limit is sent under exactly one key, chosen by whether the base URL contains
  // OPENAI_API_HOST.
  const bool openai_host = m_base_url.find(OPENAI_API_HOST) != std::string::npos;
  json::Object body{
      {"model", m_model},
      {"messages", json::Array{json::Object{{"role", "system"}, {"content", detail::system_with_schema(system, schema)}},
                               json::Object{{"role", "user"}, {"content", user}}}},
      {"response_format", std::move(response_format)},
      {openai_host ? "max_completion_tokens" : "max_tokens", m_max_tokens},
  };
  return detail::compact_json(body);
}

std::expected<json::Value, SummarizeError> OpenAiChatBackend::complete(std::string_view system, std::string_view user,
                                                                       std::string_view name,
                                                                       const json::Value& schema) const {
  const std::string body = request_body(system, user, name, schema);
  // Slashes are trimmed first, so bases ending in "/v1" and "/v1/" both give
  // "/v1/chat/completions".
  const std::string url = std::string(http_client::without_trailing_slashes(m_base_url)) + "/chat/completions";
  const json::Value reply = TRY(detail::post_for_json(
      name, url, body,
      [&](http_client::Request& request) {
        // Without a key no Authorization header is sent at all, rather than an empty one.
        if (m_api_key) request.headers.push_back(detail::secret_header("Authorization", "Bearer ", *m_api_key));
      },
      m_transport));
  return detail::chat_completion_value(reply);
}

}  // namespace tavik::summarize
