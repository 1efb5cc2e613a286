/*
 * Reports the MCP server's status, applies the current settings to it and replaces its access
 * token. Each command ends in the status answer, so a caller sees the state after its change.
 * Replacing a token runs in a fixed order: change it in the unlocked vault, save the keys, then
 * apply.
 */
#include "tavik/commands/mcp_commands.h"

#include "tavik/commands/status_records.h"
#include "tavik/foundation/single_instance.h"
#include "tavik/vault/mcp_token.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"

namespace tavik::commands {

using foundation::AppError;

Answer mcp_status_command(foundation::AppState& state, vault::VaultState& vault, const McpServerHooks& server) {
  const foundation::MachineSettings settings = foundation::current_machine_settings(state);
  std::string token;
  // The token is looked up only while the server is enabled; otherwise the answer carries an empty
  // one.
  if (settings.mcp_enabled) {
    const std::optional<vault::SecretText> held = TRY(vault::current_mcp_token(state.profile_dir(), vault));
    if (held) token = std::string(held->reveal());
  }
  const bool running = server.running && server.running();
  return answer_json(serialize_mcp_status(make_mcp_status(settings.mcp_enabled, running, settings.mcp_port, token)));
}

Answer mcp_apply_command(foundation::AppState& state, vault::VaultState& vault, const McpServerHooks& server) {
  if (server.apply_state) TRY(server.apply_state());
  return mcp_status_command(state, vault, server);
}

Answer mcp_regenerate_token_command(foundation::AppState& state, vault::VaultState& vault,
                                    const McpServerHooks& server) {
  {
    // The inner block releases the key lock before the save, which is handed the same vault.
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    keys.slot->mcp_token = vault::SecretText(foundation::random_token());
  }
  TRY(vault::save_vault_keys(state.profile_dir(), vault));
  return mcp_apply_command(state, vault, server);
}

}  // namespace tavik::commands
