#include "tavik/commands/settings_patches.h"

#include "tavik/foundation/settings_json.h"

namespace tavik::commands {

namespace {

// A member whose null means "clear": null gives a held none, a value a held
// value, and an absent member (handled by the record) leaves it empty.
template <class T>
struct ClearableCodec {
  static json::Status read(json::Reader& reader, Clearable<T>& out) {
    if (TRY(reader.try_null())) {
      out.emplace(std::nullopt);
      return {};
    }
    return json::Codec<T>::read(reader, out.emplace().emplace());
  }
  static json::Status read_value(const json::Value& value, Clearable<T>& out, json::ValueMode mode) {
    if (value.is_null()) {
      out.emplace(std::nullopt);
      return {};
    }
    return json::Codec<T>::read_value(value, out.emplace().emplace(), mode);
  }
  static void write(json::Writer& writer, const Clearable<T>& value) {
    if (value && *value) {
      json::Codec<T>::write(writer, **value);
    } else {
      writer.null();
    }
  }
};

}  // namespace

const json::Record<SettingsPatch>& json_record(json::Tag<SettingsPatch>) {
  using P = SettingsPatch;
  static const json::Record<P> record =
      json::Record<P>("SettingsPatch",
                      {
                          json::field<&P::default_summary_prompt_id>("default_summary_prompt_id")
                              .with<ClearableCodec<std::string>>(),
                          json::field<&P::user_display_name>("user_display_name").with<ClearableCodec<std::string>>(),
                          json::field<&P::nav_order>("nav_order"),
                          json::field<&P::auto_update_check>("auto_update_check"),
                          json::field<&P::voice_match_tolerance>("voice_match_tolerance"),
                      })
          .reject_unknown();
  return record;
}

const json::Record<MachinePatch>& json_record(json::Tag<MachinePatch>) {
  using P = MachinePatch;
  static const json::Record<P> record =
      json::Record<P>(
          "MachinePatch",
          {
              json::field<&P::default_mic_source_id>("default_mic_source_id").with<ClearableCodec<std::uint32_t>>(),
              json::field<&P::aec_mode_override>("aec_mode_override"),
              json::field<&P::show_live_captions>("show_live_captions"),
              json::field<&P::live_speaker_names>("live_speaker_names"),
              json::field<&P::asr>("asr"),
              json::field<&P::denoise_enabled>("denoise_enabled"),
              json::field<&P::debug_level>("debug_level"),
              json::field<&P::ui_zoom>("ui_zoom"),
              json::field<&P::css_theme>("css_theme").with<ClearableCodec<std::string>>(),
              json::field<&P::appearance>("appearance"),
              json::field<&P::show_tray_icon>("show_tray_icon"),
              json::field<&P::minimize_on_close>("minimize_on_close"),
              json::field<&P::mcp_enabled>("mcp_enabled"),
              json::field<&P::mcp_port>("mcp_port"),
              json::field<&P::mcp_allow_write>("mcp_allow_write"),
              json::field<&P::meeting_prompt>("meeting_prompt"),
              json::field<&P::record_hotkey>("record_hotkey").with<ClearableCodec<std::string>>(),
              json::field<&P::nerd_mode>("nerd_mode"),
          })
          .reject_unknown();
  return record;
}

json::Result<SettingsPatch> read_settings_patch(const json::Value& value) {
  return json::from_value<SettingsPatch>(value);
}

json::Result<MachinePatch> read_machine_patch(const json::Value& value) {
  return json::from_value<MachinePatch>(value);
}

}  // namespace tavik::commands
