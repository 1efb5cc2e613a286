/*
 * Wraps libcurl's URL parser and holds the character rules for headers. parse_url() and
 * resolve_location() both load a temporary handle and let read_parts() copy the pieces out, so
 * origins compare equal whichever way a URL came in. Failures come back as text instead of
 * exceptions.
 */
#include "url_rules.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "tavik/base/ascii_case.h"
#include "tavik/http_client/http_client.h"

namespace tavik::http_client {

namespace detail {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the text, so it is copied and then released with curl_free. On failure there
// is nothing to free.
std::expected<std::string, std::string> part(CURLU* url, CURLUPart which, unsigned flags) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, which, &text, flags);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  std::string out(text);
  curl_free(text);
  return out;
}

std::expected<ParsedUrl, std::string> read_parts(CURLU* handle) {
  ParsedUrl parsed;
  auto url = part(handle, CURLUPART_URL, 0);
  auto scheme = part(handle, CURLUPART_SCHEME, 0);
  auto host = part(handle, CURLUPART_HOST, 0);
  auto port = part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!url) return std::unexpected(url.error());
  if (!scheme) return std::unexpected(scheme.error());
  if (!host) return std::unexpected(host.error());
  if (!port) return std::unexpected(port.error());
  parsed.url = std::move(*url);
  // Scheme and host ignore case, but origins are compared as plain strings, so both are lowered
  // here.
  parsed.scheme = base::ascii_lowered(*scheme);
  parsed.host = base::ascii_lowered(*host);
  parsed.port = std::move(*port);
  return parsed;
}

// libcurl reads C strings: a NUL inside the text would cut it short.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view url) {
  if (has_nul(url)) return std::unexpected(std::string("the URL holds a NUL byte"));
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(std::string("out of memory"));
  // With no flags set, libcurl does not guess a missing scheme, so "host/path" is refused.
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  return read_parts(handle.get());
}

std::expected<ParsedUrl, std::string> resolve_location(std::string_view base, std::string_view location) {
  if (has_nul(base) || has_nul(location)) return std::unexpected(std::string("the URL holds a NUL byte"));
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(std::string("out of memory"));
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, std::string(base).c_str(), 0);
  // Setting a second URL on a handle resolves it against the first when it
  // is relative.
  if (code == CURLUE_OK) code = curl_url_set(handle.get(), CURLUPART_URL, std::string(location).c_str(), 0);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  return read_parts(handle.get());
}

// Blanks, colons, control characters and bytes above 0x7f are all refused, so a name cannot end
// early or start another header line.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  constexpr std::string_view SPECIALS = "!#$%&'*+-.^_`|~";
  return std::ranges::all_of(
      name, [&](char c) { return base::is_ascii_alnum(c) || SPECIALS.find(c) != std::string_view::npos; });
}

}  // namespace detail

// Refuses CR, LF and NUL, which could split or cut a header line, but allows tabs, empty values
// and bytes from 0x80 up. The unsigned type matters: as a negative char, such a byte would count
// as below 0x20.
bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// Returns a view into the argument, so the caller's text must outlive it. Text made only of
// slashes becomes empty.
std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

std::optional<std::string> url_origin(std::string_view url) {
  auto parsed = detail::parse_url(url);
  if (!parsed) return std::nullopt;
  return parsed->origin();
}

}  // namespace tavik::http_client
