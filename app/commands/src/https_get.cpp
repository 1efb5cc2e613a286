#include "https_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tavik::commands {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Sink {
  CURL* curl = nullptr;
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  // Only a successful answer's body is kept; an error page is passed over.
  long status = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return bytes;
  if (sink->body.size() + bytes > sink->limit) {
    sink->too_large = true;
    return 0;  // Ends the transfer.
  }
  sink->body.append(data, bytes);
  return bytes;
}

bool global_init() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

std::expected<HttpsResponse, HttpsError> https_get(const HttpsRequest& request) {
  if (!request.url.starts_with("https://")) {
    return std::unexpected(HttpsError{HttpsError::Kind::Client, "only https addresses are used: " + request.url});
  }
  if (!global_init()) return std::unexpected(HttpsError{HttpsError::Kind::Client, "libcurl could not start"});
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(HttpsError{HttpsError::Kind::Client, "libcurl could not make a handle"});
  CURL* curl = handle.get();

  Sink sink;
  sink.curl = curl;
  sink.limit = request.max_body_bytes;
  char detail[CURL_ERROR_SIZE] = {};
  const auto ms = static_cast<long>(request.time_limit.count());
  bool set = curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
             // https only, also for every redirect: a redirect to a plain
             // http address ends the request.
             curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ms) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str()) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (set && request.ca_file) set = curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str()) == CURLE_OK;
  if (!set)
    return std::unexpected(
        HttpsError{HttpsError::Kind::Client, detail[0] != '\0' ? detail : "libcurl refused an option"});

  const CURLcode code = curl_easy_perform(curl);
  if (sink.too_large) {
    return std::unexpected(HttpsError{
        HttpsError::Kind::TooLarge, "the answer is larger than " + std::to_string(request.max_body_bytes) + " bytes"});
  }
  if (code != CURLE_OK) {
    return std::unexpected(
        HttpsError{HttpsError::Kind::Transfer, detail[0] != '\0' ? detail : curl_easy_strerror(code)});
  }
  HttpsResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace tavik::commands
