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

// A Host header naming this server as a loopback client does:
// "127.0.0.1:<port>" or "localhost:<port>" (case-insensitive name). A page
// that rebound another name to 127.0.0.1 sends that name and is refused.
bool is_own_loopback_host(std::optional<std::string_view> host, std::uint16_t port);

// No Origin header (a command-line client), or an http/https origin whose
// host is 127.0.0.1, localhost or [::1], on any port.
bool is_loopback_origin(std::optional<std::string_view> origin);

}  // namespace tavik::mcp
