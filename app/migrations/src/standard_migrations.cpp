#include "tavik/migrations/standard_migrations.h"

#include "settings_migrations.h"
#include "tavik/migrations/migration_ids.h"
#include "vault_migrations.h"

namespace tavik::migrations {

MigrationSet standard_migrations(StandardMigrationServices services) {
  MigrationSet set;
  set.set_inline(ids::VAULT_TAGS_OUT, [](const MigrationContext& c) {
    return step_result(migrate_vault_tags_out(c.profile, *c.vault));
  });
  set.set_inline(ids::PURGE_REMOVED_PROVIDERS, [](const MigrationContext& c) {
    return step_result(migrate_purge_removed_providers(c.profile, *c.vault));
  });
  set.set_inline(ids::TAG_USE_COUNTS_ZERO,
                 [](const MigrationContext& c) { return step_result(migrate_tag_use_counts_zero(c.profile)); });
  if (services.upgrade_voiceprint) {
    set.set_inline(ids::VOICE_SAMPLES, voice_samples_migration(std::move(services.upgrade_voiceprint)));
  }
  set.set_inline(ids::PARAKEET_MODELS_OUT,
                 [](const MigrationContext& c) { return step_result(migrate_parakeet_models_out(c.profile)); });
  set.set_inline(ids::MIC_ID_TO_KEY, [list = std::move(services.list_sources)](const MigrationContext& c) {
    return step_result(migrate_mic_id_to_key(*c.app, list));
  });
  set.set_inline(ids::ASR_PARAKEET_OUT,
                 [](const MigrationContext& c) { return step_result(migrate_asr_parakeet_out(*c.app)); });
  set.set_inline(ids::DIARIZER_OUT,
                 [](const MigrationContext& c) { return step_result(migrate_drop_diarizer_key(*c.app)); });
  set.set_inline(ids::FAINT_MARKER_OUT,
                 [](const MigrationContext& c) { return step_result(migrate_drop_faint_marker(*c.app)); });
  set.set_inline(ids::DIARIZER_BY_MACHINE_OUT,
                 [](const MigrationContext& c) { return step_result(migrate_drop_diarizer_by_machine(*c.app)); });
  set.set_background(ids::SEAL_SESSIONS, sealing_migration(std::move(services.seal_hooks)));
  return set;
}

InlineMigration voice_samples_migration(UpgradeVoiceprint upgrade) {
  return [upgrade = std::move(upgrade)](const MigrationContext& c) {
    return step_result(migrate_voice_samples(c.profile, *c.vault, upgrade));
  };
}

}  // namespace tavik::migrations
