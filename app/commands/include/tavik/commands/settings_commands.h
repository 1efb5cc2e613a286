#pragma once
// The settings commands: read_settings, update_settings, machine_settings,
// update_machine_settings and list_audio_sources. Every change is a
// read-modify-write of the file under the matching lock of AppState, then
// the settings notifier announces it; nothing is cached except the default
// microphone cache below.
//
// Default microphone cache: one process-wide entry (the key and source id
// of the last microphone resolved), filled when a patch names a source id
// and when machine_settings turns the stored key back into an id. The shell
// empties it when the audio sources change and a recording start empties it
// too.
//
// Thread contract: every function may run on any thread; device listings
// run without any lock held.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/commands/answer.h"
#include "tavik/commands/settings_patches.h"
#include "tavik/commands/settings_view_records.h"
#include "tavik/foundation/app_state.h"

namespace tavik::commands {

// Lists the current audio sources (the audio engine's listing, or a test's).
using SourceLister = std::function<audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>()>;
// The audio engine's listing over the PulseAudio server.
SourceLister live_source_lister();

// One row of list_audio_sources.
struct AudioSourceRow {
  std::uint32_t id = 0;
  std::string kind;  // "mic" or "monitor"
  std::string node_name;
  std::string description;
  bool operator==(const AudioSourceRow&) const = default;
};
const json::Record<AudioSourceRow>& json_record(json::Tag<AudioSourceRow>);

struct ResolvedMic {
  std::string key;
  std::uint32_t source_id = 0;
  bool operator==(const ResolvedMic&) const = default;
};
// A copy of the cache entry (for the recording start).
std::optional<ResolvedMic> resolved_default_mic();
void clear_resolved_default_mic();
// Fills default_mic_source_id from default_mic_key when it is not stored.
foundation::MachineSettings resolve_default_mic_source(foundation::MachineSettings settings,
                                                       const SourceLister& list_sources);

// The shell's parts of update_machine_settings; an empty hook is skipped.
struct MachineSettingsHooks {
  // Shows (true) or removes (false) the tray icon; the error text on failure.
  std::function<std::expected<void, std::string>(bool)> set_tray_enabled;
  // Makes the text the one record hotkey (none: unregisters it).
  std::function<std::expected<void, foundation::AppError>(const std::optional<std::string>&)> register_record_hotkey;
};

// The bodies. Errors: Config "save settings: {}" when the file cannot be
// written (nothing is announced then).
std::expected<foundation::Settings, foundation::AppError> update_settings_body(foundation::AppState& state,
                                                                               const SettingsPatch& patch);
std::expected<foundation::MachineSettings, foundation::AppError> update_machine_settings_body(
    foundation::AppState& state, const MachinePatch& patch, const SourceLister& list_sources);
MachineSettingsEvent machine_settings_body(foundation::AppState& state, const SourceLister& list_sources);
// Recording "list sources: {}" when the devices cannot be listed.
std::expected<std::vector<AudioSourceRow>, foundation::AppError> list_audio_sources_body(
    const SourceLister& list_sources);

// The commands, answering the page's JSON.
Answer read_settings_command(foundation::AppState& state);
Answer update_settings_command(foundation::AppState& state, const SettingsPatch& patch);
Answer machine_settings_command(foundation::AppState& state, const SourceLister& list_sources);
// Saves the patch, then follows show_tray_icon with the tray and a changed
// record_hotkey with its registration; when the new hotkey cannot be
// registered, the old one is stored and registered again and the command
// fails with the registration's error.
Answer update_machine_settings_command(foundation::AppState& state, const MachinePatch& patch,
                                       const SourceLister& list_sources, const MachineSettingsHooks& hooks);
Answer list_audio_sources_command(const SourceLister& list_sources);

}  // namespace tavik::commands
