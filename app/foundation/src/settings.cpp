/*
 * Converts Settings to and from JSON through one table of fields that serves both directions.
 * Saving renders the text first and then hands it to an atomic write, and failures come back as
 * results for the caller to handle.
 */
#include "tavik/foundation/settings.h"

#include "tavik/foundation/settings_json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

// The Tag argument just selects this overload; its value is unused.
const json::Record<Settings>& json_record(json::Tag<Settings>) {
  using S = Settings;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Each string is the key in the file: a member can be renamed freely, but a changed
  // string no longer finds the value in existing files.
  static const json::Record<S> record(
      "Settings",
      {
          json::field<&S::schema_version>("schema_version").defaulted(),
          json::extra<&S::extra>(),
          json::field<&S::default_summary_provider>("default_summary_provider").defaulted(),
          json::field<&S::default_summary_prompt_id>("default_summary_prompt_id").defaulted(),
          json::field<&S::user_display_name>("user_display_name").defaulted(),
          json::field<&S::nav_order>("nav_order").defaulted(),
          json::field<&S::auto_update_check>("auto_update_check").defaulted(),
          json::field<&S::voice_match_tolerance>("voice_match_tolerance").defaulted(),
          json::field<&S::reminder_lead_seconds>("reminder_lead_seconds").defaulted(),
          json::field<&S::machines>("machines").defaulted().omit_empty(),
          json::field<&S::live_captions_by_machine>("live_captions_by_machine").defaulted().omit_empty(),
          // The single-machine layout: read so the store can fold them into
          // this machine's record, dropped by the next write.
          json::field<&S::default_mic_source_id>("default_mic_source_id").defaulted().read_only(),
          json::field<&S::aec_mode_override>("aec_mode_override").defaulted().read_only(),
          json::field<&S::denoise_enabled>("denoise_enabled").defaulted().read_only(),
          json::field<&S::debug_level>("debug_level").defaulted().read_only(),
          json::field<&S::ui_zoom>("ui_zoom").defaulted().read_only(),
          json::field<&S::mcp_enabled>("mcp_enabled").defaulted().read_only(),
          json::field<&S::mcp_port>("mcp_port").defaulted().read_only(),
          json::field<&S::mcp_allow_write>("mcp_allow_write").defaulted().read_only(),
          json::field<&S::whisper_model_path>("whisper_model_path").defaulted().read_only(),
          json::field<&S::live_hop_ladder_ms>("live_hop_ladder_ms").defaulted().read_only(),
      });
  return record;
}

json::Result<Settings> deserialize_settings(std::string_view text) { return json::read<Settings>(text); }

// The read-only fields are left out of the text, so their values must be folded into a machine
// record before this or they are lost.
json::Result<std::string> render_settings(const Settings& settings, bool pretty) {
  return json::write(settings, pretty ? json::Style::Pretty : json::Style::Compact);
}

base::IoResult<void> serialize_settings(const Settings& settings, const std::filesystem::path& path) {
  // Rendering finishes before the path is touched, so a failure here leaves an existing file as it
  // was.
  auto text = render_settings(settings, /*pretty=*/true);
  // Each rendering error gets this same code; the message alone tells them apart.
  if (!text) return std::unexpected(base::IoError::custom(std::errc::illegal_byte_sequence, text.error().message()));
  return syncsafe::syncsafe_write_atomic(path, *text);
}

}  // namespace tavik::foundation
