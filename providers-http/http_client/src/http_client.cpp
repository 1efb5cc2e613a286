/*
 * Runs one HTTP exchange on a fresh libcurl handle and follows redirects itself, one hop per loop
 * turn. The public calls all end in exchange(), which checks the request, sets the handle up, and
 * then lets one Transfer perform each hop. A Hop holds what a redirect may change, while the
 * Request stays untouched and must outlive the call, because the hop points into its headers and
 * libcurl reads its body in place. The Transfer calls follow_rule() when a head is complete, and
 * the loop reads that decision back through follow(). An answer that is not followed becomes the
 * Response, even when its status is a redirect.
 */
#include "tavik/http_client/http_client.h"

#include <curl/curl.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "tavik/base/ascii_case.h"
#include "transfer.h"
#include "url_rules.h"

namespace tavik::http_client {

Header::~Header() {
  if (!secret) return;
  // Every byte the string owns, its small-string buffer included.
  value.resize(value.capacity());
  // Resizing to the capacity does not reallocate, so these are the very bytes that held the value.
  // A plain memset could be optimised away here, since the string dies right after.
  explicit_bzero(value.data(), value.size());
}

// Returns the first field with that name, so later duplicates are not seen. A field that is
// present but empty gives an empty view, not nullopt. The view points into this head and lasts
// only as long as its fields do.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const HeaderField& field : headers) {
    if (base::equals_ignoring_ascii_case(field.name, name)) return std::string_view(field.value);
  }
  return std::nullopt;
}

