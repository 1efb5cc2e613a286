#pragma once
// The MCP server in the assembled application: one handle, its settings
// and token read from the application's state and vault, its tools over
// the library, and the hooks the commands and the vault services call.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tavik/commands/mcp_commands.h"
#include "tavik/foundation/app_state.h"
#include "tavik/library/library_events.h"
#include "tavik/vault/vault_state.h"

namespace tavik::mcp {
class McpHandle;
}

namespace tavik::shell {

struct McpWiring {
  std::shared_ptr<foundation::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  library::EventSender emit;
  std::function<void(std::function<void()>)> spawn_blocking;
  // The thread that must never wait for a port: applies called on it move
  // to a blocking worker.
  std::thread::id ui_thread;
  // The workflows of an imported session (mcp_import_workflows); none:
  // nothing is queued.
  std::function<std::expected<void, std::string>(const std::string& session_id)> on_imported;
};

std::shared_ptr<mcp::McpHandle> wire_mcp_server(McpWiring wiring);

// The commands' hooks over the handle, held weakly: a call after the
// application has gone finds no server.
commands::McpServerHooks mcp_server_hooks(const std::shared_ptr<mcp::McpHandle>& handle);

}  // namespace tavik::shell
