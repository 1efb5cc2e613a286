#pragma once
// Settings: the profile-wide settings record in the profile's
// "settings.json", shared by every machine that opens the profile. Unknown
// top-level keys are kept in `extra` and written right after
// `schema_version`; the older per-machine maps are written back while they
// hold entries; the ten keys of the single-machine layout are read and
// never written.
//
// A plain value: each load gives a fresh record, a change is written back
// whole.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/foundation/machine_settings.h"
#include "tavik/foundation/settings_enums.h"
#include "tavik/json/error.h"
#include "tavik/json/value.h"

namespace tavik::foundation {

inline constexpr std::uint32_t SETTINGS_SCHEMA_VERSION = 5;

struct Settings {
  std::uint32_t schema_version = SETTINGS_SCHEMA_VERSION;
  json::Object extra;
  std::optional<ProviderKind> default_summary_provider;
  std::optional<std::string> default_summary_prompt_id;
  std::optional<std::string> user_display_name;
  std::vector<std::string> nav_order;
  bool auto_update_check = true;
  std::uint8_t voice_match_tolerance = 65;  // percent; consumers clamp to 100
  std::uint64_t reminder_lead_seconds = 60;
  // Older shared-file layout, keyed by host name.
  std::map<std::string, MachineSettings> machines;
  json::Object live_captions_by_machine;

  // Older single-machine layout: read, never written.
  std::optional<std::uint32_t> default_mic_source_id;
  std::optional<AecModeOverride> aec_mode_override;
  bool denoise_enabled = false;
  DebugLevel debug_level = DebugLevel::Off;
  float ui_zoom = 1.0f;
  bool mcp_enabled = false;
  std::uint16_t mcp_port = 32479;
  bool mcp_allow_write = false;
  std::optional<std::string> whisper_model_path;
  std::optional<std::vector<std::int64_t>> live_hop_ladder_ms;

  bool operator==(const Settings&) const = default;
};

// Reads one JSON text holding the record (white space around it allowed).
json::Result<Settings> deserialize_settings(std::string_view text);
// The record as pretty or compact JSON.
json::Result<std::string> render_settings(const Settings& settings, bool pretty);
// Writes the record, pretty, atomically to `path`. A rendering failure is
// an invalid-data error carrying the writer's message.
base::IoResult<void> serialize_settings(const Settings& settings, const std::filesystem::path& path);

}  // namespace tavik::foundation
