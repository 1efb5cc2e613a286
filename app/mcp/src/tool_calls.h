#pragma once
// The read tools one by one, for the tool host in read_tools.cpp.

#include "tavik/mcp/mcp_tools.h"

namespace tavik::mcp {

ToolOutcome tool_list_sessions(const McpToolContext& context, const json::Value& arguments);
ToolOutcome tool_list_tags(const McpToolContext& context);
ToolOutcome tool_get_transcript(const McpToolContext& context, const json::Value& arguments);
ToolOutcome tool_get_summary(const McpToolContext& context, const json::Value& arguments);
ToolOutcome tool_search_meetings(const McpToolContext& context, const json::Value& arguments);

}  // namespace tavik::mcp
