// A profile in every older shape, unlocked through the assembled
// application's dispatcher: the migrations bring it to the new shapes,
// record every id this version migrates, seal the session folders with
// "encryption:progress" from (0, n) to (n, n) while encryption_status
// answers, and a second unlock only starts the timeline migration (once the
// phone chunks are recorded) and the sealing pass, which find nothing to do.
// A profile that ran every migration before the transcripts were regrouped
// by turn gets its sealed transcript.md files regrouped once.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "fake_page.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/fixtures/older_profile.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/json/json.h"
#include "tavik/library/tag_store.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/migrations/ledger.h"
#include "tavik/migrations/migration_ids.h"
#include "tavik/migrations/migration_set.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/shell/app.h"
#include "tavik/shell/profile_storage.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_services.h"

namespace tavik::shell {
namespace {

using namespace std::chrono_literals;

// Runs the assembled application on a profile in a temporary folder and drives it with JSON
// commands, as the page would. A test first writes the profile, then calls assemble(), then
// unlocks through call(). The unlock answers before the background migrations have ended, so the
// tests wait for their log lines before they read the ledger and the files. Progress events arrive
// through a listener that captures the fixture, so the application must be destroyed before the
// fixture; both tests hold it as a local. The key store and the storage roots belong to the
// process and are reset around each test.
class OlderProfileUnlock : public ::testing::Test {
 protected:
  // The parameter override in m_params lasts as long as the fixture, so it covers the vaults
  // created and unlocked in the test body.
  OlderProfileUnlock() : m_params(vault::KdfParams{8192, 1, 1}) { reset_process_state(); }
  ~OlderProfileUnlock() override { reset_process_state(); }

  // These three outlive an Application, so one test's keys and roots would otherwise reach the
  // next. The second test also calls this halfway, to stand for a restart of the process between
  // preparing the profile and unlocking it.
  static void reset_process_state() {
    sealfile::reset_key_store_for_tests();
    vault::reset_tried_content_keys_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
  }

  std::unique_ptr<Application> assemble() {
    // Comes before the application is built. The second test has already opened the storage once
    // to prepare its files, but its reset undoes that, so it is opened again here.
    open_profile_storage(m_profile.path());
    auto host = std::make_shared<vault::VaultHost>();
    host->app = foundation::new_app_state(m_profile.path());
    host->vault = std::make_shared<vault::VaultState>();
    AppOptions options;
    options.state = host->app;
    options.vault = host;
    auto app = std::make_unique<Application>(std::move(options));
    // Registered before the application is handed out, so the first event of the first unlock
    // cannot be missed. A payload that cannot be written is kept as "?", which still counts and
    // then fails the comparison.
    app->events().listen(std::string(vault::EVENT_PROGRESS), [this](const json::Value& payload) {
      std::lock_guard lock(m_mutex);
      m_progress.push_back(json::write(payload).value_or("?"));
    });
    return app;
  }

  // The command's answer, once the task pool has given it.
  std::string call(Application& app, std::string_view name, std::string_view args = "{}") {
    auto page = std::make_shared<testing::FakePage>();
    app.commands().handle(Call{std::string(name), json::parse(args).value(), "main", page});
    // Waits at least 60 seconds (6000 times 10 ms) before giving up. The text returned then equals
    // no JSON answer, so the caller's EXPECT_EQ fails with a readable value.
    for (int i = 0; i < 6000 && page->answers().empty(); ++i) std::this_thread::sleep_for(10ms);
    return page->answers().empty() ? std::string("<no answer>") : page->answers().front();
  }

