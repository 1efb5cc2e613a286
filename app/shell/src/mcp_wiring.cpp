/*
 * Builds the server handle out of callbacks that read settings, token and tools when they are
 * called, then wraps that handle in a smaller set of callbacks for the commands. The handle's
 * callbacks share ownership of the state and the vault, so both last as long as it does. The
 * commands' callbacks do not keep the handle alive.
 */
#include "mcp_wiring.h"

#include "tavik/mcp/mcp_handle.h"
#include "tavik/mcp/mcp_tools.h"
#include "tavik/vault/mcp_token.h"

namespace tavik::shell {

std::shared_ptr<mcp::McpHandle> wire_mcp_server(McpWiring wiring) {
  mcp::McpHandleHooks hooks;
  hooks.settings = [state = wiring.state] {
    const foundation::MachineSettings settings = foundation::current_machine_settings(*state);
    return mcp::McpSettings{.enabled = settings.mcp_enabled, .port = settings.mcp_port};
  };
  hooks.current_token = [state = wiring.state, vault = wiring.vault] {
    return vault::current_mcp_token(state->profile_dir(), *vault);
  };
  hooks.tools = [state = wiring.state, vault = wiring.vault, emit = wiring.emit, on_imported = wiring.on_imported] {
    // The tool host gets bare pointers; the shared ones captured by this hook keep both objects
    // alive.
    return mcp::make_tool_host({.state = state.get(), .vault = vault.get(), .emit = emit, .on_imported = on_imported});
  };
  hooks.on_ui_thread = [ui = wiring.ui_thread] { return std::this_thread::get_id() == ui; };
  hooks.spawn_blocking = wiring.spawn_blocking;
  return std::make_shared<mcp::McpHandle>(std::move(hooks));
}

commands::McpServerHooks mcp_server_hooks(const std::shared_ptr<mcp::McpHandle>& handle) {
  const std::weak_ptr<mcp::McpHandle> weak = handle;
  return {.apply_state = [weak]() -> std::expected<void, foundation::AppError> {
            // With the handle gone, applying counts as done, while the two questions below answer
            // false.
            if (auto held = weak.lock()) return held->apply_state();
            return {};
          },
          .running = [weak] {
            auto held = weak.lock();
            return held && held->running();
          },
          .port_available = [weak](std::uint16_t port) {
            auto held = weak.lock();
            return held && held->port_available(port);
          }};
}

}  // namespace tavik::shell
