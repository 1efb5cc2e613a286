#pragma once
// One HTTPS GET through libcurl, restricted to https (redirects included),
// with a time limit, a user agent and a cap on the body's size.
//
// Thread contract: any thread; each call uses its own handle.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavik::commands {

struct HttpsRequest {
  std::string url;
  std::string user_agent;
  std::chrono::milliseconds time_limit{10000};
  std::size_t max_body_bytes = 0;
  std::optional<std::filesystem::path> ca_file;
};

struct HttpsResponse {
  long status = 0;
  std::string body;
};

// Why a request failed.
struct HttpsError {
  enum class Kind { Client, Transfer, TooLarge } kind;
  std::string text;
};

std::expected<HttpsResponse, HttpsError> https_get(const HttpsRequest& request);

}  // namespace tavik::commands
