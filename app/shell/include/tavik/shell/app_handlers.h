#pragma once
// The page commands of the settings, the profile, the first-run records and
// the application itself, on the dispatcher. Every handler is registered
// whether or not the application holds a profile; without an AppState the
// handlers that need one reject the call with a plain text.
//
// AppCommandHost carries what the bodies need from the assembled
// application; tests fill it with their own parts.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/commands/ai_jobs.h"
#include "tavik/commands/dialog_picks.h"
#include "tavik/commands/mcp_commands.h"
#include "tavik/commands/onboarding.h"
#include "tavik/commands/settings_commands.h"
#include "tavik/commands/update_check.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/value.h"
#include "tavik/shell/command_registry.h"

namespace tavik::vault {
class VaultState;
}

namespace tavik::shell {

struct AppCommandHost {
  std::shared_ptr<foundation::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  std::shared_ptr<commands::DialogPicks> picks = std::make_shared<commands::DialogPicks>();
  commands::SourceLister list_sources = commands::live_source_lister();
  commands::MachineSettingsHooks machine_settings;
  commands::OnboardingServices onboarding;
  commands::UpdateCheckOptions update;
  commands::McpServerHooks mcp;
  std::shared_ptr<commands::AiJobs> ai_jobs = commands::AiJobs::create({});
  // Sends an event to every window and the back end's listeners.
  std::function<void(std::string_view event, const json::Value& payload)> emit;
  // Shows the system folder picker and waits for the user: the folder, or
  // nothing when the user cancels; an error text when no dialog can open.
  std::function<std::expected<std::optional<std::string>, std::string>()> pick_folder = [] {
    return std::expected<std::optional<std::string>, std::string>(std::unexpected(std::string("no windows")));
  };
  // Whether a recording runs or is paused.
  std::function<bool()> recording_active = [] { return false; };
  // Ends the application and starts it again; `before_start` runs once the
  // application has let go of everything, right before the new start.
  std::function<void(std::function<void()> before_start)> restart = [](std::function<void()>) {};
};

void register_app_commands(Dispatcher& dispatcher, std::shared_ptr<AppCommandHost> host);

}  // namespace tavik::shell
