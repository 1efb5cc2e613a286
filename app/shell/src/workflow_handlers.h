#pragma once
// The workflow and webhook commands on the dispatcher: workflow definitions,
// the run queue and run history, the webhook integrations, a push by hand
// and its history.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavik/commands/dialog_picks.h"
#include "tavik/foundation/app_state.h"
#include "tavik/integrations/webhooks/webhook_client.h"
#include "tavik/shell/command_registry.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

struct WorkflowCommandHost {
  std::shared_ptr<foundation::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  std::shared_ptr<commands::DialogPicks> picks;
  integrations::WebhookOptions webhook;
};

void register_workflow_commands(Dispatcher& dispatcher, std::shared_ptr<const WorkflowCommandHost> host);

// What an import from elsewhere (an assistant over MCP, a phone) calls once
// its session is in the library: that session's "imported" workflows are
// queued and the engine woken. A session that cannot be read is logged.
std::function<void(std::string_view session_id)> imported_workflow_trigger(std::filesystem::path profile);

// The same for an assistant's import over MCP, which logs for itself: a
// session whose snapshot cannot be taken queues nothing and is no error;
// the error is the display text of a failure to queue the runs.
std::function<std::expected<void, std::string>(const std::string& session_id)> mcp_import_workflows(
    std::filesystem::path profile);

}  // namespace tavik::shell
