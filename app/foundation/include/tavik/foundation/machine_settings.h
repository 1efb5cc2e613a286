#pragma once
// MachineSettings: the settings that belong to one computer, kept in the
// profile as "settings.<machine id>.json". Every member has a default, so
// the empty object is the default record; members this version does not
// know are kept in `extra` and written back after the known ones, in byte
// order of their names.
//
// A plain value, copied freely; shared copies are read and replaced under
// the settings lock of AppState.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/settings_enums.h"
#include "tavik/json/error.h"
#include "tavik/json/value.h"

namespace tavik::foundation {

struct WhisperTune {
  std::optional<std::string> language;                  // null: not fixed
  std::uint32_t window_cap_s = 30;                      // live window cap, seconds
  std::uint32_t threads = 0;                            // 0: automatic
  std::optional<std::vector<std::int64_t>> hop_ladder_ms;  // null: the pipeline's own

  bool operator==(const WhisperTune&) const = default;
};

struct AsrSettings {
  std::optional<std::string> active;  // catalogue id of the active model
  WhisperTune whisper;
  json::Object extra;

  bool operator==(const AsrSettings&) const = default;
};

struct MeetingPrompt {
  bool enabled = true;
  std::optional<std::int64_t> snooze_until;  // unix seconds
  bool stop_enabled = true;

  bool operator==(const MeetingPrompt&) const = default;
};

// This machine's own provider choice: unset (no member: the profile-wide
// default applies), explicitly none (null: no provider, no fallback), or a
// kind.
using AiProviderChoice = std::optional<std::optional<ProviderKind>>;

inline constexpr AiProviderChoice AI_PROVIDER_UNSET = std::nullopt;
inline constexpr AiProviderChoice AI_PROVIDER_NONE = std::optional<ProviderKind>();

struct MachineSettings {
  std::optional<std::string> default_mic_key;
  std::optional<std::uint32_t> default_mic_source_id;
  AecModeOverride aec_mode_override = AecModeOverride::Auto;
  bool show_live_captions = true;
  bool denoise_enabled = false;
  bool live_speaker_names = true;
  DebugLevel debug_level = DebugLevel::Off;
  AsrSettings asr;
  AiProviderChoice ai_provider;
  float ui_zoom = 1.0f;
  std::optional<std::string> css_theme;
  std::string appearance = "system";
  bool show_tray_icon = true;
  std::optional<bool> minimize_on_close;
  bool mcp_enabled = false;
  std::uint16_t mcp_port = 32479;
  bool mcp_allow_write = false;
  bool nerd_mode = false;
  std::optional<std::string> record_hotkey = "Control+Alt+R";
  MeetingPrompt meeting_prompt;
  json::Object extra;

  bool operator==(const MachineSettings&) const = default;
};

// Reads one JSON text holding the record (white space around it allowed).
json::Result<MachineSettings> deserialize_machine_settings(std::string_view text);
// The record as pretty (files) or compact (the page) JSON. An `extra`
// entry named like a member is written only while that member is not:
// the kept "ai_provider" text of another version survives while this
// machine's own choice is unset.
json::Result<std::string> serialize_machine_settings(const MachineSettings& settings, bool pretty);

}  // namespace tavik::foundation
