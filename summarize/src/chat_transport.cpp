/*
 * Sends chat requests over HTTP, repeats those answered with 429, and words the failures for the
 * user. post_chat_json and stream_chat_json differ just in how the body is read; both hand a send
 * function to exchange_with_retry, which builds a new request per attempt and decides between
 * returning, waiting and failing. A failure leaves as an HttpError, either Transport or Status.
 * map_http_error later turns it into a SummarizeError, using the status wording and the shortened
 * body text.
 */
#include "tavik/summarize/chat_transport.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "loggable_url.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"

namespace tavik::summarize {

namespace {

constexpr const char* ERROR_TARGET = "summarize::error";
constexpr const char* HTTP_TARGET = "summarize::http";

std::string_view status_text(std::uint16_t status) {
  switch (status) {
    case 400: return "the request was rejected — likely an unsupported model or bad parameters";
    case 401: return "the API key was rejected (unauthorized)";
    case 403: return "access was forbidden — the key may lack permission, or the model/region is blocked";
    case 404: return "the endpoint or model wasn't found — check the base URL and model id";
    case 408: return "the provider timed out";
    case 413:
    case 422: return "the provider rejected the request — the transcript may be too long for this model";
    case 429: return "rate limited by the provider — too many requests";
    default: break;
  }
  // Covers the rest of the 5xx range, for example 503; other unlisted codes, such as 409, get the
  // general wording.
  if (status >= 500 && status <= 599) return "the provider is having trouble (server error) — try again shortly";
  return "the provider returned an error";
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Invalid bytes are replaced here, since truncate_error_body counts characters on the assumption
// that its text is UTF-8.
HttpError status_error(const http_client::ResponseHead& head, std::string_view body) {
  return HttpError{HttpError::Status{head.url, base::utf8_lossy(body), head.status}};
}

}  // namespace

// The pause between attempts is a member of the transport, so a caller can supply one that does
// not block. This default blocks the calling thread.
ChatTransport default_chat_transport() {
  http_client::ClientOptions options;
  options.limits.head = CHAT_TIME_LIMIT;
  options.limits.body = CHAT_TIME_LIMIT;
  return ChatTransport{http_client::HttpClient(std::move(options)),
                       [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); }};
}

namespace {

// One attempt's exchange: the answer (any status) or why none came.
using SendOnce = std::function<std::expected<http_client::Response, http_client::Error>(const http_client::Request&)>;

// The attempts of one chat request: 429 waits, the debug line per answer,
// and the failure kinds, whatever way the body is read.
std::expected<http_client::Response, HttpError> exchange_with_retry(std::string_view label,
                                                                    const ChatRequestBuilder& build,
                                                                    const ChatTransport& transport,
                                                                    const SendOnce& send_once) {
  // The loop has no end condition of its own: each pass returns unless it was a 429 with attempts
  // left.
  for (int attempt = 1;; ++attempt) {
    auto request = build();
    if (!request) return std::unexpected(HttpError{HttpError::Transport{std::move(request.error())}});
    auto reply = send_once(*request);
    // Without a head no answer came at all, so there is no status to judge and the request is not
    // tried again.
    if (!reply && !reply.error().head) {
      return std::unexpected(HttpError{HttpError::Transport{std::move(reply.error())}});
    }
    // A head whose body could not be read still counts as the answer; its
    // body is then empty (and a success without its body is a failure).
    const http_client::ResponseHead& head = reply ? static_cast<const http_client::ResponseHead&>(*reply)
                                                  : *reply.error().head;
    TAVIK_LOG_DEBUG(ERROR_TARGET, "http {}: {} {} -> {}", label, "POST", loggable_url(head.url), head.status);
    if (is_success(head.status)) {
      // The status says success but the body was lost, so the reading error is passed on as a
      // Transport failure.
      if (!reply) return std::unexpected(HttpError{HttpError::Transport{std::move(reply.error())}});
      return std::move(*reply);
    }
    // The last attempt fails this test, so its 429 falls through to the status error below and is
    // reported like other refusals.
    if (head.status == 429 && attempt < CHAT_MAX_ATTEMPTS) {
      // The server's Retry-After wins; without a usable one the wait doubles, 2 seconds after
      // attempt 1 and 4 after attempt 2. Either value is capped, so a large header cannot hold the
      // caller longer than CHAT_MAX_WAIT_SECONDS.
      const std::uint64_t wait = std::min(parse_retry_after(head).value_or(std::uint64_t{1} << attempt),
                                          CHAT_MAX_WAIT_SECONDS);
      TAVIK_LOG_WARN(HTTP_TARGET, "chat rate limited (429): waiting {}s then retry ({}/{})", wait, attempt,
                     CHAT_MAX_ATTEMPTS);
      transport.sleep(std::chrono::seconds(wait));
      continue;
    }
    return std::unexpected(status_error(head, reply ? std::string_view(reply->body) : std::string_view()));
  }
}

// An error text quotes 500 characters of a failed status's body; a little
// more than that many bytes is kept.
constexpr std::size_t ERROR_BODY_KEEP_BYTES = 64 * 1024;

}  // namespace

std::expected<http_client::Response, HttpError> post_chat_json(std::string_view label,
                                                               const ChatRequestBuilder& build,
                                                               const ChatTransport& transport) {
  return exchange_with_retry(label, build, transport,
                             [&](const http_client::Request& request) { return transport.client.send(request); });
}

// The sink receives the pieces of successful answers alone, so a 429 that is retried leaves
// nothing in its output. On success the returned body is empty, because the content has already
// gone to the sink.
std::expected<http_client::Response, HttpError> stream_chat_json(std::string_view label,
                                                                 const ChatRequestBuilder& build,
                                                                 const ChatTransport& transport,
                                                                 const ChatBodySink& sink) {
  return exchange_with_retry(label, build, transport, [&](const http_client::Request& request) {
    // Declared inside the send function so that each attempt starts empty and one refusal's text
    // does not run into the next.
    std::string failed_body;
    auto reply = transport.client.stream(request, [&](const http_client::ResponseHead& head, std::string_view piece) {
      if (is_success(head.status)) return sink(head, piece);
      // The inner min keeps the unsigned subtraction from wrapping. With 65,000 bytes kept, 536
      // more fit, so a piece of 1,000 is cut to 536; once the limit is reached, later pieces add
      // nothing.
      failed_body.append(piece.substr(0, ERROR_BODY_KEEP_BYTES - std::min(ERROR_BODY_KEEP_BYTES, failed_body.size())));
      return true;
    });
    if (reply) reply->body = std::move(failed_body);
    return reply;
  });
}

// Accepts whole seconds: "5" and "+5" give 5. A date, "1.5", "-3" or an empty value gives nothing,
// and the caller falls back to its own doubling wait.
std::optional<std::uint64_t> parse_retry_after(const http_client::ResponseHead& head) {
  const auto value = head.header("retry-after");
  if (!value) return std::nullopt;
  const bool visible = std::ranges::all_of(*value, [](unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
  if (!visible) return std::nullopt;
  std::string_view digits = *value;
  // std::from_chars does not take a leading plus, so one is removed here; a second one fails the
  // digit test.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // past 64 bits
  return seconds;
}

SummarizeError map_http_error(const HttpError& error, std::string_view label) {
  if (const auto* transport = std::get_if<HttpError::Transport>(&error.kind)) {
    return SummarizeError(SummarizeError::Http{transport->error.text});
  }
  // std::get throws if the kind is not Status, so a further kind of HttpError would need its own
  // branch before this line.
  const auto& status = std::get<HttpError::Status>(error.kind);
  // The status goes along as a number beside the text, so callers need not search the message for
  // it.
  return SummarizeError(SummarizeError::Provider{provider_error_text(label, loggable_url(status.url), status.status, status.body),
                                 status.status});
}

std::string provider_error_text(std::string_view label, std::string_view url, std::uint16_t status,
                                std::string_view body) {
  const std::string_view trimmed = base::trim_unicode_white(body);
  std::string text = std::string(label) + " failed: " + std::string(status_text(status)) + " (HTTP " +
                     std::to_string(status) + " from " + std::string(url) + ")";
  // A body of nothing but white space adds no dash and no quote, and the message ends at the
  // closing bracket.
  if (!trimmed.empty()) text += " — " + truncate_error_body(trimmed);
  return text;
}

std::string truncate_error_body(std::string_view text) {
  // Characters are counted by their lead bytes (the text is UTF-8).
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte "é"
    // counts once.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The check runs at the lead byte of the character after the limit. The cut therefore falls
    // between characters, and a text of exactly the limit is returned whole.
    if (characters == ERROR_BODY_MAX_CHARS) return std::string(text.substr(0, i)) + "… (truncated)";
    ++characters;
  }
  return std::string(text);
}

}  // namespace tavik::summarize
