#include "tavik/shell/machine_hooks.h"

#include <mutex>

#include "tavik/foundation/settings_store.h"

namespace tavik::shell {

void use_machine_settings(AppOptions& options, std::shared_ptr<foundation::AppState> state,
                          std::function<bool()> vault_is_open) {
  options.close_hooks.vault_is_open = std::move(vault_is_open);
  options.close_hooks.minimize_on_close = [state]() -> std::optional<bool> {
    std::lock_guard lock(state->machine_settings_lock());
    return foundation::load_machine_settings(state->settings_json()).minimize_on_close;
  };
  options.close_hooks.save_minimize_on_close = [state](bool minimize) -> std::expected<void, std::string> {
    {
      std::lock_guard lock(state->machine_settings_lock());
      auto settings = foundation::load_machine_settings_for_update(state->settings_json());
      if (!settings) return std::unexpected(settings.error().to_string());
      settings->minimize_on_close = minimize;
      auto written = foundation::update_machine_settings_file(*settings, state->settings_json(),
                                                              &state->profile_settings_lock());
      if (!written) return std::unexpected(written.error().to_string());
    }
    // Every window learns of the change through the settings notifier.
    state->notify_settings_changed(true);
    return {};
  };
  options.show_tray_icon = [state] {
    std::lock_guard lock(state->machine_settings_lock());
    return foundation::load_machine_settings(state->settings_json()).show_tray_icon;
  };
}

}  // namespace tavik::shell
