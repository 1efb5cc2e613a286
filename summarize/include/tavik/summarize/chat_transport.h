#pragma once
// The one blocking exchange every chat request to an HTTP provider passes
// through (post_chat_json): it sends what the calling backend builds, logs
// every answer at debug level (label, method, URL, status; never a header,
// a key or a body), waits and asks again while the provider answers 429,
// and turns failures into the user-facing texts of the engine's errors.
//
// Fixed limits: at most 4 attempts (3 waits); the wait after attempt n is
// the reply's Retry-After in seconds when it reads, else 2^n seconds, and
// never more than 30 seconds; an error text quotes at most 500 characters
// of the reply body.
//
// Thread contract: post_chat_json blocks the calling worker thread, waits
// included; exchanges on different threads are independent. The other
// functions are pure.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tavik/http_client/http_client.h"
#include "tavik/summarize/summarize_error.h"

namespace tavik::summarize {

inline constexpr int CHAT_MAX_ATTEMPTS = 4;
inline constexpr std::uint64_t CHAT_MAX_WAIT_SECONDS = 30;
inline constexpr std::size_t ERROR_BODY_MAX_CHARS = 500;
// Every client that talks to a language-model provider: the reply's head
// within this time, and its body again within this time.
inline constexpr std::chrono::seconds CHAT_TIME_LIMIT{180};

// Sleeps the calling thread for a 429 wait; tests put their own.
using ChatSleep = std::function<void(std::chrono::seconds)>;

// What a chat backend sends with: its HTTP client and the 429 sleep.
struct ChatTransport {
  http_client::HttpClient client;
  ChatSleep sleep;
};

// A client with the chat time limits and a real sleep.
ChatTransport default_chat_transport();

// A failed exchange: no answer arrived (Transport), or the provider
// answered with a status outside 200-299 after the 429 retries (Status).
struct HttpError {
  struct Transport {
    http_client::Error error;
  };
  struct Status {
    std::string url;   // the URL that answered
    std::string body;  // as received (invalid UTF-8 replaced); empty when it could not be read
    std::uint16_t status = 0;
  };
  std::variant<Transport, Status> kind;
};

// Builds one fresh request per attempt, or fails (nothing is sent then).
using ChatRequestBuilder = std::function<std::expected<http_client::Request, http_client::Error>()>;

// Sends the POST the builder makes and returns the 2xx response (its body
// read) or the failure. `label` names the exchange in logs and errors.
std::expected<http_client::Response, HttpError> post_chat_json(std::string_view label,
                                                               const ChatRequestBuilder& build,
                                                               const ChatTransport& transport);

// Receives the body of the 2xx answer piece by piece as it arrives; false
// stops the exchange (then a Transport error of kind Aborted).
using ChatBodySink = std::function<bool(const http_client::ResponseHead& head, std::string_view piece)>;

// As post_chat_json, with the 2xx answer's body handed to `sink` instead of
// collected (the Response's body stays empty) and without the client's body
// cap. A failed status's body is still collected for its error text. A
// Transport error that carries a 2xx head broke off while the body was
// being read.
std::expected<http_client::Response, HttpError> stream_chat_json(std::string_view label,
                                                                 const ChatRequestBuilder& build,
                                                                 const ChatTransport& transport,
                                                                 const ChatBodySink& sink);

// The whole seconds of a reply's Retry-After header when it is a plain
// unsigned decimal number (one leading "+" allowed); none otherwise, an
// HTTP date included.
std::optional<std::uint64_t> parse_retry_after(const http_client::ResponseHead& head);

// Http for a transport failure, Provider (with provider_error_text) for a
// failed status.
SummarizeError map_http_error(const HttpError& error, std::string_view label);

// "<label> failed: <status text> (HTTP <status> from <url>)" and, when the
// trimmed body is not empty, " — " and at most 500 of its characters.
std::string provider_error_text(std::string_view label, std::string_view url, std::uint16_t status,
                                std::string_view body);

// The text cut to 500 characters (Unicode scalar values) with "… (truncated)"
// after it when it is longer.
std::string truncate_error_body(std::string_view text);

}  // namespace tavik::summarize
