#pragma once
// Pieces the HTTP chat backends share: the JSON text of a request body, the
// schema instruction of the chat-completions prompt, the reading of a reply
// body and of a chat-completions reply's content, and the key headers.
//
// Pure functions; any thread.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tavik/crypto/secret.h"
#include "tavik/http_client/http_client.h"
#include "tavik/json/value.h"
#include "tavik/summarize/chat_transport.h"
#include "tavik/summarize/summarize_error.h"

namespace tavik::summarize::detail {

// Compact JSON with the keys of every object in byte order (the generic
// value keeps them so); the empty text when it cannot be written.
std::string compact_json(const json::Value& value);

// The system prompt followed by the instruction to answer with one JSON
// object that conforms to the schema, and the schema itself.
std::string system_with_schema(std::string_view system, const json::Value& schema);

// The reply body as one JSON value; a body that is not JSON is an Http
// error, as the client's own decoding would report it.
std::expected<json::Value, SummarizeError> reply_json(const http_client::Response& response);

// choices[0].message.content of a chat-completions reply, read as one JSON
// value with white space around it allowed.
std::expected<json::Value, SummarizeError> chat_completion_value(const json::Value& reply);

// POSTs the JSON `body` to `url` through post_chat_json (a fresh request
// per attempt, with the headers `add_headers` puts before the content
// type) and reads the reply body as one JSON value. Failures come back as
// the transport maps them for `label`.
std::expected<json::Value, SummarizeError> post_for_json(std::string_view label, const std::string& url,
                                                         const std::string& body,
                                                         const std::function<void(http_client::Request&)>& add_headers,
                                                         const ChatTransport& transport);

// Request headers: the content type of a JSON body, and a key (a secret
// header, wiped when released).
http_client::Header json_content_type();
http_client::Header secret_header(std::string name, std::string_view prefix, const crypto::SecretBytes& key);

// The key's bytes as text.
std::string_view key_text(const crypto::SecretBytes& key);
crypto::SecretBytes key_bytes(std::string_view key);

}  // namespace tavik::summarize::detail
