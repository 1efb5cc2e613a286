#pragma once
// The one-shot migrations of the settings files, the key vault's provider
// list, tags.json's use counts and the retired model folder. None logs:
// the runner logs each outcome and records the id on success.
//
// The settings steps hold the matching settings lock of AppState from
// loading to writing and raise the settings change notice after releasing
// it; a failed write raises none and leaves the file as it was.
//
// Thread contract: any thread (the runner's).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/base/io_error.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/machine_settings.h"
#include "tavik/migrations/standard_migrations.h"
#include "tavik/vault/vault_state.h"

namespace tavik::migrations {

inline constexpr std::string_view RETIRED_ASR_MODEL_ID = "parakeet-tdt-0.6b-v2-int8";
inline constexpr std::string_view RETIRED_ASR_MODEL_SUCCESSOR = "nemotron-speech-streaming-en-0.6b-560ms-int8";

// Rewrites keys.vault.json from the keys the open vault holds (so entries
// its reader leaves out disappear). Errors: save_vault_keys's.
std::expected<void, foundation::AppError> migrate_purge_removed_providers(const std::filesystem::path& profile,
                                                                          vault::VaultState& vault);

// Rewrites tags.json (which stores every use count as 0) when a stored
// count is not 0; read and write under the tags lock, so a tag saved
// meanwhile is kept.
std::expected<void, foundation::AppError> migrate_tag_use_counts_zero(const std::filesystem::path& profile);

// Removes <profile>/models/parakeet with everything in it, when present.
// Error: Io "remove {path}: {error}".
std::expected<void, foundation::AppError> migrate_parakeet_models_out(const std::filesystem::path& profile);

// The default microphone's stored numeric id becomes the key of the source
// with that id; with no source of that id no key is set. The id is cleared
// either way, and an existing key is never changed. Errors: Config
// "mic-id-to-key: list sources: {audio error}", "mic-id-to-key: {write
// error}".
std::expected<void, foundation::AppError> migrate_mic_id_to_key(foundation::AppState& state,
                                                                const SourceLister& list_sources);

// Drops asr.parakeet and replaces the retired active model id.
void rename_retired_asr_model_id(foundation::MachineSettings& settings);
base::IoResult<void> migrate_asr_parakeet_out(foundation::AppState& state);
// Drops the machine setting "diarizer".
base::IoResult<void> migrate_drop_diarizer_key(foundation::AppState& state);
// Drops asr.faint_audio_marker.
base::IoResult<void> migrate_drop_faint_marker(foundation::AppState& state);
// Drops the profile setting "diarizer_by_machine".
base::IoResult<void> migrate_drop_diarizer_by_machine(foundation::AppState& state);

}  // namespace tavik::migrations
