#pragma once
// The two patch records the page sends to change the settings: SettingsPatch
// (argument "patch" of update_settings) and MachinePatch (argument "patch" of
// update_machine_settings). A member the object does not name changes
// nothing; an unknown member or a value of the wrong type or range fails the
// whole argument, and the error text names the record ("expected struct
// SettingsPatch"). Only the members noted below tell an explicit null apart
// from an absent member; for every other member null changes nothing.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/foundation/machine_settings.h"
#include "tavik/json/json.h"

namespace tavik::commands {

// Absent: no change; null: clear; a value: set.
template <class T>
using Clearable = std::optional<std::optional<T>>;

struct SettingsPatch {
  Clearable<std::string> default_summary_prompt_id;
  Clearable<std::string> user_display_name;
  std::optional<std::vector<std::string>> nav_order;
  std::optional<bool> auto_update_check;
  std::optional<std::uint8_t> voice_match_tolerance;
  bool operator==(const SettingsPatch&) const = default;
};

struct MachinePatch {
  // A source id of the current device list; the settings keep its key.
  Clearable<std::uint32_t> default_mic_source_id;
  std::optional<foundation::AecModeOverride> aec_mode_override;
  std::optional<bool> show_live_captions;
  std::optional<bool> live_speaker_names;
  std::optional<foundation::AsrSettings> asr;
  std::optional<bool> denoise_enabled;
  std::optional<foundation::DebugLevel> debug_level;
  std::optional<float> ui_zoom;
  Clearable<std::string> css_theme;
  std::optional<std::string> appearance;
  std::optional<bool> show_tray_icon;
  std::optional<bool> minimize_on_close;
  std::optional<bool> mcp_enabled;
  std::optional<std::uint16_t> mcp_port;
  std::optional<bool> mcp_allow_write;
  std::optional<foundation::MeetingPrompt> meeting_prompt;
  Clearable<std::string> record_hotkey;
  std::optional<bool> nerd_mode;
  bool operator==(const MachinePatch&) const = default;
};

const json::Record<SettingsPatch>& json_record(json::Tag<SettingsPatch>);
const json::Record<MachinePatch>& json_record(json::Tag<MachinePatch>);

// The patch from the parsed argument; the error is the reader's text.
json::Result<SettingsPatch> read_settings_patch(const json::Value& value);
json::Result<MachinePatch> read_machine_patch(const json::Value& value);

}  // namespace tavik::commands
