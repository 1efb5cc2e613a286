#pragma once
// The MCP server's tools over the meeting library: list_sessions,
// list_tags, get_transcript, get_summary and search_meetings, and, while
// the machine setting mcp_allow_write is on, import_session. Every call
// looks the vault and the settings up afresh; while the vault is locked
// every call is refused. A tool's refusal or failure is an outcome with
// is_error set and a one-line text, never a protocol error.
//
//   ToolHost host = make_tool_host({.state = &state, .vault = &vault, .emit = send});
//
// Thread contract: blocking (file reads, decryption, search, the import's
// writes); the server's tool pool, several calls at once. The tools take no
// lock of their own.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_state.h"
#include "tavik/json/value.h"
#include "tavik/library/library_events.h"
#include "tavik/mcp/tool_host.h"

namespace tavik::vault {
class VaultState;
}

namespace tavik::mcp {

struct McpToolContext {
  foundation::AppState* state = nullptr;
  vault::VaultState* vault = nullptr;
  // Sends "library:changed" after an import; none: the listing cache is
  // still emptied.
  library::EventSender emit;
  // Called with the new session's id after a successful import: queues
  // the workflows whose trigger is an import. Its error (runs that could
  // not be queued) is logged and leaves the import done; none: nothing is
  // queued.
  std::function<std::expected<void, std::string>(const std::string& session_id)> on_imported;
};

inline constexpr std::string_view VAULT_LOCKED_TEXT = "Tavik's vault is locked \u2014 unlock the app first.";
inline constexpr std::string_view WRITES_DISABLED_TEXT =
    "writes are disabled \u2014 enable them in Settings \u2192 MCP first.";

// The five read tools, in their listed order.
std::vector<ToolDescriptor> mcp_read_tool_schemas();
ToolDescriptor mcp_import_tool_schema();

// The read tools, then import_session while mcp_allow_write is on.
std::vector<ToolDescriptor> mcp_tools_list(const McpToolContext& context);
ToolOutcome mcp_call_tool(const McpToolContext& context, std::string_view name, const json::Value& arguments);
// The import tool's work (after the vault and setting checks).
ToolOutcome mcp_import_session(const McpToolContext& context, const json::Value& arguments);

ToolHost make_tool_host(McpToolContext context);

}  // namespace tavik::mcp
