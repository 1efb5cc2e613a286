// An older profile migrated by a process that dies before its n-th file
// write, rename or removal, for n = 1, 2, ... until one gets through; after
// each death a fresh process unlocks and migrates again. Every time the
// profile ends exactly as an uninterrupted run leaves it: the same ledger,
// settings, tags, vault, contacts, integration history and speaker names,
// every session file sealed and reading back byte for byte, no leftover.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "migration_fixture.h"
#include "tavik/commands/integration_history_store.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/library/contact_store.h"
#include "tavik/commands/history_files.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/session_store/speakers_file.h"
#include "tavik/library/tag_store.h"
#include "tavik/migrations/migration_ids.h"
#include "tavik/migrations/migration_runner.h"
#include "tavik/migrations/standard_migrations.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::migrations {
namespace {

constexpr int KILLED = 42;
constexpr int FINISHED = 0;
constexpr int FAILED = 1;
constexpr std::uint32_t MIC_ID = 7;

// Copies a folder tree as it is: links as links, files with their times
// (the fixture's leftovers are told apart by their age).
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    const std::filesystem::path copy = to / entry.path().lexically_relative(from);
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  }
}

// What the migrations leave in the profile besides the session files.
struct ProfileState {
  std::vector<std::string> ledger;
  std::string tags;
  std::string settings;
  std::string machine_settings;
  vault::DecryptedKeys keys;
  std::string contacts;
  std::string history;
  std::vector<std::string> speaker_files;  // meta.json and speakers.json of the older-shape sessions
  bool operator==(const ProfileState&) const = default;
};

std::string session_text(const std::filesystem::path& path) {
  auto text = sealfile::read_session_file_text(path);
  return text ? *text : "<" + text.error().to_string() + ">";
}