namespace {

using detail::ParsedUrl;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The header list libcurl sends; its copies of secret values are wiped
// before they are freed.
struct SlistDeleter {
  void operator()(curl_slist* list) const {
    // Only the text is wiped; the next links must survive for curl_slist_free_all to walk the list
    // afterwards.
    for (curl_slist* node = list; node != nullptr; node = node->next) explicit_bzero(node->data, strlen(node->data));
    curl_slist_free_all(list);
  }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool global_init() {
  // The static makes the first caller run the start-up while concurrent callers wait for its
  // result. A failure is remembered too, so it is not tried again in this process.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

Error invalid(std::string text) { return Error{ErrorKind::InvalidRequest, std::move(text), std::nullopt}; }

bool scheme_allowed(const std::string& scheme, Schemes schemes) {
  return scheme == "https" || (scheme == "http" && schemes == Schemes::HttpAndHttps);
}

std::string scheme_refusal(Schemes schemes, std::string_view url) {
  return std::string(schemes == Schemes::HttpsOnly ? "only https addresses are used: "
                                                   : "only http and https addresses are used: ") +
         std::string(url);
}

// Other 3xx codes, such as 300 and 304, are left out and reach the caller as ordinary replies.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect leads, when this client follows it.
std::optional<ParsedUrl> follow_rule(const ResponseHead& head, const ClientOptions& options,
                                     const std::string& current_origin) {
  // Each nullopt here means that the redirect answer itself is handed to the caller; none of these
  // cases is an error.
  if (options.redirects == Redirects::None || !is_redirect(head.status)) return std::nullopt;
  const auto location = head.header("location");
  if (!location || location->empty()) return std::nullopt;
  // The base is the URL that gave this answer, so a relative Location after several hops resolves
  // against the latest one.
  auto target = detail::resolve_location(head.url, *location);
  if (!target || !scheme_allowed(target->scheme, options.schemes)) return std::nullopt;
  // The origin includes scheme and port, so under SameOrigin a move from http to https on the same
  // host is not followed.
  if (options.redirects == Redirects::SameOrigin && target->origin() != current_origin) return std::nullopt;
  return std::move(*target);
}

// The request of one hop: what changes when a redirect is followed.
struct Hop {
  Method method;
  ParsedUrl url;
  // Points into Request::headers. Dropping a header for later hops removes only the pointer, never
  // the caller's header.
  std::vector<const Header*> headers;
  bool with_body;
};

std::expected<Slist, Error> header_list(const Hop& hop) {
  Slist list;
  const auto add = [&](const std::string& line) -> bool {
    // On failure libcurl returns null and leaves the old list as it was, still owned by `list`. On
    // success the result is the head of the whole list, which is the same pointer as before once
    // the list is not empty. Ownership must therefore be released before the reset, or the reset
    // would free the list it is about to hold.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  bool has_content_type = false;
  for (const Header* header : hop.headers) {
    has_content_type = has_content_type || base::equals_ignoring_ascii_case(header->name, "content-type");
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = header->value.empty() ? header->name + ";" : header->name + ": " + header->value;
    if (!add(line)) return std::unexpected(invalid("out of memory"));
  }
  // No "Expect: 100-continue" pause before a large body, and no form type
  // libcurl would otherwise put on a body sent without a type.
  if (!add("Expect:")) return std::unexpected(invalid("out of memory"));
  // A name with a bare colon tells libcurl to leave out its own header of that name, whereas the
  // semicolon form above sends an empty one.
  if (hop.with_body && !has_content_type && !add("Content-Type:")) return std::unexpected(invalid("out of memory"));
  return list;
}

bool set_method(CURL* curl, const Hop& hop, const Request& request) {
  // HTTPGET resets whatever an earlier hop set.
  bool ok = curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr)) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  switch (hop.method) {
    case Method::Get: break;
    // NOBODY also stops libcurl from waiting for a body that a HEAD reply announces but does not
    // carry.
    case Method::Head: ok = ok && curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) == CURLE_OK; break;
    // PUT is sent as a POST with its method word replaced, so both take the body from memory in
    // the same way.
    case Method::Put: ok = ok && curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT") == CURLE_OK; [[fallthrough]];
    case Method::Post:
      // POSTFIELDS keeps the pointer and does not copy, so the body must stay unchanged until the
      // perform ends. The explicit size lets a body contain NUL bytes; without it libcurl would
      // measure with strlen.
      ok = ok && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
               CURLE_OK;
      break;
  }
  return ok;
}

bool set_client_options(CURL* curl, const ClientOptions& options, char* detail) {
  const char* protocols = options.schemes == Schemes::HttpsOnly ? "https" : "http,https";
  bool ok = curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
            // Redirects are this layer's decision, made hop by hop.
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  const auto& limits = options.limits;
  // A limit of zero sets nothing, which leaves libcurl's own default connect time-out in force.
  if (ok && limits.connect.count() > 0)
    ok = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())) == CURLE_OK;
  if (ok && limits.stall.count() > 0) {
    // libcurl takes whole seconds here, so the limit is rounded up: 1500 ms gives (1500 + 999) /
    // 1000 = 2 seconds, and 200 ms gives 1. Rounding down would turn 200 ms into 0, which switches
    // the check off.
    const long seconds = std::max<long>(1, static_cast<long>((limits.stall.count() + 999) / 1000));
    ok = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
  }
  if (ok && !options.user_agent.empty())
    ok = curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK;
  if (ok && options.ca_file) ok = curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK;
  return ok;
}

