#pragma once
// The settings values as the page receives them: the profile-wide settings
// and this machine's settings with this machine's name. Compact JSON with
// the keys in the order of the stored files: kept unknown keys at their
// places, maps in byte order of their keys, this machine's provider choice
// left out while it is unset.
//
// All functions are pure and may be called from any thread.

#include <string>

#include "tavik/foundation/machine_settings.h"
#include "tavik/foundation/settings.h"
#include "tavik/json/json.h"

namespace tavik::commands {

// This machine's name (the host name as the system reports it, or
// "unknown-machine") and its settings.
struct MachineSettingsEvent {
  std::string machine;
  foundation::MachineSettings settings;
  bool operator==(const MachineSettingsEvent&) const = default;
};

// The answer of read_settings and update_settings and the payload of
// "settings:changed".
json::Result<std::string> serialize_settings_view(const foundation::Settings& settings);

// The answer of machine_settings and update_machine_settings and the
// payload of "machine-settings:changed".
json::Result<std::string> serialize_machine_settings_event(const MachineSettingsEvent& event);

}  // namespace tavik::commands
