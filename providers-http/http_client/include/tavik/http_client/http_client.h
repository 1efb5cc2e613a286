#pragma once
// The one HTTP client of the program: libcurl behind a small blocking
// interface, for every job that talks HTTP to another machine (AI providers,
// model downloads, webhooks, calendar feeds, the update check).
//
// What every exchange gets, whatever the caller sets:
// - http and https only (or https alone), on the first request and on every
//   redirect;
// - redirects are followed here, never by libcurl: by default only to the
//   same scheme, host and port, so a key sent in a header never reaches
//   another origin; a redirect that is not followed comes back as the 3xx
//   response itself;
// - request header names and values are checked before anything is sent: a
//   value holding a line break or another control byte fails the request
//   with InvalidRequest, and the error text never shows the value;
// - a collected reply body is capped (32 MiB unless the client sets another
//   cap); past the cap the exchange fails with TooLarge, memory bounded;
// - a time limit per phase (connection, reply head, reply body, whole
//   exchange, stall), each optional.
//
// Usage:
//   http_client::HttpClient client({.limits = {.head = 20s, .body = 20s}});
//   http_client::Request request{.method = Method::Post, .url = url, .body = text};
//   request.headers.push_back({"Authorization", "Bearer " + key, true});
//   auto reply = client.send(request);  // Response (any status) or Error
//
// Thread contract: a client is immutable once built; send() and stream() may
// run on many threads at once (each call uses its own libcurl handle). Both
// block the calling thread for the whole exchange: call them from worker
// threads, never from the UI thread or an async worker.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::http_client {

inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = std::size_t{32} << 20;

enum class Method : std::uint8_t { Get, Post, Put, Head };

// One request header. A secret value (an API key, a bearer token) is wiped
// from memory when the header is released, and is dropped when a redirect
// leaves the origin (only AnyOrigin clients follow such redirects).
struct Header {
  std::string name;
  std::string value;
  bool secret = false;

  Header() = default;
  Header(std::string name, std::string value, bool secret = false)
      : name(std::move(name)), value(std::move(value)), secret(secret) {}
  Header(const Header&) = default;
  Header(Header&&) noexcept = default;
  Header& operator=(const Header&) = default;
  Header& operator=(Header&&) noexcept = default;
  ~Header();
};

struct Request {
  Method method = Method::Get;
  std::string url;
  // Sent in this order after libcurl's own Host, Accept and Content-Length.
  // A Post or Put without a Content-Type header is sent without one.
  std::vector<Header> headers;
  // Sent with Post and Put.
  std::string body;
};

// A reply header as received: the name as the peer spelt it, the value
// without surrounding blanks.
struct HeaderField {
  std::string name;
  std::string value;
  bool operator==(const HeaderField&) const = default;
};

// The status line and headers of the answer that ended the exchange.
struct ResponseHead {
  std::uint16_t status = 0;
  // The URL that answered, after the redirects that were followed.
  std::string url;
  std::vector<HeaderField> headers;

  // The first header of this name (compared without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response : ResponseHead {
  // The whole body (empty for stream()).
  std::string body;
};

enum class ErrorKind : std::uint8_t {
  InvalidRequest,  // bad URL, scheme, header or option: nothing was sent
  Connect,         // name lookup, connection or TLS handshake failed, or no connection in time
  Timeout,         // a time limit ran out
  TooLarge,        // the reply body passed the client's cap
  Transfer,        // the connection broke or the peer spoke no HTTP
  TooManyRedirects,
  Aborted,         // the body sink asked to stop
};

struct Error {
  ErrorKind kind = ErrorKind::Transfer;
  // libcurl's description, or ours; never a header value or a body.
  std::string text;
  // Set when the reply's head had arrived before the failure (the body did
  // not complete): its status, URL and headers.
  std::optional<ResponseHead> head;

  const std::string& to_string() const { return text; }
};

// A time limit of zero is no limit of our own.
struct TimeLimits {
  // Name lookup, TCP connection and TLS handshake.
  std::chrono::milliseconds connect{0};
  // From the start of the exchange (each redirect starts again) until the
  // reply's head is in: connecting and sending included.
  std::chrono::milliseconds head{0};
  // From the reply's head until the body's last byte.
  std::chrono::milliseconds body{0};
  // The whole exchange, every redirect included.
  std::chrono::milliseconds total{0};
  // No byte received for this long (before the head: counted in whole
  // seconds, at least 1).
  std::chrono::milliseconds stall{0};
};

enum class Schemes : std::uint8_t { HttpAndHttps, HttpsOnly };

enum class Redirects : std::uint8_t {
  // Follow only to the same scheme, host and port.
  SameOrigin,
  // Follow to any origin of an allowed scheme, without the secret headers:
  // for requests that carry no credentials (public downloads).
  AnyOrigin,
  // Never follow: every 3xx is the answer.
  None,
};

struct ClientOptions {
  TimeLimits limits;
  Schemes schemes = Schemes::HttpAndHttps;
  Redirects redirects = Redirects::SameOrigin;
  int max_redirects = 5;
  // Cap of a collected body (send()); stream() hands every byte to its sink.
  std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
  // Sent as User-Agent when not empty.
  std::string user_agent;
  // Certificates to trust instead of the system's (a test's own CA).
  std::optional<std::filesystem::path> ca_file;
};

// Receives the body of the answer that ends the exchange, piece by piece,
// after its head; returns false to stop the exchange (then Aborted). Bodies
// of redirects being followed never reach it. Runs on the calling thread.
using BodySink = std::function<bool(const ResponseHead& head, std::string_view piece)>;

// Asked while a streamed exchange runs, on the calling thread: often while
// bytes arrive, about once a second while none do (libcurl's progress
// calls). `silent` is how long nothing has arrived, counted from the
// request until a first byte does; returns false to stop the exchange (then
// Aborted). It lets a caller see a transfer that waits, and break it off on
// another thread's word.
using StreamWatch = std::function<bool(std::chrono::milliseconds silent)>;

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});

  const ClientOptions& options() const { return m_options; }

  // One exchange with the body collected. Any status is a Response; an
  // Error means no complete answer arrived.
  std::expected<Response, Error> send(const Request& request) const;

  // One exchange with the body handed to `sink` as it arrives; the
  // Response's body stays empty.
  std::expected<Response, Error> stream(const Request& request, const BodySink& sink) const;
  // The same, with `watch` asked between reads.
  std::expected<Response, Error> stream(const Request& request, const BodySink& sink, const StreamWatch& watch) const;

 private:
  ClientOptions m_options;
};

// Whether a header value can be sent: no control byte but tab.
bool is_valid_header_value(std::string_view value);

// The URL without the "/" characters at its end (all of them), where
// callers append a path such as "/chat/completions".
std::string_view without_trailing_slashes(std::string_view url);

// "scheme://host:port" of a URL with the scheme's default port filled in
// and the host in lower case, or nothing for a URL that does not parse.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace tavik::http_client
