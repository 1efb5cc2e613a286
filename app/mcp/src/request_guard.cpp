#include "tavik/mcp/request_guard.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <string>

#include "tavik/base/ascii_case.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/secret.h"

namespace tavik::mcp {

namespace {

constexpr std::string_view SCHEME = "Bearer ";

bool is_loopback_name(std::string_view name) {
  return name == "127.0.0.1" || name == "[::1]" || base::equals_ignoring_ascii_case(name, "localhost");
}

// "name" or "name:port" split at the port's colon ("[::1]:80" keeps its
// brackets). The port is none when absent, or 0 when it is not a number.
std::pair<std::string_view, std::optional<std::uint32_t>> split_port(std::string_view authority) {
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return {authority, std::nullopt};
  }
  const std::string_view digits = authority.substr(colon + 1);
  std::uint32_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port > 65535) port = 0;
  return {authority.substr(0, colon), port};
}

}  // namespace

TokenDigest token_digest(std::string_view token) {
  const auto digest =
      crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
  TokenDigest out{};
  std::memcpy(out.data(), digest.data(), out.size());
  return out;
}

bool bearer_token_matches(std::optional<std::string_view> authorization, const TokenDigest& expected) {
  if (!authorization) return false;
  const std::string_view value = *authorization;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  if (!value.starts_with(SCHEME)) return false;
  const TokenDigest presented = token_digest(value.substr(SCHEME.size()));
  return crypto::constant_time_equal(presented, expected);
}

bool HeadTokenWatch::shows_token(std::string_view head_so_far, const TokenDigest& expected) {
  constexpr std::string_view NAME = "authorization";
  while (!m_decided) {
    const std::size_t end = head_so_far.find('\n', std::max(m_searched_to, m_line_begins));
    if (end == std::string_view::npos) {
      m_searched_to = head_so_far.size();
      break;
    }
    std::string_view line = head_so_far.substr(m_line_begins, end - m_line_begins);
    m_line_begins = m_searched_to = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!m_request_line_read) {
      m_request_line_read = true;
      continue;
    }
    // The end of the head: every field was read.
    if (line.empty()) {
      m_decided = true;
      break;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !base::equals_ignoring_ascii_case(line.substr(0, colon), NAME)) continue;
    std::string_view value = line.substr(colon + 1);
    const auto white = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && white(value.front())) value.remove_prefix(1);
    while (!value.empty() && white(value.back())) value.remove_suffix(1);
    m_decided = true;
    m_shows = bearer_token_matches(value, expected);
  }
  return m_shows;
}

bool is_own_loopback_host(std::optional<std::string_view> host, std::uint16_t port) {
  if (!host) return false;
  const auto [name, given_port] = split_port(*host);
  return given_port == port && (name == "127.0.0.1" || base::equals_ignoring_ascii_case(name, "localhost"));
}

bool is_loopback_origin(std::optional<std::string_view> origin) {
  if (!origin) return true;
  std::string_view rest = *origin;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  const auto [name, port] = split_port(rest);
  if (port && *port == 0) return false;
  return is_loopback_name(name);
}

}  // namespace tavik::mcp
