/*
 * Sends one chat request and returns the whole reply as text. chat_complete picks the route by the
 * provider's kind: the local worker process, the Anthropic messages request, or a chat completions
 * request to the gateway or another provider. The HTTP routes build a JSON body and headers, post
 * them through the shared transport, decode the response and pick the text out of it. The message
 * builder, the reply reader, the chunk parser and the error mapper also serve the streamed turn,
 * so a change to them affects both.
 */
#include "tavik/assistants/chat_client.h"

#include "chat_request_parts.h"
#include "tavik/assistants/builtin_model.h"
#include "tavik/json/json.h"
#include "tavik/summarize/openai_backend.h"

namespace tavik::assistants {

namespace {

// The request path of a URL ("/v1/chat/completions"), as error texts name it.
std::string url_path(std::string_view url) {
  // The search starts behind "://", or its own slashes would be taken for the path. With a
  // five-letter scheme the mark is at 5 and the search starts at 8. A URL without a path gives
  // "/", and a query string stays in the result.
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  return slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
}

summarize::ChatRequestBuilder post_builder(std::string url, std::string body, std::vector<http_client::Header> headers) {
  // The builder owns its URL, body and headers and copies them into a new request on each call, so
  // it can be called more than once and after the arguments are gone.
  return [url = std::move(url), body = std::move(body), headers = std::move(headers)]()
             -> std::expected<http_client::Request, http_client::Error> {
    http_client::Request request;
    request.method = http_client::Method::Post;
    request.url = url;
    request.headers = headers;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body;
    return request;
  };
}

AppResult<json::Value> decode(const http_client::Response& response, std::string_view prefix) {
  auto value = json::parse(response.body);
  if (!value) return std::unexpected(AppError::config(std::string(prefix) + value.error().to_string()));
  return std::move(*value);
}

// The first item of type "text" decides, and items of other types before it are passed over. A
// reply of another shape gives NO_ANSWER as a normal answer, not as an error.
std::string anthropic_reply_text(const json::Value& reply) {
  const json::Value* content = reply.find("content");
  if (content == nullptr || !content->is_array()) return std::string(NO_ANSWER);
  for (const json::Value& item : content->as_array()) {
    const json::Value* type = item.find("type");
    if (type == nullptr || !type->is_string() || type->as_string() != "text") continue;
    const json::Value* text = item.find("text");
    return text != nullptr && text->is_string() ? text->as_string() : std::string(NO_ANSWER);
  }
  return std::string(NO_ANSWER);
}

// The built-in model answers through its worker process, not HTTP.
AppResult<std::string> builtin_chat(const AiEnv& env, std::string_view system, const std::vector<ChatTurn>& turns,
                                    std::string_view label, std::uint32_t max_tokens) {
  if (!env.builtin) return std::unexpected(AppError::config(std::string(BUILTIN_MISSING_TEXT)));
  auto worker = env.builtin->acquire_worker();
  // An error from acquiring the worker is passed on unchanged. Only a failed chat gets the label
  // in front.
  if (!worker) return std::unexpected(std::move(worker).error());
  std::vector<summarize::WorkerMessage> messages;
  messages.reserve(turns.size());
  for (const auto& turn : turns) messages.push_back({turn.role, turn.content});
  auto reply = summarize::local_chat_once(**worker, system, messages, max_tokens);
  if (!reply) return std::unexpected(AppError::provider(std::string(label) + " failed: " + reply.error().to_string()));
  return std::move(*reply);
}

}  // namespace

json::Value build_chat_messages(std::string_view system, const std::vector<ChatTurn>& turns, bool with_system) {
  json::Array messages;
  // With `with_system` the system text becomes the first message, even when it is empty. The
  // Anthropic request passes false because it carries that text in a field of its own.
  if (with_system) messages.push_back(json::Object{{"role", "system"}, {"content", system}});
  for (const ChatTurn& turn : turns) messages.push_back(json::Object{{"role", turn.role}, {"content", turn.content}});
  return messages;
}

std::string chat_reply_text(const json::Value& reply) {
  const json::Value* choices = reply.find("choices");
  // The empty check must come before front(), which has no defined result on an empty array. Only
  // the first choice is read, and an unexpected shape gives NO_ANSWER.
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) return std::string(NO_ANSWER);
  const json::Value* message = choices->as_array().front().find("message");
  const json::Value* content = message != nullptr && message->is_object() ? message->find("content") : nullptr;
  return content != nullptr && content->is_string() ? content->as_string() : std::string(NO_ANSWER);
}

