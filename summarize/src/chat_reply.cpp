/*
 * Builds the JSON text and headers of a chat request and turns the HTTP answer back into JSON. A
 * backend composes its body with compact_json and system_with_schema, then post_for_json sends it,
 * maps a failed exchange to a SummarizeError and decodes the body. For a chat-completions reply,
 * chat_completion_value then digs out the model's text and decodes that as JSON in turn.
 */
#include "chat_reply.h"

#include "tavik/json/json.h"

namespace tavik::summarize::detail {

std::string compact_json(const json::Value& value) {
  auto text = json::write(value);
  return text ? std::move(*text) : std::string();
}

std::string system_with_schema(std::string_view system, const json::Value& schema) {
  return std::string(system) +
         "\n\nRespond with a single JSON object and nothing else. It MUST conform to this JSON Schema:\n" +
         compact_json(schema);
}

std::expected<json::Value, SummarizeError> reply_json(const http_client::Response& response) {
  auto value = json::parse(response.body);
  if (!value) return std::unexpected(SummarizeError(SummarizeError::Http{"error decoding response body: " + value.error().to_string()}));
  return std::move(*value);
}

// A missing or empty choices array, a missing message and a content that is not a string, such as
// null, all end in the same Parse error. The content is a string that itself holds JSON, hence a
// second parse: the text {"a":1} comes back as an object with the member a.
std::expected<json::Value, SummarizeError> chat_completion_value(const json::Value& reply) {
  const json::Value* choices = reply.find("choices");
  const json::Value* content = nullptr;
  if (choices != nullptr && choices->is_array() && !choices->as_array().empty()) {
    const json::Value* message = choices->as_array().front().find("message");
    if (message != nullptr) content = message->find("content");
  }
  if (content == nullptr || !content->is_string()) {
    return std::unexpected(SummarizeError(SummarizeError::Parse{"no choices[0].message.content"}));
  }
  auto value = json::parse(content->as_string());
  if (!value) return std::unexpected(SummarizeError(SummarizeError::Parse{"content json: " + value.error().to_string()}));
  return std::move(*value);
}

std::expected<json::Value, SummarizeError> post_for_json(std::string_view label, const std::string& url,
                                                         const std::string& body,
                                                         const std::function<void(http_client::Request&)>& add_headers,
                                                         const ChatTransport& transport) {
  // The builder captures by reference, which holds because post_chat_json finishes every attempt
  // before it returns.
  auto response = post_chat_json(
      label,
      [&]() -> std::expected<http_client::Request, http_client::Error> {
        http_client::Request request{http_client::Method::Post, url, {}, body};
        add_headers(request);
        request.headers.push_back(json_content_type());
        return request;
      },
      transport);
  // A status outside 200 to 299 arrives here as an error too, so reply_json sees the bodies of
  // successful answers alone.
  if (!response) return std::unexpected(map_http_error(response.error(), label));
  return reply_json(*response);
}

http_client::Header json_content_type() { return {"Content-Type", "application/json"}; }

http_client::Header secret_header(std::string name, std::string_view prefix, const crypto::SecretBytes& key) {
  http_client::Header header(std::move(name), std::string(), true);
  // With the full length reserved, both appends fit without the string growing in between.
  header.value.reserve(prefix.size() + key.size());
  header.value.append(prefix).append(key_text(key));
  return header;
}

// The view borrows the key's bytes, so it must not outlive the key or a change to it.
std::string_view key_text(const crypto::SecretBytes& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

crypto::SecretBytes key_bytes(std::string_view key) { return crypto::SecretBytes(key.begin(), key.end()); }

}  // namespace tavik::summarize::detail
