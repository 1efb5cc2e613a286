#pragma once
// The older layouts of this machine's settings, folded into the current
// record in memory. The files keep the older keys until the record is next
// written, and that write no longer contains them.

#include <string>
#include <string_view>

#include "tavik/foundation/machine_settings.h"
#include "tavik/foundation/settings.h"

namespace tavik::foundation {

// "whisper_model_path" and "live_hop_ladder_ms" of `extra` into `asr`.
void migrate_legacy_asr_keys(MachineSettings& settings);
// "live_captions" {"choice": "off"} of `extra` into show_live_captions.
void migrate_legacy_live_captions(MachineSettings& settings);
// Keeps an "ai_provider" text this version does not know in `extra`, so
// the next write puts it back unchanged. `file_text` is the machine file.
void keep_unknown_provider(MachineSettings& settings, std::string_view file_text);
// The record built from the single-machine keys of settings.json.
MachineSettings machine_settings_from_single_machine_layout(const Settings& settings, const std::string& host_key);

// Whether a model file name is an id of the speech-model catalogue.
bool is_known_speech_model_id(std::string_view name);

}  // namespace tavik::foundation
