/*
 * Changes the machine's and the profile's settings, each under its own lock, and tells one
 * registered notifier afterwards. A change loads, edits and writes inside the lock, so two changes
 * made through here cannot undo each other. The notifier is called only once the write has
 * succeeded and the lock is released; a failed load or write returns its error and notifies
 * nobody.
 */
#include "tavik/foundation/app_state.h"

#include "tavik/base/try.h"
#include "tavik/foundation/machine.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/settings_store.h"

namespace tavik::foundation {

// The queue's paths are built from m_profile, as the parameter has been moved from by then;
// m_profile must therefore be declared before m_download_queue.
AppState::AppState(std::filesystem::path profile)
    : m_profile(std::move(profile)),
      m_download_queue(providers_http::new_download_queue(
          providers_http::download_queue_path(settings_path(m_profile), machine_id()), models_path(m_profile))) {}

std::filesystem::path AppState::settings_json() const { return settings_path(m_profile); }

// The first call wins, even with an empty notifier; later ones change nothing and get false.
bool AppState::set_settings_notifier(SettingsNotifier notifier) {
  std::lock_guard lock(m_notifier_mutex);
  if (m_notifier_set) return false;
  m_notifier = std::move(notifier);
  m_notifier_set = true;
  return true;
}

void AppState::notify_settings_changed(bool machine) const {
  SettingsNotifier notifier;
  {
    // Copied under the mutex and called outside it, so a slow notifier, or one that notifies
    // again, does not hold it.
    std::lock_guard lock(m_notifier_mutex);
    notifier = m_notifier;
  }
  if (notifier) notifier(machine);
}

std::shared_ptr<AppState> new_app_state(std::filesystem::path profile) {
  return std::make_shared<AppState>(std::move(profile));
}

MachineSettings current_machine_settings(AppState& state) {
  std::lock_guard lock(state.machine_settings_lock());
  return load_machine_settings(state.settings_json());
}

Settings read_settings_body(AppState& state) {
  std::lock_guard lock(state.profile_settings_lock());
  return load_settings(state.settings_json());
}

base::IoResult<MachineSettings> modify_machine_settings(AppState& state,
                                                        const std::function<void(MachineSettings&)>& change) {
  MachineSettings settings;
  {
    std::lock_guard lock(state.machine_settings_lock());
    settings = TRY(load_machine_settings_for_update(state.settings_json()));
    // Runs with the machine lock held, so the callback should not call functions that take it,
    // such as current_machine_settings.
    change(settings);
    TRY(update_machine_settings_file(settings, state.settings_json(), &state.profile_settings_lock()));
  }
  state.notify_settings_changed(true);
  return settings;
}

base::IoResult<Settings> modify_settings(AppState& state, const std::function<void(Settings&)>& change) {
  Settings settings;
  {
    std::lock_guard lock(state.profile_settings_lock());
    settings = TRY(load_settings_for_update(state.settings_json()));
    change(settings);
    TRY(serialize_settings(settings, state.settings_json()));
  }
  state.notify_settings_changed(false);
  return settings;
}

// An empty kind clears the machine's choice, and effective_ai_provider then falls back to
// default_summary_provider.
base::IoResult<void> set_ai_provider_choice(AppState& state, std::optional<ProviderKind> kind) {
  TRY(modify_machine_settings(state, [&](MachineSettings& settings) { settings.ai_provider = kind; }));
  return {};
}

// Takes the machine lock itself, through modify_machine_settings, so the caller must not hold it.
base::IoResult<MachineSettings> update_machine_settings_locked(AppState& state) {
  return modify_machine_settings(state, [](MachineSettings& settings) { settings.asr.active.reset(); });
}

std::optional<ProviderKind> effective_ai_provider(AppState& state, const Settings* settings) {
  const MachineSettings machine = current_machine_settings(state);
  if (machine.ai_provider.has_value()) return *machine.ai_provider;
  if (settings != nullptr) return settings->default_summary_provider;
  return load_settings(state.settings_json()).default_summary_provider;
}

}  // namespace tavik::foundation
