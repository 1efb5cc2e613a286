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

#include "tavik/commands/dialog_picks.h"
#include "tavik/commands/onboarding.h"
#include "tavik/commands/settings_commands.h"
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
  // Sends an event to every window and the back end's listeners.
  std::function<void(std::string_view event, const json::Value& payload)> emit;
};

void register_app_commands(Dispatcher& dispatcher, std::shared_ptr<AppCommandHost> host);

}  // namespace tavik::shell
