#pragma once
// The checks every request to the MCP endpoint passes before any JSON-RPC
// work: the Host and Origin a web page cannot fake into a loopback one, and
// the bearer token. The token is only ever held and compared as its SHA-256
// digest, all 32 bytes at once, so neither the time a test takes nor a log
// line can give any of it away.
//
// Thread contract: pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::mcp {

using TokenDigest = std::array<std::uint8_t, 32>;

TokenDigest token_digest(std::string_view token);

// True when the value is "Bearer " (this case, one space) followed by a
// token whose digest is `expected`, and every byte of the value is visible
// ASCII (0x20 to 0x7E) or a tab. No header fails.
bool bearer_token_matches(std::optional<std::string_view> authorization, const TokenDigest& expected);

// Reads the start of a request head as its bytes come in, before it is
// whole, for whether it already shows the token: its first Authorization
// field (the name in any case) has ended with its line and its value,
// without the white space around it (as the head's parser reads it),
// passes bearer_token_matches. A field whose line has not ended, or a
// name in the request line, shows nothing. Each call reads only what
// came since the last, so a head that trickles in costs its length.
//
//   HeadTokenWatch watch;
//   if (watch.shows_token(bytes_so_far, digest)) ...   // the same bytes, and more, next time
class HeadTokenWatch {
 public:
  bool shows_token(std::string_view head_so_far, const TokenDigest& expected);

 private:
  // Where the first line not yet read begins, and how far it is known to
  // hold no line end.
  std::size_t m_line_begins = 0;
  std::size_t m_searched_to = 0;
  bool m_request_line_read = false;
  // The first Authorization field, or the end of the head, was read.
  bool m_decided = false;
  bool m_shows = false;
};

// A Host header naming this server as a loopback client does:
// "127.0.0.1:<port>" or "localhost:<port>" (case-insensitive name). A page
// that rebound another name to 127.0.0.1 sends that name and is refused.
bool is_own_loopback_host(std::optional<std::string_view> host, std::uint16_t port);

// No Origin header (a command-line client), or an http/https origin whose
// host is 127.0.0.1, localhost or [::1], on any port.
bool is_loopback_origin(std::optional<std::string_view> origin);

}  // namespace tavik::mcp
