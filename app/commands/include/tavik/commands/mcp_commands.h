#pragma once
// The page's commands for the local MCP server: its status, bringing it in
// line with the settings, and a new bearer token. The token lives in the
// open vault's content; the server itself belongs to the MCP subsystem,
// which fills McpServerHooks at assembly. Without it no server runs, and
// the commands answer so (running false).
//
// Thread contract: any thread; each call blocks for file writes.

#include <cstdint>
#include <expected>
#include <functional>

#include "tavik/commands/answer.h"
#include "tavik/foundation/app_state.h"

namespace tavik::vault {
class VaultState;
}

namespace tavik::commands {

struct McpServerHooks {
  // Starts, restarts or stops the server to match mcp_enabled, mcp_port
  // and the vault's token. Missing: there is no server to bring in line.
  std::function<std::expected<void, foundation::AppError>()> apply_state;
  // Whether a server runs now. Missing: false.
  std::function<bool()> running;
  // True for the running server's own port or a port free to bind on
  // 127.0.0.1. Missing: false.
  std::function<bool(std::uint16_t port)> port_available;
};

// {enabled, running, port, token, endpoint, claude_command}. With MCP
// enabled and the vault open the token is the vault's, made and saved the
// first time; otherwise it is empty.
Answer mcp_status_command(foundation::AppState& state, vault::VaultState& vault, const McpServerHooks& server);
// Brings the server in line, then answers the status.
Answer mcp_apply_command(foundation::AppState& state, vault::VaultState& vault, const McpServerHooks& server);
// A new token in the vault, saved, the server brought in line, then the
// status. VaultLocked while the vault is locked.
Answer mcp_regenerate_token_command(foundation::AppState& state, vault::VaultState& vault,
                                    const McpServerHooks& server);

}  // namespace tavik::commands
