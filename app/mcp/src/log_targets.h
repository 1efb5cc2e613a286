#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

namespace tavik::mcp::log_target {

constexpr const char* SERVER = "mcp::server";
constexpr const char* TOOLS = "mcp::tools";

}  // namespace tavik::mcp::log_target
