#pragma once
// The one POST of a JSON body to a webhook: a 15-second limit per exchange,
// one retry after a pause on 429 or 5xx, redirects followed only within the
// webhook's own scheme, host and port (a credential never leaves its
// origin; a redirect elsewhere fails the push naming its status).
//
// Errors and logs name a webhook by scheme and host only, since a webhook's
// path often carries a secret.
//
// Thread contract: blocking; call from a worker thread, never the UI thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/json/value.h"
#include "tavik/vault/integration.h"

namespace tavik::integrations {

struct WebhookOptions {
  std::chrono::milliseconds timeout{15'000};
  std::chrono::milliseconds retry_pause{2'000};
  // Certificates to trust instead of the system's (tests use their own CA).
  std::optional<std::filesystem::path> ca_file;
};

// "scheme://host[:port]" of the URL, without user, path, query or fragment;
// "(unusable address)" for a URL that does not parse.
std::string webhook_display_address(std::string_view url);

// "404 Not Found"; a number without a standard phrase gets
// "<unknown status code>".
std::string http_status_text(unsigned status);

// POSTs the body (compact, keys in byte order) to the webhook. Errors
// (Provider): "POST {address}: {error}" when nothing usable came back;
// "webhook returned {status}: {first 300 characters of the reply}".
std::expected<void, foundation::AppError> webhook_http_client(std::string_view url, const vault::WebhookAuth& auth,
                                                              const json::Value& body,
                                                              const WebhookOptions& options = {});

}  // namespace tavik::integrations