  // Waits (bounded) until the sealing pass has logged its outcome `count`
  // times.
  void wait_for_outcome(std::string_view id) {
    // The colon and space end the id, so an id that is only the beginning of a longer one does not
    // match. Whatever outcome follows is accepted: the wait shows that the migration ended, and
    // the ledger shows that it was applied.
    const std::string prefix = fmt::format("migration {}: ", id);
    auto logged = [&] {
      for (const auto& record : m_log.records()) {
        if (record.target == "migrations" && record.message.starts_with(prefix)) return true;
      }
      return false;
    };
    // The whole captured log is searched, so this suits a migration's first run only; for a second
    // run the old line would end the wait at once. The bound is at least 120 seconds.
    for (int i = 0; i < 12000 && !logged(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(logged()) << id;
  }
  // The count runs from the start of the test, not from the last unlock: 1 after the first unlock,
  // 2 after the second. An extra outcome fails the check just as a missing one does.
  void wait_for_sealing_pass(std::size_t count) {
    for (int i = 0; i < 12000 && sealing_outcomes() < count; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(sealing_outcomes(), count);
  }
  std::size_t sealing_outcomes() const {
    std::size_t n = 0;
    for (const auto& record : m_log.records()) {
      if (record.target == "migrations" && record.message.starts_with("migration 2026-11-seal-sessions: ")) ++n;
    }
    return n;
  }
  // Keeps log order and covers the whole test, so a caller that wants one unlock's lines must skip
  // those logged before it.
  std::vector<std::string> applied_lines() const {
    std::vector<std::string> lines;
    for (const auto& record : m_log.records()) {
      if (record.target == "migrations" && record.message.starts_with("migration ")) lines.push_back(record.message);
    }
    return lines;
  }
  // Returns a copy taken under the lock, since the listener may still be appending from another
  // thread.
  std::vector<std::string> progress() {
    std::lock_guard lock(m_mutex);
    return m_progress;
  }

  tavik::testing::TempDir m_profile;
  tavik::testing::CapturedLog m_log;
  vault::ScopedSealKdfParamsForTests m_params;
  // Guards m_progress, which the event listener fills while the test thread reads and clears it.
  std::mutex m_mutex;
  std::vector<std::string> m_progress;
};

TEST_F(OlderProfileUnlock, EndsInTheNewShapesAndASecondUnlockFindsNothingToDo) {
  REQUIRE_PULSE_DAEMON();
  const auto mic = audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  fixtures::OlderProfileOptions options;
  // The old settings name a microphone that really exists on the running daemon, so the migration
  // from id to key can look it up. The key expected further down is this same source's.
  options.default_mic_source_id = mic->id;
  const fixtures::OlderProfile written = fixtures::write_older_profile(m_profile.path(), options);
  // The passphrase goes into the JSON without escaping, so it must hold no quote or backslash.
  const std::string unlock = R"({"passphrase":")" + options.passphrase + R"("})";

  auto app = assemble();
  EXPECT_EQ(call(*app, "unlock_vault", unlock), R"({"ok":null})");
  wait_for_sealing_pass(1);
  // With the sealing pass these are the five background migrations. The ledger is complete only
  // when all of them have ended, in whatever order that happens.
  for (std::string_view id : {"2026-07-speech-levels-backfill", "2026-09-phone-chunks-to-wav",
                              "2026-10-transcripts-regroup-by-sentence", "2026-12-transcripts-regroup-by-turn"}) {
    wait_for_outcome(id);
  }

  const std::string host = migrations::ids::migration_host_name();
  std::vector<std::string> applied = migrations::load_applied_migrations(m_profile.path()).value();
  // 17 inline ids and 5 background ones. This is an ASSERT because the split at 17 below would run
  // past the end of a shorter list.
  ASSERT_EQ(applied.size(), 22u);
  // The inline steps in their order; the background ones as they finished,
  // the second regrouping after the sealing pass.
  EXPECT_LT(std::find(applied.begin(), applied.end(), "2026-11-seal-sessions"),
            std::find(applied.begin(), applied.end(), "2026-12-transcripts-regroup-by-turn"));
  // The background ids are sorted because their order depends on the threads; the first 17 keep
  // the ledger's order, which is itself under test.
  std::vector<std::string> background(applied.begin() + 17, applied.end());
  applied.resize(17);
  std::sort(background.begin(), background.end());
  // This is the order of running, not of the dates in the ids. The timeline migration is absent:
  // it waits until the phone chunks are recorded, so it first runs at the second unlock.
  EXPECT_EQ(applied,
            (std::vector<std::string>{"2026-05-vault-v3-tags-out", "2026-07-contacts-from-voiceprints",
                                      "2026-07-purge-removed-providers", "2026-08-integration-history-jsonl",
                                      "2026-09-tag-use-counts-zero", "2026-09-voice-samples",
                                      "2026-09-diarized-sessions-get-a-run", "2026-09-meta-speaker-maps",
                                      "2026-09-table-names-to-meta", "2026-10-parakeet-models-out",
                                      "2026-08-mic-id-to-key-" + host, "2026-10-asr-parakeet-out-" + host,
                                      "2026-10-diarizer-out-" + host, "2026-10-faint-marker-out-" + host,
                                      "2026-10-diarizer-by-machine-out", "2026-09-inbox-by-device-" + host,
                                      "2026-09-inbox-records-" + host}));
  EXPECT_EQ(background, (std::vector<std::string>{"2026-07-speech-levels-backfill", "2026-09-phone-chunks-to-wav",
                                                  "2026-10-transcripts-regroup-by-sentence", "2026-11-seal-sessions",
                                                  "2026-12-transcripts-regroup-by-turn"}));
  // The history and the contacts in their new shapes.
  EXPECT_FALSE(std::filesystem::exists(m_profile / "integration_history.json"));
  EXPECT_TRUE(std::filesystem::exists(m_profile / "integration_history" / "current.jsonl"));
  const std::size_t n = written.session_folders.size();
  const std::vector<std::string> announced = progress();
  // One event before the first folder and one after each: three folders would give (0,3), (1,3),
  // (2,3) and (3,3).
  ASSERT_EQ(announced.size(), n + 1);
  EXPECT_EQ(announced.front(), R"({"done":0,"total":)" + std::to_string(n) + "}");
  EXPECT_EQ(announced.back(), R"({"done":)" + std::to_string(n) + R"(,"total":)" + std::to_string(n) + "}");
  // The finished pass keeps its last figures, so the status still answers (n, n) after the work is
  // over.
  EXPECT_EQ(call(*app, "encryption_status"),
            R"({"ok":{"content_key":"ok","words_pending":true,"migration":{"done":)" + std::to_string(n) +
                R"(,"total":)" + std::to_string(n) + "}}}");

  // The session files.
  EXPECT_EQ(fixtures::sealed_file_differences(written), std::vector<std::string>{});
  // The settings.
  const std::filesystem::path settings = foundation::settings_path(m_profile.path());
  const foundation::MachineSettings machine = foundation::load_machine_settings(settings);
  // The choice has moved, not been doubled: the key is set and the old id is gone.
  EXPECT_EQ(machine.default_mic_key, mic->key.value);
  EXPECT_EQ(machine.default_mic_source_id, std::nullopt);
  EXPECT_EQ(machine.asr.active, "nemotron-speech-streaming-en-0.6b-560ms-int8");
  EXPECT_FALSE(machine.asr.extra.contains("parakeet"));
  EXPECT_FALSE(machine.asr.extra.contains("faint_audio_marker"));
  EXPECT_FALSE(machine.extra.contains("diarizer"));
  EXPECT_FALSE(foundation::load_settings(settings).extra.contains("diarizer_by_machine"));
  EXPECT_FALSE(std::filesystem::exists(m_profile / "models" / "parakeet"));
  EXPECT_FALSE(std::filesystem::exists(m_profile / ".calibrate.tmp.wav"));
  EXPECT_FALSE(std::filesystem::exists(m_profile / ".migrated_v3"));
  // The tags: the vault's new one moved, the shared one kept, the deleted
  // one not brought back, every count 0.
  const commands::TagsFile tags = library::load_tags(m_profile.path()).value();
  std::vector<std::string> ids;
  for (const auto& tag : tags.tags) {
    ids.push_back(tag.id);
    EXPECT_EQ(tag.use_count, 0u);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"tag-local", "tag-shared", "tag-vault-only"}));
  // The vault, as the next unlock reads it: no tags, schema raised, the
  // provider key kept, the legacy voiceprint's vectors turned into
  // samples numbered from 0.
  {
    // A separate state reads the vault from disk, so these checks see what the migrations saved
    // and not what the running application holds in memory.
    vault::VaultState fresh;
    ASSERT_TRUE(vault::unlock_vault(m_profile.path(), fresh, options.passphrase));
    // Copies the keys while the lock is held; the lock ends with this statement, and the checks
    // below use the copy.
    const vault::DecryptedKeys keys = *fresh.lock_keys().slot;
    EXPECT_FALSE(keys.extra.contains("tags"));
    EXPECT_EQ(keys.schema_version, 3u);
    ASSERT_EQ(keys.voiceprints.size(), 2u);
    EXPECT_EQ(keys.voiceprints[1].contact_id, fixtures::FIXTURE_CONTACT_ID);
    // Both old forms, the list and the single vector, must be empty, or the same voice data would
    // be stored twice beside its samples.
    EXPECT_TRUE(keys.voiceprints[0].vectors.empty());
    EXPECT_TRUE(keys.voiceprints[0].vector.empty());
    ASSERT_EQ(keys.voiceprints[0].samples.size(), 3u);
    EXPECT_EQ(keys.voiceprints[0].samples[0].legacy, 0u);
    EXPECT_EQ(keys.voiceprints[0].samples[2].legacy, 2u);
    EXPECT_EQ(vault::current_model_vectors(keys.voiceprints[0]).size(), 3u);
    EXPECT_EQ(keys.providers.configs.size(), 1u);
  }

  // A second unlock starts the timeline migration, now that the phone
  // chunks are recorded, and the sealing pass; neither finds anything to do.
  const std::size_t lines_before = applied_lines().size();
  {
    std::lock_guard lock(m_mutex);
    m_progress.clear();
  }
  EXPECT_EQ(call(*app, "lock_vault"), R"({"ok":null})");
  EXPECT_EQ(call(*app, "unlock_vault", unlock), R"({"ok":null})");
  // Waiting for the sealing pass is enough here, as the timeline migration's line is expected
  // before it.
  wait_for_sealing_pass(2);
  const std::vector<std::string> lines = applied_lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(lines_before), lines.end()),
            (std::vector<std::string>{"migration 2026-10-sample-true-timeline-" + host + ": applied (0 session(s))",
                                      "migration 2026-11-seal-sessions: applied (0 session(s))"}));
  // With nothing to seal, the start and the end are the same single event, (0, 0).
  EXPECT_EQ(progress(), std::vector<std::string>{R"({"done":0,"total":0})"});
  EXPECT_EQ(fixtures::sealed_file_differences(written), std::vector<std::string>{});
}

// A finished, sealed meeting whose transcript.md an earlier grouping wrote
// with the microphone's words of 0:05 and 10:00 on one line at 0:05, in a
// profile that already ran that grouping and the sealing pass: the unlock
// renders it again with each turn at its time, still sealed, the
// transcript documents untouched; the next unlock does not render it again.
TEST_F(OlderProfileUnlock, AMeetingGroupedEarlierGetsItsTurnsAtTheirTimesOnce) {
  const std::string passphrase = "violet canyon harbor drift 7 quartz lantern";
  const std::filesystem::path folder = foundation::sessions_path(m_profile.path()) / "long-meeting";
  open_profile_storage(m_profile.path());
  {
    // This state lasts only for the block. The files below are sealed with the key that the
    // process-wide store holds, so the content key must be set up before the first of them is
    // written.
    vault::VaultState state;
    ASSERT_TRUE(vault::create_vault(m_profile.path(), passphrase, state));
    ASSERT_TRUE(vault::content_key_init(m_profile.path(), state, true));
  }
  library::testing::FixtureSession session;
  session.session_id = "long-meeting";
  session.storage = library::testing::Storage::Sealed;
  session.created_at_unix_seconds = 1'700'000'000;
  session.finalized_at_unix_seconds = 1'700'001'300;
  // 1200 seconds is 20 minutes, so words said at 10:00 still fall inside the only chunk.
  session.chunk_seconds = {1200.0};
  session.speech = {"placeholder"};
  library::testing::write_fixture_session(foundation::sessions_path(m_profile.path()), session);
  using library::testing::said_at;
  transcript::SessionTranscript document;
  document.session_id = "long-meeting";
  document.provider = "local";
  document.model = "streaming";
  // Times are in milliseconds: 5000 is 0:05, 15000 is 0:15 and 600000 is 10:00. The other side
  // speaks between the microphone's two utterances, which is why grouping by turn must split them.
  document.chunks = {
      {1,
       {{transcript::TrackKind::Mic,
         "chunks/0001/mic.wav",
         {said_at(5000, "I think we should"), said_at(600000, "Move the date")}},
        {transcript::TrackKind::System, "chunks/0001/system.wav", {said_at(15000, "Look at the numbers")}}}}};
  const std::string json_text = transcript::serialize_session_transcript(document).value();
  for (const char* name : {"transcript.json", "transcript.dedup.json"}) {
    ASSERT_TRUE(sealfile::write_session_file(folder / name, json_text));
  }
  ASSERT_TRUE(sealfile::write_session_file(folder / "transcript.md",
                                           "# Transcript: long-meeting\n_Provider: local (streaming)_\n\n## Chunk 1\n\n"
                                           "[00:00:05] **Me**: I think we should Move the date\n"
                                           "[00:00:15] **Them**: Look at the numbers\n\n"));
  // Keeps the bytes as they lie on disk, still sealed, so that a later comparison can show whether
  // a document was touched.
  std::map<std::string, std::string> stored;
  for (const char* name : {"transcript.json", "transcript.dedup.json", "transcript.md"}) {
    stored[name] = tavik::testing::read_file(folder / name);
    ASSERT_TRUE(stored[name].starts_with("TSS1")) << name;
  }
  // Every id of the version before, the sealing pass's included.
  const std::string host = migrations::ids::migration_host_name();
  // Ids of machine scope carry the host name in the ledger, so they must be built the same way
  // here or they would count as not yet run. Leaving out one id makes it the only migration still
  // due.
  for (const migrations::MigrationEntry& entry : migrations::migration_order()) {
    const std::string id = entry.scope == migrations::MigrationScope::Machine
                               ? migrations::ids::per_machine_id(entry.name, host)
                               : std::string(entry.name);
    if (id == "2026-12-transcripts-regroup-by-turn") continue;
    ASSERT_TRUE(migrations::mark_migration_applied(m_profile.path(), id));
  }
  reset_process_state();

  const std::string unlock = R"({"passphrase":")" + passphrase + R"("})";
  auto app = assemble();
  EXPECT_EQ(call(*app, "unlock_vault", unlock), R"({"ok":null})");
  wait_for_sealing_pass(1);
  wait_for_outcome("2026-12-transcripts-regroup-by-turn");
  // The sealing pass runs although its id is recorded, and finds nothing; the regrouping follows
  // it and changes the one session.
  EXPECT_EQ(applied_lines(), (std::vector<std::string>{"migration 2026-11-seal-sessions: applied (0 session(s))",
                                                       "migration 2026-12-transcripts-regroup-by-turn: applied (1 "
                                                       "session(s))"}));
  const std::string rendered = sealfile::read_session_file_text(folder / "transcript.md").value_or("(unreadable)");
  EXPECT_EQ(rendered,
            "# Transcript: long-meeting\n_Provider: local (streaming)_\n\n## Chunk 1\n\n"
            "[00:00:05] **Me**: I think we should\n"
            "[00:00:15] **Them**: Look at the numbers\n"
            "[00:10:00] **Me**: Move the date\n\n");
  // Reads the raw bytes, where the check above read the unsealed text: the new rendering must not
  // be left in the clear.
  EXPECT_TRUE(tavik::testing::read_file(folder / "transcript.md").starts_with("TSS1"));
  for (const char* name : {"transcript.json", "transcript.dedup.json"}) {
    // Compared inside EXPECT_TRUE so that a failure does not print sealed bytes.
    EXPECT_TRUE(tavik::testing::read_file(folder / name) == stored[name]) << name << " was written";
  }
  EXPECT_EQ(migrations::load_applied_migrations(m_profile.path()).value().back(),
            "2026-12-transcripts-regroup-by-turn");

  // The next unlock: the sealing pass only. Every job handed over has
  // logged its end once the application has joined its threads.
  const std::string after_first = tavik::testing::read_file(folder / "transcript.md");
  EXPECT_EQ(call(*app, "lock_vault"), R"({"ok":null})");
  EXPECT_EQ(call(*app, "unlock_vault", unlock), R"({"ok":null})");
  wait_for_sealing_pass(2);
  app.reset();
  const std::vector<std::string> lines = applied_lines();
  // Guards the slice below, which skips the two lines of the first unlock.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
            std::vector<std::string>{"migration 2026-11-seal-sessions: applied (0 session(s))"});
  EXPECT_TRUE(tavik::testing::read_file(folder / "transcript.md") == after_first) << "transcript.md was written again";
}

}  // namespace
}  // namespace tavik::shell
