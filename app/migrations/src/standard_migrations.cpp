/*
 * Builds the table that binds each migration id to the code that runs it. Inline entries call
 * their migration at once and pass its result through step_result; background entries are
 * factories that take the context and return a job, which gets a stop token when it runs. The jobs
 * capture copies of the paths they need, not the context itself, so they do not depend on how long
 * it lives. Callbacks from the services argument are moved into the entries that use them.
 */
#include "tavik/migrations/standard_migrations.h"

#include <string>
#include <vector>

#include "contacts_migration.h"
#include "history_migration.h"
#include "phone_chunks_migration.h"
#include "regroup_migration.h"
#include "session_progress.h"
#include "settings_migrations.h"
#include "speaker_name_migrations.h"
#include "speech_levels_backfill.h"
#include "timeline_migration.h"
#include "tavik/migrations/migration_ids.h"
#include "vault_migrations.h"

namespace tavik::migrations {

namespace {

// The transcript regrouping, under either of its ids (each with its own
// progress): renders transcript.md again for every finished session, once
// none of the migrations in `after` runs any more.
BackgroundMigration regroup_migration(std::string_view id, std::vector<std::string> after) {
  // There are two closures: the outer one waits for a context, the inner one is the job. The id is
  // held as a view, so its text must live as long as the returned function. The background pointer
  // is copied as a pointer, so the object behind it must outlive the job.
  return [id, after = std::move(after)](const MigrationContext& c) -> BackgroundMigrations::Job {
    return [sessions = c.sessions, progress = session_progress_path(c.ledger, id), after, background = c.background,
            ledger = c.ledger](std::stop_token stop) -> std::expected<std::uint64_t, foundation::AppError> {
      // A false result from the wait ends the job with the stop error before any session is
      // touched. With an empty list or no background object there is no wait and the regrouping
      // starts at once.
      if (background != nullptr && !after.empty() && !background->wait_for(ledger, after, stop)) {
        return std::unexpected(stopped_error());
      }
      return migrate_regroup_by_sentence(sessions, progress, stop);
    };
  };
}

}  // namespace

// Takes the services by value because it empties them: upgrade_voiceprint, list_sources and
// seal_hooks are each moved out once and must not be read again further down.
MigrationSet standard_migrations(StandardMigrationServices services) {
  MigrationSet set;
  // Entries that use the vault dereference the context's pointer without a check, so a context
  // passed to them must carry one.
  set.set_inline(ids::VAULT_TAGS_OUT, [](const MigrationContext& c) {
    return step_result(migrate_vault_tags_out(c.profile, *c.vault));
  });
  set.set_inline(ids::CONTACTS_FROM_VOICEPRINTS, [](const MigrationContext& c) {
    return step_result(migrate_contacts_from_voiceprints(c.profile, *c.vault));
  });
  set.set_inline(ids::PURGE_REMOVED_PROVIDERS, [](const MigrationContext& c) {
    return step_result(migrate_purge_removed_providers(c.profile, *c.vault));
  });
  set.set_inline(ids::INTEGRATION_HISTORY_JSONL,
                 [](const MigrationContext& c) { return step_result(migrate_integration_history_jsonl(c.profile)); });
  set.set_inline(ids::TAG_USE_COUNTS_ZERO,
                 [](const MigrationContext& c) { return step_result(migrate_tag_use_counts_zero(c.profile)); });
  // Without an upgrade function the id is left out of the set altogether, not entered as a step
  // that does nothing.
  if (services.upgrade_voiceprint) {
    set.set_inline(ids::VOICE_SAMPLES, voice_samples_migration(std::move(services.upgrade_voiceprint)));
  }
  // Registered ahead of the two name migrations because both file names under a run id, which a
  // session without one must get first.
  set.set_inline(ids::DIARIZED_SESSIONS_GET_A_RUN,
                 [](const MigrationContext& c) { return step_result(migrate_diarized_sessions_run(c.profile)); });
  // Stands before the speakers.json copy: names already in meta.json win there, so the names of
  // the old map should be folded in by then.
  set.set_inline(ids::META_SPEAKER_MAPS,
                 [](const MigrationContext& c) { return step_result(migrate_meta_speaker_maps(c.profile)); });
  set.set_inline(ids::TABLE_NAMES_TO_META,
                 [](const MigrationContext& c) { return step_result(migrate_table_names_to_meta(c.profile)); });
  set.set_inline(ids::PARAKEET_MODELS_OUT,
                 [](const MigrationContext& c) { return step_result(migrate_parakeet_models_out(c.profile)); });
  // The settings migrations from here on work on the context's app object, not the profile folder,
  // and dereference it without a check.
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
  set.set_background(ids::SPEECH_LEVELS_BACKFILL, [](const MigrationContext& c) -> BackgroundMigrations::Job {
    return [profile = c.profile, sessions = c.sessions](std::stop_token stop) {
      return migrate_speech_levels_backfill(profile, sessions, stop);
    };
  });
  set.set_background(ids::SAMPLE_TRUE_TIMELINE, [](const MigrationContext& c) -> BackgroundMigrations::Job {
    return [sessions = c.sessions](std::stop_token stop) { return migrate_sample_true_timeline(sessions, stop); };
  });
  set.set_background(ids::PHONE_CHUNKS_TO_WAV, [](const MigrationContext& c) -> BackgroundMigrations::Job {
    return [sessions = c.sessions](std::stop_token stop) { return migrate_phone_chunks_to_wav(sessions, stop); };
  });
  // The empty list means this pass waits for no other migration, unlike the regrouping by turn
  // below.
  set.set_background(ids::TRANSCRIPTS_REGROUP_BY_SENTENCE, regroup_migration(ids::TRANSCRIPTS_REGROUP_BY_SENTENCE, {}));
  set.set_background(ids::SEAL_SESSIONS, sealing_migration(std::move(services.seal_hooks)));
  // Only once the sealing pass is done: a transcript.md rewritten while the
  // pass seals it would leave that session to the next unlock.
  set.set_background(ids::TRANSCRIPTS_REGROUP_BY_TURN,
                     regroup_migration(ids::TRANSCRIPTS_REGROUP_BY_TURN, {std::string(ids::TRANSCRIPTS_REGROUP_BY_SENTENCE),
                                                                         std::string(ids::SEAL_SESSIONS)}));
  return set;
}

// The closure owns the upgrade function, since the caller's object may be gone by the time the
// migration runs. It is lent to migrate_voice_samples by reference for each call.
InlineMigration voice_samples_migration(UpgradeVoiceprint upgrade) {
  return [upgrade = std::move(upgrade)](const MigrationContext& c) {
    return step_result(migrate_voice_samples(c.profile, *c.vault, upgrade));
  };
}

}  // namespace tavik::migrations
