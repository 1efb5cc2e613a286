/*
 * Gets a structured answer by offering the model a single tool and forcing a call to it, then
 * returning that call's input. complete builds the body, posts it through the shared helper and
 * hands the parsed reply to tool_use_input; a failed post returns before any reply is read. Both
 * methods are const and keep nothing between calls.
 */
#include "tavik/summarize/anthropic_backend.h"

#include "chat_reply.h"
#include "tavik/base/try.h"

namespace tavik::summarize {

AnthropicChatBackend::AnthropicChatBackend(crypto::SecretBytes api_key, std::string base_url, std::string model,
                                           ChatTransport transport)
    : m_base_url(std::move(base_url)),
      m_model(std::move(model)),
      m_api_key(std::move(api_key)),
      m_transport(std::move(transport)) {}

// The schema travels as the tool's input_schema, and tool_choice names that same tool, so the
// model has to answer with a call rather than free text. Both places must carry the same name, or
// the choice would point at a tool that is not offered.
std::string AnthropicChatBackend::request_body(std::string_view system, std::string_view user, std::string_view name,
                                               const json::Value& schema) const {
  json::Object body{
      {"model", m_model},
      {"max_tokens", ANTHROPIC_MAX_TOKENS},
      {"system", system},
      {"tools", json::Array{json::Object{
                    {"name", name}, {"description", "Emit the structured result."}, {"input_schema", schema}}}},
      {"tool_choice", json::Object{{"type", "tool"}, {"name", name}}},
      {"messages", json::Array{json::Object{{"role", "user"}, {"content", user}}}},
  };
  return detail::compact_json(body);
}

std::expected<json::Value, SummarizeError> AnthropicChatBackend::complete(std::string_view system,
                                                                          std::string_view user, std::string_view name,
                                                                          const json::Value& schema) const {
  const std::string body = request_body(system, user, name, schema);
  // Trailing slashes go first, so a base ending in "/v1/" gives "/v1/messages" and not
  // "/v1//messages".
  const std::string url = std::string(http_client::without_trailing_slashes(m_base_url)) + "/messages";
  const json::Value reply = TRY(detail::post_for_json(
      name, url, body,
      [&](http_client::Request& request) {
        request.headers.push_back(detail::secret_header("x-api-key", "", m_api_key));
        request.headers.emplace_back("anthropic-version", std::string(ANTHROPIC_VERSION));
      },
      m_transport));
  return tool_use_input(reply);
}

// Blocks of other types, such as text before the call, are skipped. A reply without a content
// array, without a tool_use block, or whose first such block has no input ends in the same Parse
// error. Whether the input fits the schema is not checked here.
std::expected<json::Value, SummarizeError> tool_use_input(const json::Value& reply) {
  const json::Value* content = reply.find("content");
  if (content != nullptr && content->is_array()) {
    for (const json::Value& block : content->as_array()) {
      const json::Value* type = block.find("type");
      if (type == nullptr || !type->is_string() || type->as_string() != "tool_use") continue;
      // The first tool call decides, with or without an input.
      if (const json::Value* input = block.find("input")) return *input;
      break;
    }
  }
  return std::unexpected(SummarizeError(SummarizeError::Parse{"no tool_use block in response"}));
}

}  // namespace tavik::summarize
