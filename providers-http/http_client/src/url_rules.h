#pragma once
// URL and header checks of the HTTP client, on libcurl's URL parser.
//
// Pure functions; any thread.

#include <expected>
#include <string>
#include <string_view>

namespace tavik::http_client::detail {

struct ParsedUrl {
  std::string url;     // the whole URL as libcurl normalised it
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in brackets
  std::string port;    // the scheme's default when the URL names none
  // Scheme, host and port: two URLs with the same origin reach the same
  // server under the same protection.
  std::string origin() const { return scheme + "://" + host + ":" + port; }
};

// An absolute URL, or libcurl's description of what is wrong with it.
std::expected<ParsedUrl, std::string> parse_url(std::string_view url);

// A redirect's Location resolved against the URL that answered (it may be
// relative), or the parser's description.
std::expected<ParsedUrl, std::string> resolve_location(std::string_view base, std::string_view location);

// A header name: one or more token characters.
bool is_valid_header_name(std::string_view name);

}  // namespace tavik::http_client::detail