// Reads the text behind "data:" of one event line. `{"choices":[{"delta":{"content":"Hi"}}]}`
// gives a Token chunk with "Hi". A delta without content, such as one that only names the role,
// gives a default chunk, and so does text that isn't a JSON object.
StreamChunk parse_stream_chunk(std::string_view data) {
  const auto first = data.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // For " [DONE]" the first index is 1 and the last is 6, so 6 characters are kept. The last index
  // exists because a first one was found.
  data = data.substr(first, data.find_last_not_of(" \t\r\n") - first + 1);
  // The end marker is not valid JSON, so it has to be recognised before the parse, which would
  // otherwise drop it.
  if (data == "[DONE]") return {StreamChunk::Kind::Done, {}};
  auto value = json::parse(data);
  if (!value || !value->is_object()) return {};
  if (const json::Value* error = value->find("error")) {
    const json::Value* message = error->is_object() ? error->find("message") : nullptr;
    return {StreamChunk::Kind::Error, message != nullptr && message->is_string() ? message->as_string() : "stream error"};
  }
  const json::Value* choices = value->find("choices");
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) return {};
  const json::Value* delta = choices->as_array().front().find("delta");
  const json::Value* content = delta != nullptr ? delta->find("content") : nullptr;
  if (content == nullptr || !content->is_string() || content->as_string().empty()) return {};
  return {StreamChunk::Kind::Token, content->as_string()};
}

AppError map_qa_error(bool gateway, std::string_view label, const summarize::HttpError& failure) {
  if (const auto* transport = std::get_if<summarize::HttpError::Transport>(&failure.kind)) {
    return AppError::provider(std::string(label) + " failed: couldn't reach " +
                              (gateway ? "Tavik Cloud. " : "the AI provider. ") + transport->error.to_string());
  }
  // Any failure that isn't a Transport must be a Status here: std::get throws on another kind. The
  // message names the path of the URL without its host.
  const auto& status = std::get<summarize::HttpError::Status>(failure.kind);
  return AppError::provider(summarize::provider_error_text(label, url_path(status.url), status.status, status.body));
}

AppResult<std::string> chat_complete(const AiEnv& env, const ChatProvider& provider, std::string_view system,
                                     const std::vector<ChatTurn>& turns, std::string_view label,
                                     std::uint32_t max_tokens) {
  const summarize::ChatTransport transport = env.transport();
  if (provider.kind == ProviderKind::Local) return builtin_chat(env, system, turns, label, max_tokens);
  std::vector<http_client::Header> headers;
  if (provider.kind == ProviderKind::Anthropic) {
    const json::Value body = json::Object{{"model", provider.model},
                                          {"max_tokens", std::uint64_t{max_tokens}},
                                          {"system", system},
                                          {"messages", build_chat_messages(system, turns, false)}};
    if (provider.api_key) headers.emplace_back("x-api-key", std::string(provider.api_key->reveal()), true);
    headers.emplace_back("anthropic-version", "2023-06-01");
    // This body holds no temperature, so this route has no second request without one.
    auto sent = summarize::post_chat_json(
        label, post_builder(provider.base_url + "/messages", chat_request::compact(body), headers), transport);
    if (!sent) return std::unexpected(map_qa_error(false, label, sent.error()));
    auto reply = decode(*sent, "anthropic decode: ");
    if (!reply) return std::unexpected(std::move(reply).error());
    return anthropic_reply_text(*reply);
  }
  const bool gateway = provider.kind == ProviderKind::TavikGateway;
  json::Object body{{"messages", build_chat_messages(system, turns, true)}, {"temperature", chat_request::TEMPERATURE}};
  std::string url;
  // The gateway request names no model and takes its URL from the account. A provider without an
  // account gets a default one, and the Authorization header is added only if there is a token.
  if (gateway) {
    body.emplace("max_tokens", std::uint64_t{max_tokens});
    const summarize::GatewayAccount account = provider.gateway.value_or(summarize::GatewayAccount{});
    url = account.chat_url;
    if (account.bearer_token) {
      const auto& token = *account.bearer_token;
      // The token is a run of bytes, so its length is passed along and no terminator is needed.
      headers.emplace_back("Authorization",
                           "Bearer " + std::string(reinterpret_cast<const char*>(token.data()), token.size()), true);
    }
  } else {
    body.emplace("model", provider.model);
    const bool openai_host = provider.base_url.find(summarize::OPENAI_API_HOST) != std::string::npos;
    // The limit goes out under exactly one of the two names, chosen by whether the base URL holds
    // the OpenAI host.
    body.emplace(openai_host ? "max_completion_tokens" : "max_tokens", std::uint64_t{max_tokens});
    url = provider.base_url + "/chat/completions";
    if (provider.api_key) headers.emplace_back("Authorization", "Bearer " + std::string(provider.api_key->reveal()), true);
  }
  auto sent = summarize::post_chat_json(label, post_builder(url, chat_request::compact(body), headers), transport);
  if (!sent && !gateway && chat_request::temperature_refused(sent.error())) {
    // Some models take only their default temperature; asked once more
    // without one.
    body.erase("temperature");
    // The builder holds finished text, so the shortened body is written out again. The new result
    // replaces the first, and the checks below judge the last request only.
    sent = summarize::post_chat_json(label, post_builder(url, chat_request::compact(body), headers), transport);
  }
  if (!sent) return std::unexpected(map_qa_error(gateway, label, sent.error()));
  auto reply = decode(*sent, "chat decode: ");
  if (!reply) return std::unexpected(std::move(reply).error());
  return chat_reply_text(*reply);
}

}  // namespace tavik::assistants
