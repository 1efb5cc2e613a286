#pragma once
// AppState: the managed application state shared by every command and
// background task: the profile directory, this machine's model download
// queue, the two settings locks and the settings notifier. Settings are never cached here; every read goes to
// disk under the matching lock.
//
// Lock order: machine_settings_lock before profile_settings_lock; neither
// is held while the notifier runs.
//
// Thread contract: every member function may be called from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "tavik/base/io_error.h"
#include "tavik/foundation/machine_settings.h"
#include "tavik/foundation/settings.h"
#include "tavik/providers_http/download_queue.h"

namespace tavik::foundation {

// Announces a change: true for this machine's settings, false for the
// profile-wide ones. Runs on the thread that made the change, after the
// locks are released; the app shell's notifier hands the work to a thread
// of its own and returns at once.
using SettingsNotifier = std::function<void(bool machine)>;

class AppState {
 public:
  explicit AppState(std::filesystem::path profile);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path& profile_dir() const { return m_profile; }
  std::filesystem::path settings_json() const;
  // This machine's download queue ("downloads.<machine id>.json" beside
  // settings.json, models under the profile's "models" folder).
  providers_http::DownloadQueue& download_queue() const { return *m_download_queue; }

  // Installs the notifier; only the first call takes effect (false after).
  bool set_settings_notifier(SettingsNotifier notifier);
  // Calls the notifier when one is installed; a change made before that is
  // written but not announced.
  void notify_settings_changed(bool machine) const;

  // Serialises reads and read-modify-writes of this machine's settings.
  std::mutex& machine_settings_lock() { return m_machine_settings_lock; }
  // Serialises reads and read-modify-writes of settings.json.
  std::mutex& profile_settings_lock() { return m_profile_settings_lock; }

 private:
  std::filesystem::path m_profile;
  std::shared_ptr<providers_http::DownloadQueue> m_download_queue;
  mutable std::mutex m_notifier_mutex;
  SettingsNotifier m_notifier;
  bool m_notifier_set = false;
  std::mutex m_machine_settings_lock;
  std::mutex m_profile_settings_lock;
};

// A fresh AppState for the profile: no notifier, both locks free.
std::shared_ptr<AppState> new_app_state(std::filesystem::path profile);

// This machine's settings, read under the machine lock. Never fails.
MachineSettings current_machine_settings(AppState& state);
// settings.json, read under the profile lock. Never fails.
Settings read_settings_body(AppState& state);

// Read-modify-write of this machine's settings under the machine lock:
// load, apply `change`, write (and clean up settings.json), release, then
// notify. Gives the record as written.
base::IoResult<MachineSettings> modify_machine_settings(AppState& state,
                                                        const std::function<void(MachineSettings&)>& change);
// Read-modify-write of settings.json under the profile lock, then notify.
base::IoResult<Settings> modify_settings(AppState& state, const std::function<void(Settings&)>& change);

// Sets this machine's provider choice (none stores an explicit null).
base::IoResult<void> set_ai_provider_choice(AppState& state, std::optional<ProviderKind> kind);
// Clears the active speech model (its files were removed).
base::IoResult<MachineSettings> update_machine_settings_locked(AppState& state);

// The provider in force: this machine's choice when set (explicit none
// included), else the profile-wide default of `settings`, or of
// settings.json read without a lock when none is given.
std::optional<ProviderKind> effective_ai_provider(AppState& state, const Settings* settings = nullptr);

}  // namespace tavik::foundation
