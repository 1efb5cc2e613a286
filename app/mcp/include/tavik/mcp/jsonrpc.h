#pragma once
// The JSON-RPC 2.0 side of the MCP endpoint: one message in, one reply (or
// none, for a notification) out. It knows "initialize", "ping",
// "tools/list", "tools/call", "resources/list" and "prompts/list"; keeps
// no state between messages; and writes every reply compactly with the
// members of each object in key byte order.
//
//   std::optional<std::string> reply = handle_jsonrpc_message(host, body);  // none: HTTP 202
//
// Error codes: -32700 "parse error: <reader's description>" (id null),
// -32601 "method not found: <method>", -32602 "unknown tool: <name>".
//
// Thread contract: any thread; calls the tool host on the caller's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/json/value.h"
#include "tavik/mcp/tool_host.h"

namespace tavik::mcp {

// The protocol versions "initialize" negotiates; the first is the default.
inline constexpr std::string_view MCP_PROTOCOL_VERSIONS[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// The compact reply text, or none for a notification (no id, or a null id),
// whose method is then not run.
std::optional<std::string> handle_jsonrpc_message(const ToolHost& host, std::string_view body);

// {protocolVersion, capabilities: {tools: {}}, serverInfo: {name, title, version}}.
json::Value mcp_initialize_result(const json::Value& params);

// A whole reply to "tools/call": a result of one text item and isError, or
// -32602 for a name the host does not list now.
json::Value mcp_tools_call(const ToolHost& host, const json::Value& id, const json::Value& params);

// {error: {code, message}, id, jsonrpc: "2.0"}.
json::Value jsonrpc_error(const json::Value& id, std::int64_t code, std::string message);

}  // namespace tavik::mcp