class KillTable : public test::MigrationTest {
 protected:
  // Memory-backed files when the machine has them: the table runs the
  // migrations some hundred times, and a shared disk's flushes would decide
  // its length. What a death leaves does not depend on the disk.
  static void SetUpTestSuite() {
    if (const char* tmp = std::getenv("TMPDIR")) s_tmpdir = tmp;
    if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  static void TearDownTestSuite() {
    if (s_tmpdir) {
      ::setenv("TMPDIR", s_tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  static inline std::optional<std::string> s_tmpdir;
  // The vault is sealed some thousand times: with a key derivation far
  // below a real vault's cost.
  vault::ScopedSealKdfParamsForTests m_fast_kdf{vault::KdfParams{256, 1, 1}};

  void SetUp() override {
    fixtures::OlderProfileOptions options;
    options.sessions = 2;
    options.mic_samples = 3000;
    options.default_mic_source_id = MIC_ID;
    m_written = fixtures::write_older_profile(profile(), options);
    unlock();  // the first unlock makes the content key; the migrations follow
    m_saved = profile().parent_path() / (profile().filename().string() + "-saved");
    copy_tree(profile(), m_saved);
  }
  void TearDown() override { std::filesystem::remove_all(m_saved); }

  void restore_profile() {
    std::filesystem::remove_all(profile());
    copy_tree(m_saved, profile());
    restart();
  }

  // One unlock's migrations, as the vault's services run them, waiting for
  // the sealing pass. True when the sealing pass was recorded.
  bool migrate() {
    if (!vault::unlock_vault(profile(), *m_vault, test::PASSPHRASE)) return false;
    if (!vault::content_key_init(profile(), *m_vault, true)) return false;
    MigrationRunner runner(standard_migrations({.list_sources = [] {
      audio_engine::CaptureSource mic;
      mic.key.value = "fixture-mic";
      mic.id = MIC_ID;
      return audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>(
          std::vector<audio_engine::CaptureSource>{mic});
    }, .seal_hooks = {}, .upgrade_voiceprint = {}}));
    BackgroundMigrations background;
    const std::string host = ids::migration_host_name();
    runner.run(context(&background, host));
    background.wait_for(ledger_path(profile()),
                        {std::string(ids::SEAL_SESSIONS), std::string(ids::SPEECH_LEVELS_BACKFILL),
                         std::string(ids::PHONE_CHUNKS_TO_WAV), std::string(ids::TRANSCRIPTS_REGROUP_BY_SENTENCE),
                         std::string(ids::TRANSCRIPTS_REGROUP_BY_TURN),
                         ids::per_machine_id(ids::SAMPLE_TRUE_TIMELINE, host)});
    const auto applied = load_applied_migrations(profile());
    return applied && std::find(applied->begin(), applied->end(), ids::SEAL_SESSIONS) != applied->end();
  }

  // Migrates in a child that dies just before its `kill_at`-th write,
  // rename or removal; the child's exit code.
  int migrate_in_child(int kill_at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int steps = 0;
      syncsafe::ScopedFileFaults faults(
          [&](syncsafe::FileOp op, const std::filesystem::path&) {
            using syncsafe::FileOp;
            const bool counted = op == FileOp::Create || op == FileOp::WriteCall || op == FileOp::Rename ||
                                 op == FileOp::RemoveFile || op == FileOp::RemoveDir;
            if (counted && ++steps == kill_at) ::_exit(KILLED);
            return 0;
          },
          [](std::uint64_t) {});
      ::_exit(migrate() ? FINISHED : FAILED);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ProfileState state() {
    ProfileState s;
    // The background migrations record their ids as they finish, in no
    // fixed order: the ids are compared as a set.
    s.ledger = ledger();
    std::sort(s.ledger.begin(), s.ledger.end());
    s.tags = test::read_text(library::tags_file_path(profile()));
    s.settings = test::read_text(foundation::settings_path(profile()));
    s.machine_settings = test::read_text(foundation::machine_settings_path(foundation::settings_path(profile())));
    s.keys = m_vault->lock_keys().slot.value_or(vault::DecryptedKeys{});
    s.contacts = test::read_text(library::contacts_file_path(profile()));
    s.history = test::read_text(commands::integration_history_current(profile()));
    for (const auto& folder : {m_written.legacy_meta_session, m_written.table_names_session}) {
      s.speaker_files.push_back(session_text(folder / "meta.json"));
      s.speaker_files.push_back(session_text(folder / "speakers.json"));
    }
    return s;
  }

  fixtures::OlderProfile m_written;
  std::filesystem::path m_saved;
};

TEST_F(KillTable, TheOlderShapesEndInTodaysShapes) {
  restore_profile();
  ASSERT_TRUE(migrate());
  // Speaker names: the old keys folded under their run, the bad entry kept
  // aside; the phone table's names filed under its run.
  const auto legacy = session_store::read_session_meta(m_written.legacy_meta_session);
  EXPECT_EQ(session_store::diarization_run_id(m_written.legacy_meta_session), "run-old");
  EXPECT_EQ(legacy.speaker_maps.at("run-old").at("0").display_name, "Bea");
  EXPECT_EQ(legacy.speaker_maps.at("run-old").at("0").extra.at("color"), json::Value("red"));
  EXPECT_FALSE(legacy.extra.contains("diarization_id"));
  ASSERT_TRUE(legacy.extra.contains("speaker_map"));
  EXPECT_TRUE(legacy.extra.at("speaker_map").as_object().contains("1"));
  const auto table = session_store::read_session_meta(m_written.table_names_session).speaker_maps.at("run-table");
  EXPECT_EQ(table.at("0").display_name, "Dee");
  EXPECT_EQ(table.at("7").display_name, "Eva");
  EXPECT_FALSE(table.contains("1"));
  // The unlinked voice found its contact; no contact was doubled.
  const auto keys = m_vault->lock_keys().slot.value();
  for (const auto& voice : keys.voiceprints) {
    if (voice.id == "voice-unlinked") {
      EXPECT_EQ(voice.contact_id, fixtures::FIXTURE_CONTACT_ID);
    }
  }
  EXPECT_EQ(library::load_contacts(profile())->size(), 1u);
  // The history: oldest first, the file gone.
  std::vector<std::string> sessions;
  for (const auto& e : commands::read_integration_history(profile() / "integration_history", 10, 0)) {
    sessions.insert(sessions.begin(), e.session_id);
  }
  EXPECT_EQ(sessions, (std::vector<std::string>{"s1", "s1b", "s2", "s3"}));
  EXPECT_FALSE(std::filesystem::exists(profile() / "integration_history.json"));
  // The next unlock runs the timeline once the phone chunks are recorded.
  restart();
  ASSERT_TRUE(migrate());
  const auto applied = ledger();
  EXPECT_NE(std::find(applied.begin(), applied.end(),
                      ids::per_machine_id(ids::SAMPLE_TRUE_TIMELINE, ids::migration_host_name())),
            applied.end());
  EXPECT_EQ(fixtures::sealed_file_differences(m_written), std::vector<std::string>{});
}

TEST_F(KillTable, EveryDeathEndsAsAnUninterruptedRun) {
  // Two unlocks each time: the timeline migration starts at the unlock
  // after the phone chunks were recorded, which a death may move.
  restore_profile();
  ASSERT_TRUE(migrate());
  restart();
  ASSERT_TRUE(migrate());
  const ProfileState uninterrupted = state();
  ASSERT_EQ(fixtures::sealed_file_differences(m_written), std::vector<std::string>{});
  // Everything this version migrates is recorded; the voice samples wait
  // for the voiceprint store.
  EXPECT_EQ(uninterrupted.ledger.size(), 20u);
  EXPECT_TRUE(std::find(uninterrupted.ledger.begin(), uninterrupted.ledger.end(), ids::VOICE_SAMPLES) ==
              uninterrupted.ledger.end());

  int kill_at = 1;
  for (;; ++kill_at) {
    ASSERT_LT(kill_at, 2000);
    restore_profile();
    const int code = migrate_in_child(kill_at);
    ASSERT_NE(code, FAILED) << "step " << kill_at;
    SCOPED_TRACE(::testing::Message() << "died before step " << kill_at);
    restart();
    ASSERT_TRUE(migrate());
    restart();
    ASSERT_TRUE(migrate());
    const ProfileState now = state();
    EXPECT_EQ(now.ledger, uninterrupted.ledger);
    EXPECT_EQ(now.tags, uninterrupted.tags);
    EXPECT_EQ(now.settings, uninterrupted.settings);
    EXPECT_EQ(now.machine_settings, uninterrupted.machine_settings);
    EXPECT_TRUE(now.keys == uninterrupted.keys);
    EXPECT_EQ(now.contacts, uninterrupted.contacts);
    EXPECT_EQ(now.history, uninterrupted.history);
    EXPECT_EQ(now.speaker_files, uninterrupted.speaker_files);
    EXPECT_EQ(fixtures::sealed_file_differences(m_written), std::vector<std::string>{});
    if (code == FINISHED || ::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(kill_at, 40);
}

}  // namespace
}  // namespace tavik::migrations
