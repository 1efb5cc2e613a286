/*
 * Posts a JSON body to a webhook with the configured credentials as headers, and turns the outcome
 * into success or a provider error. The body is serialized once and sent at most twice: a 429 or
 * 5xx reply to the first attempt leads to a pause and one more try. Error texts show the target
 * only in its shortened form and quote no more than the start of the reply.
 */
#include "tavik/integrations/webhooks/webhook_client.h"

#include <fmt/format.h>

#include <thread>

#include "tavik/base/utf8.h"
#include "tavik/http_client/http_client.h"
#include "tavik/json/json.h"

namespace tavik::integrations {

namespace {

using foundation::AppError;

// Bounds how much of a reply body enters the error text, which push_session_to_integration can in
// turn write into the history.
constexpr std::size_t REPLY_QUOTE_CHARS = 300;

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

// The first `count` characters (scalar values) of UTF-8 text.
bool retryable(unsigned status) { return status == 429 || (status >= 500 && status <= 599); }

// Auth that is neither bearer nor header gives an empty list, so the request then goes out without
// credentials.
std::vector<http_client::Header> auth_headers(const vault::WebhookAuth& auth) {
  std::vector<http_client::Header> headers;
  if (const auto* bearer = std::get_if<vault::BearerAuth>(&auth)) {
    headers.emplace_back("authorization", "Bearer " + std::string(bearer->token.reveal()), true);
  } else if (const auto* header = std::get_if<vault::HeaderAuth>(&auth)) {
    headers.emplace_back(header->name, std::string(header->value.reveal()), true);
  }
  return headers;
}

}  // namespace

// Drops user info, path and query, since a webhook URL can carry its token in any of them. After
// the scheme, `user:pw@host:8443/hook?k=1` is reduced to `host:8443`.
std::string webhook_display_address(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "(unusable address)";
  std::string_view rest = url.substr(scheme_end + 3);
  // This cut has to come before the '@' search, or an '@' inside the path would be taken for the
  // end of the user info.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Searching from the right removes the whole user info even when a password contains a raw '@'.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return fmt::format("{}://{}", url.substr(0, scheme_end), rest);
}

// A status missing from the table still gives readable text: 418 becomes "418 <unknown status
// code>".
std::string http_status_text(unsigned status) {
  const std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::expected<void, AppError> webhook_http_client(std::string_view url, const vault::WebhookAuth& auth,
                                                  const json::Value& body, const WebhookOptions& options) {
  // Done before the loop, so both attempts send the same text and a body that can't be written
  // fails without any request.
  auto text = json::write(body);
  if (!text) return std::unexpected(AppError::provider("http client: " + text.error().to_string()));
  http_client::ClientOptions client_options;
  client_options.limits.total = options.timeout;
  client_options.redirects = http_client::Redirects::SameOrigin;
  client_options.max_redirects = 10;
  client_options.ca_file = options.ca_file;
  const http_client::HttpClient client(client_options);
  for (int attempt = 1;; ++attempt) {
    http_client::Request request{.method = http_client::Method::Post, .url = std::string(url), .headers = {}, .body = *text};
    request.headers.emplace_back("content-type", "application/json");
    for (auto& header : auth_headers(auth)) request.headers.push_back(std::move(header));
    auto reply = client.send(request);
    // Getting no reply ends the call even on the first attempt; only a received status can lead to
    // a second one.
    if (!reply) {
      return std::unexpected(
          AppError::provider(fmt::format("POST {}: {}", webhook_display_address(url), reply.error().text)));
    }
    if (reply->status >= 200 && reply->status <= 299) return {};
    // A 503 followed by 200 is a success, 503 twice reports the second reply, and 404 fails at
    // once. The pause blocks the calling thread.
    if (attempt == 1 && retryable(reply->status)) {
      std::this_thread::sleep_for(options.retry_pause);
      continue;
    }
    return std::unexpected(
        AppError::provider(fmt::format("webhook returned {}: {}", http_status_text(reply->status),
                                       std::string(base::utf8_prefix(reply->body, REPLY_QUOTE_CHARS)))));
  }
}

}  // namespace tavik::integrations
