#include "tavik/commands/settings_commands.h"

#include <fmt/format.h>

#include <mutex>

#include "log_targets.h"
#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/base/log.h"
#include "tavik/foundation/machine.h"

namespace tavik::commands {

using foundation::AppError;
using foundation::AppState;
using foundation::MachineSettings;

namespace {

struct MicCache {
  std::mutex mutex;
  std::optional<ResolvedMic> entry;
};

MicCache& mic_cache() {
  static MicCache cache;
  return cache;
}

void store_resolved(ResolvedMic mic) {
  std::lock_guard lock(mic_cache().mutex);
  mic_cache().entry = std::move(mic);
}

// The key of the source with this id: from the cache, else from a fresh
// listing (which then fills the cache). Nothing when no current source has
// the id or the devices cannot be listed.
std::optional<std::string> key_of_source(std::uint32_t id, const SourceLister& list_sources) {
  {
    std::lock_guard lock(mic_cache().mutex);
    if (mic_cache().entry && mic_cache().entry->source_id == id) return mic_cache().entry->key;
  }
  auto sources = list_sources();
  if (!sources) return std::nullopt;
  for (const auto& source : *sources) {
    if (source.id != id) continue;
    store_resolved({source.key.value, id});
    return source.key.value;
  }
  return std::nullopt;
}

AppError settings_save_error(const base::IoError& error) {
  return AppError::config("save settings: " + error.to_string());
}

void apply_machine_patch(MachineSettings& settings, const MachinePatch& patch,
                         const std::optional<std::optional<std::string>>& mic_key) {
  // The file keeps the microphone only as its key; the number is looked up
  // whenever the settings are read.
  settings.default_mic_source_id.reset();
  if (mic_key) settings.default_mic_key = *mic_key;
  if (patch.asr) {
    settings.asr.whisper = patch.asr->whisper;
    settings.asr.extra = patch.asr->extra;
  }
  if (patch.aec_mode_override) settings.aec_mode_override = *patch.aec_mode_override;
  if (patch.show_live_captions) settings.show_live_captions = *patch.show_live_captions;
  if (patch.live_speaker_names) settings.live_speaker_names = *patch.live_speaker_names;
  if (patch.denoise_enabled) settings.denoise_enabled = *patch.denoise_enabled;
  if (patch.debug_level) settings.debug_level = *patch.debug_level;
  if (patch.ui_zoom) settings.ui_zoom = *patch.ui_zoom;
  if (patch.css_theme) settings.css_theme = *patch.css_theme;
  if (patch.appearance) settings.appearance = *patch.appearance;
  if (patch.show_tray_icon) settings.show_tray_icon = *patch.show_tray_icon;
  if (patch.minimize_on_close) settings.minimize_on_close = *patch.minimize_on_close;
  if (patch.mcp_enabled) settings.mcp_enabled = *patch.mcp_enabled;
  if (patch.mcp_port) settings.mcp_port = *patch.mcp_port;
  if (patch.mcp_allow_write) settings.mcp_allow_write = *patch.mcp_allow_write;
  if (patch.meeting_prompt) settings.meeting_prompt = *patch.meeting_prompt;
  if (patch.record_hotkey) settings.record_hotkey = *patch.record_hotkey;
  if (patch.nerd_mode) settings.nerd_mode = *patch.nerd_mode;
}

Answer settings_answer(const foundation::Settings& settings) { return answer_json(serialize_settings_view(settings)); }

}  // namespace

SourceLister live_source_lister() {
  return [] { return audio_engine::list_capture_sources(); };
}

const json::Record<AudioSourceRow>& json_record(json::Tag<AudioSourceRow>) {
  static const json::Record<AudioSourceRow> record("AudioSourceRow",
                                                   {
                                                       json::field<&AudioSourceRow::id>("id"),
                                                       json::field<&AudioSourceRow::kind>("kind"),
                                                       json::field<&AudioSourceRow::node_name>("node_name"),
                                                       json::field<&AudioSourceRow::description>("description"),
                                                   });
  return record;
}

std::optional<ResolvedMic> resolved_default_mic() {
  std::lock_guard lock(mic_cache().mutex);
  return mic_cache().entry;
}

void clear_resolved_default_mic() {
  std::lock_guard lock(mic_cache().mutex);
  mic_cache().entry.reset();
}

MachineSettings resolve_default_mic_source(MachineSettings settings, const SourceLister& list_sources) {
  // A file of an older version may still hold the number itself.
  if (settings.default_mic_source_id || !settings.default_mic_key) return settings;
  const std::string& key = *settings.default_mic_key;
  {
    std::lock_guard lock(mic_cache().mutex);
    if (mic_cache().entry && mic_cache().entry->key == key) {
      settings.default_mic_source_id = mic_cache().entry->source_id;
      return settings;
    }
  }
  auto sources = list_sources();
  if (!sources) return settings;
  for (const auto& source : *sources) {
    if (source.key.value != key) continue;
    settings.default_mic_source_id = source.id;
    store_resolved({key, source.id});
    break;
  }
  return settings;
}

std::expected<foundation::Settings, AppError> update_settings_body(AppState& state, const SettingsPatch& patch) {
  auto saved = foundation::modify_settings(state, [&](foundation::Settings& settings) {
    if (patch.default_summary_prompt_id) settings.default_summary_prompt_id = *patch.default_summary_prompt_id;
    if (patch.user_display_name) settings.user_display_name = *patch.user_display_name;
    if (patch.nav_order) settings.nav_order = *patch.nav_order;
    if (patch.auto_update_check) settings.auto_update_check = *patch.auto_update_check;
    if (patch.voice_match_tolerance) settings.voice_match_tolerance = *patch.voice_match_tolerance;
  });
  if (!saved) return std::unexpected(settings_save_error(saved.error()));
  return std::move(*saved);
}

std::expected<MachineSettings, AppError> update_machine_settings_body(AppState& state, const MachinePatch& patch,
                                                                      const SourceLister& list_sources) {
  // Worked out before the lock, so a slow device listing holds up no reader
  // of the settings. An id that matches no current source changes nothing.
  std::optional<std::optional<std::string>> mic_key;
  if (patch.default_mic_source_id) {
    if (!*patch.default_mic_source_id) {
      mic_key.emplace(std::nullopt);
    } else if (auto key = key_of_source(**patch.default_mic_source_id, list_sources)) {
      mic_key.emplace(std::move(*key));
    }
  }
  auto saved = foundation::modify_machine_settings(
      state, [&](MachineSettings& settings) { apply_machine_patch(settings, patch, mic_key); });
  if (!saved) return std::unexpected(settings_save_error(saved.error()));
  return std::move(*saved);
}

MachineSettingsEvent machine_settings_body(AppState& state, const SourceLister& list_sources) {
  return MachineSettingsEvent{foundation::host_key(),
                              resolve_default_mic_source(foundation::current_machine_settings(state), list_sources)};
}

std::expected<std::vector<AudioSourceRow>, AppError> list_audio_sources_body(const SourceLister& list_sources) {
  auto sources = list_sources();
  if (!sources) return std::unexpected(AppError::recording("list sources: " + sources.error().to_string()));
  std::vector<AudioSourceRow> rows;
  rows.reserve(sources->size());
  for (const auto& source : *sources) {
    rows.push_back(
        {source.id, std::string(audio_engine::source_kind_text(source.kind)), source.node_name, source.description});
  }
  return rows;
}

Answer read_settings_command(AppState& state) { return settings_answer(foundation::read_settings_body(state)); }

Answer update_settings_command(AppState& state, const SettingsPatch& patch) {
  auto saved = update_settings_body(state, patch);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return settings_answer(*saved);
}

Answer machine_settings_command(AppState& state, const SourceLister& list_sources) {
  return answer_json(serialize_machine_settings_event(machine_settings_body(state, list_sources)));
}

Answer update_machine_settings_command(AppState& state, const MachinePatch& patch, const SourceLister& list_sources,
                                       const MachineSettingsHooks& hooks) {
  const std::optional<std::string> old_hotkey = foundation::current_machine_settings(state).record_hotkey;
  // The hotkey is registered again only when the patch really changes it.
  std::optional<std::optional<std::string>> new_hotkey;
  if (patch.record_hotkey && *patch.record_hotkey != old_hotkey) new_hotkey = *patch.record_hotkey;

  TRY(update_machine_settings_body(state, patch, list_sources));

  if (patch.show_tray_icon && hooks.set_tray_enabled) {
    if (auto tray = hooks.set_tray_enabled(*patch.show_tray_icon); !tray) {
      TAVIK_LOG_WARN(log_target::TAVIK_APP, "system tray: {}", tray.error());
    }
  }
  if (new_hotkey && hooks.register_record_hotkey) {
    if (auto registered = hooks.register_record_hotkey(*new_hotkey); !registered) {
      MachinePatch restore;
      restore.record_hotkey = old_hotkey;
      if (auto saved = update_machine_settings_body(state, restore, list_sources); !saved) {
        TAVIK_LOG_WARN(log_target::TAVIK_APP, "record hotkey: restore setting failed: {}", saved.error());
      }
      if (auto again = hooks.register_record_hotkey(old_hotkey); !again) {
        TAVIK_LOG_WARN(log_target::TAVIK_APP, "record hotkey: restore registration failed: {}", again.error());
      }
      return std::unexpected(std::move(registered.error()));
    }
  }
  return machine_settings_command(state, list_sources);
}

Answer list_audio_sources_command(const SourceLister& list_sources) {
  auto rows = TRY(list_audio_sources_body(list_sources));
  return answer_json(json::write(rows));
}

}  // namespace tavik::commands