// With a null sink the body is collected into the Response; otherwise the sink gets the pieces and
// the Response body stays empty. A null watch means nobody is asked about silence.
std::expected<Response, Error> exchange(const ClientOptions& options, const Request& request, const BodySink* sink,
                                       const StreamWatch* watch) {
  // Everything that can be refused is refused before a byte is sent.
  auto url = detail::parse_url(request.url);
  if (!url) return std::unexpected(invalid("invalid URL: " + url.error()));
  if (!scheme_allowed(url->scheme, options.schemes)) return std::unexpected(invalid(scheme_refusal(options.schemes, request.url)));
  for (const Header& header : request.headers) {
    if (!detail::is_valid_header_name(header.name)) return std::unexpected(invalid("invalid header name"));
    if (!is_valid_header_value(header.value))
      return std::unexpected(invalid("invalid value for header " + header.name));
  }
  if (!global_init()) return std::unexpected(invalid("libcurl could not start"));
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(invalid("libcurl could not make a handle"));
  CURL* curl = handle.get();
  char detail[CURL_ERROR_SIZE] = {};
  if (!set_client_options(curl, options, detail))
    return std::unexpected(invalid(detail[0] != '\0' ? detail : "libcurl refused an option"));

  // The clock for the total limit starts here, once, so that limit covers all hops together. The
  // same Transfer serves every hop and is reset by perform().
  detail::Transfer transfer(curl, options, sink, watch, detail::Clock::now());
  if (!transfer.install()) return std::unexpected(invalid("libcurl refused a callback"));

  Hop hop{request.method, std::move(*url), {}, request.method == Method::Post || request.method == Method::Put};
  for (const Header& header : request.headers) hop.headers.push_back(&header);
  for (int redirects = 0;; ++redirects) {
    auto headers = header_list(hop);
    if (!headers) return std::unexpected(headers.error());
    // Clears the message of an earlier hop, so that a failure below cannot be reported with old
    // words.
    detail[0] = '\0';
    if (curl_easy_setopt(curl, CURLOPT_URL, hop.url.url.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers->get()) != CURLE_OK || !set_method(curl, hop, request)) {
      return std::unexpected(invalid(detail[0] != '\0' ? detail : "libcurl refused the request"));
    }
    // The header list belongs to this loop turn and is wiped and freed at its end; the next turn
    // sets a new one before libcurl runs again.
    const CURLcode code = transfer.perform(hop.url.origin(), &follow_rule);
    if (code != CURLE_OK) return std::unexpected(transfer.error(code, detail));
    if (!transfer.follow()) {
      Response response;
      // Copies only the head part of the Response; the body is moved in separately.
      static_cast<ResponseHead&>(response) = transfer.head();
      response.body = transfer.take_body();
      return response;
    }
    // With max_redirects 3, three redirects are followed and the fourth ends here, when
    // `redirects` is 3. With 0 the first redirect that would be followed is already an error.
    if (redirects + 1 > options.max_redirects) {
      Error error{ErrorKind::TooManyRedirects, "more than " + std::to_string(options.max_redirects) + " redirects",
                  transfer.head()};
      return std::unexpected(std::move(error));
    }
    // Status and target are copied out because the next perform() clears both in the Transfer.
    const std::uint16_t status = transfer.head().status;
    ParsedUrl next = *transfer.follow();
    // As browsers do: 303 asks with GET, and so do 301 and 302 after a POST;
    // 307 and 308 repeat the request as it was.
    const bool to_get = status == 303 ? hop.method != Method::Head
                                      : (status == 301 || status == 302) && hop.method == Method::Post;
    // A PUT answered with 303 becomes a GET, but with 302 it stays a PUT and sends its body again.
    // A HEAD stays a HEAD in each case. The content type goes because it described a body that is
    // no longer sent.
    if (to_get) {
      hop.method = Method::Get;
      hop.with_body = false;
      std::erase_if(hop.headers, [](const Header* header) { return base::equals_ignoring_ascii_case(header->name, "content-type"); });
    }
    // Secret headers go only to the origin they were meant for. They are erased from the hop for
    // good, so a later redirect back to the first origin does not bring them back.
    if (next.origin() != hop.url.origin()) {
      std::erase_if(hop.headers, [](const Header* header) { return header->secret; });
    }
    hop.url = std::move(next);
  }
}

}  // namespace

HttpClient::HttpClient(ClientOptions options) : m_options(std::move(options)) {}

std::expected<Response, Error> HttpClient::send(const Request& request) const {
  return exchange(m_options, request, nullptr, nullptr);
}

std::expected<Response, Error> HttpClient::stream(const Request& request, const BodySink& sink) const {
  return exchange(m_options, request, &sink, nullptr);
}

std::expected<Response, Error> HttpClient::stream(const Request& request, const BodySink& sink,
                                                  const StreamWatch& watch) const {
  // An empty watch is passed as null, because the Transfer tests only the pointer before it calls.
  return exchange(m_options, request, &sink, watch ? &watch : nullptr);
}

}  // namespace tavik::http_client
