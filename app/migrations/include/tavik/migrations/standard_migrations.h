#pragma once
// The migrations this library performs, in their slots of a MigrationSet:
// the key vault's tags and provider list, tags.json's use counts, the
// retired model folder, the settings keys of every machine, contacts from
// voiceprints, the integration history, speaker names, the session data
// migrations on background threads (speech levels, phone chunks, transcript
// regrouping, the audio timeline) and the sealing pass. The assembly adds
// the sync inbox's slots afterwards.
//
//   MigrationRunner runner(standard_migrations({.list_sources = ...}));
//
// Thread contract: build at assembly; the operations run on the runner's
// thread, the sealing pass on its own.

#include <functional>
#include <vector>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/migrations/migration_set.h"
#include "tavik/migrations/seal_sessions.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::migrations {

// The capture sources of this machine (the audio engine's list).
using SourceLister = std::function<audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>()>;
// Turns one voiceprint's legacy vectors into samples (the voiceprint
// store's upgrade).
using UpgradeVoiceprint = std::function<void(vault::Voiceprint&)>;

struct StandardMigrationServices {
  SourceLister list_sources;
  SealPassHooks seal_hooks;
  // Empty until the voiceprint store provides it; the voice-samples slot
  // then stays empty and the migration pending.
  UpgradeVoiceprint upgrade_voiceprint;
};

MigrationSet standard_migrations(StandardMigrationServices services);

// The voice-samples migration with the voiceprint store's upgrade.
InlineMigration voice_samples_migration(UpgradeVoiceprint upgrade);

}  // namespace tavik::migrations
