// Where a session stands, read from its folder and this process's finalize
// registries: every state, and the folders that look alike but stand
// elsewhere (a crashed recording of an earlier run in its minute, a label
// gate or a failure of this run or of an earlier one, this process's own
// heartbeat, a dead recorder's).

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "session_states_fixture.h"
#include "tavik/finalize/finalize_app.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/foundation/profile.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/recording_control/session_state.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"

namespace tavik::recording_control {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using library::testing::Storage;

class SessionStateReading : public ::testing::Test {
 protected:
  SessionStateReading() {
    m_app.context.profile_dir = m_profile.path();
    m_app.context.session_dir_of = [profile = m_profile.path()](std::string_view id) {
      return foundation::session_dir(profile, id);
    };
    // This run began two minutes ago: what the fixtures write now is its word.
    started_ago(120);
  }

  void started_ago(std::int64_t seconds) {
    m_app.run_started_at = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
  }

  std::optional<SessionState> state_of(const std::string& id) { return read_session_state(m_app, id); }

  fs::path folder(const std::string& id) { return m_profile.sessions() / id; }

  sealfile::testing::SealedProfile m_profile;
  finalize::FinalizeApp m_app;
};

TEST_F(SessionStateReading, EachFixtureReadsAsItsState) {
  for (const Storage storage : {Storage::Plain, Storage::Sealed}) {
    for (const SessionState state : ALL_SESSION_STATES) {
      const std::string id =
          std::string(storage == Storage::Plain ? "plain-" : "sealed-") + std::string(session_state_name(state));
      const auto held = fx::write_session_in_state(m_profile.sessions(), id, state, storage);
      EXPECT_EQ(state_of(id), state) << id;
    }
  }
}

TEST_F(SessionStateReading, TheRecordingOfThisProcessIsRecordingWhateverItsFolderSays) {
  const auto held =
      fx::write_session_in_state(m_profile.sessions(), "s1", SessionState::AwaitingRecovery, Storage::Plain);
  m_app.recording_session_id = [] { return std::optional<std::string>("s1"); };
  EXPECT_EQ(state_of("s1"), SessionState::Recording);
  m_app.recording_session_id = [] { return std::optional<std::string>("other"); };
  EXPECT_EQ(state_of("s1"), SessionState::AwaitingRecovery);
}

// The heartbeat a stop could not remove names this process, which records
// nothing there; a dead recorder's names no live recording either.
TEST_F(SessionStateReading, HeartbeatsOfThisProcessAndOfADeadOneRecordNothing) {
  const auto held =
      fx::write_session_in_state(m_profile.sessions(), "own", SessionState::AwaitingRecovery, Storage::Plain);
  ASSERT_TRUE(recorder_services::write_heartbeat(folder("own") / session_store::HEARTBEAT_FILE));
  EXPECT_EQ(state_of("own"), SessionState::AwaitingRecovery);

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  recorder_services::Heartbeat dead;
  dead.pid = static_cast<std::uint32_t>(child);
  dead.written_at = static_cast<std::uint64_t>(fx::unix_now());
  dead.host = recorder_services::current_liveness_probe().host;
  dead.process_start_ticks = 1;
  const auto held_dead =
      fx::write_session_in_state(m_profile.sessions(), "dead", SessionState::AwaitingRecovery, Storage::Plain);
  ASSERT_TRUE(sealfile::write_session_file(folder("dead") / session_store::HEARTBEAT_FILE,
                                           recorder_services::format_heartbeat(dead)));
  EXPECT_EQ(state_of("dead"), SessionState::AwaitingRecovery);
}

TEST_F(SessionStateReading, EveryRoadThisProcessWorksOnIsFinalizing) {
  const auto held =
      fx::write_session_in_state(m_profile.sessions(), "s1", SessionState::AwaitingRecovery, Storage::Sealed);
  ASSERT_EQ(state_of("s1"), SessionState::AwaitingRecovery);
  {
    auto slot = finalize::claim_resume_slot("s1");
    EXPECT_EQ(state_of("s1"), SessionState::Finalizing) << "a resume runs";
  }
  {
    auto slot = finalize::claim_recovery_queue_slot("s1");
    EXPECT_EQ(state_of("s1"), SessionState::Finalizing) << "a scan queued it";
  }
  finalize::register_pending_finalize("s1", sealfile::pin_session_key(folder("s1")));
  EXPECT_EQ(state_of("s1"), SessionState::Finalizing) << "stopped here, its finalize to come";
  finalize::remove_pending_finalize("s1");
  EXPECT_EQ(state_of("s1"), SessionState::AwaitingRecovery);
}

// A crashed recording of an earlier run is waiting for its recovery in its
// minute and after it; one that this run began, or whose recovery gave up,
// or that the scan would never take, is unfinished.
TEST_F(SessionStateReading, OnlyAnEarlierRunsUnfinishedSessionWaitsForTheRecovery) {
  // Killed 10 s before this start, which came 5 s ago: in its minute.
  started_ago(5);
  (void)fx::write_session_in_state(m_profile.sessions(), "young", SessionState::AwaitingRecovery, Storage::Plain, 15);
  EXPECT_EQ(state_of("young"), SessionState::AwaitingRecovery);
  // Killed before its first audio reached the disk: the no-audio verdict is the recovery's.
  (void)fx::write_session_in_state(m_profile.sessions(), "silent", SessionState::AwaitingRecovery, Storage::Plain, 15);
  fx::write_chunk_audio(folder("silent"), false);
  EXPECT_EQ(state_of("silent"), SessionState::AwaitingRecovery);
  // Killed as it started, and this run began within the same second.
  (void)fx::write_session_in_state(m_profile.sessions(), "same-second", SessionState::AwaitingRecovery, Storage::Plain,
                                   0);
  const auto created = session_store::read_manifest_or_none(folder("same-second"))->created_at_unix_seconds;
  m_app.run_started_at =
      std::chrono::system_clock::time_point(std::chrono::seconds(created)) + std::chrono::milliseconds(900);
  EXPECT_EQ(state_of("same-second"), SessionState::AwaitingRecovery);
  started_ago(5);
  // Begun in this run (stopped here, imported here): this run's roads finish it.
  (void)fx::write_session_in_state(m_profile.sessions(), "ours", SessionState::AwaitingRecovery, Storage::Plain, 2);
  EXPECT_EQ(state_of("ours"), SessionState::Unfinished);
  // The recovery gave up.
  (void)fx::write_session_in_state(m_profile.sessions(), "given-up", SessionState::AwaitingRecovery, Storage::Plain);
  finalize::write_finalize_recovery(folder("given-up"), {3, true, "We couldn't finish processing this recording.", 1});
  EXPECT_EQ(state_of("given-up"), SessionState::Unfinished);
  // Older than the scan looks, or with its audio gone.
  (void)fx::write_session_in_state(m_profile.sessions(), "old", SessionState::AwaitingRecovery, Storage::Plain,
                                   31 * 24 * 3600);
  EXPECT_EQ(state_of("old"), SessionState::Unfinished);
  (void)fx::write_session_in_state(m_profile.sessions(), "lost", SessionState::AwaitingRecovery, Storage::Plain);
  fs::remove_all(folder("lost") / "chunks");
  EXPECT_EQ(state_of("lost"), SessionState::Unfinished);
}

// What a finalize said in this run stands; what one said in an earlier run
// is the recovery's to finish (it skips the label gate).
TEST_F(SessionStateReading, ALabelGateOrAFailureOfAnEarlierRunWaitsForTheRecovery) {
  auto gate = fx::write_session_in_state(m_profile.sessions(), "gate", SessionState::LabelGate, Storage::Sealed);
  auto failed = fx::write_session_in_state(m_profile.sessions(), "failed", SessionState::Unfinished, Storage::Sealed);
  EXPECT_EQ(state_of("gate"), SessionState::LabelGate);
  EXPECT_EQ(state_of("failed"), SessionState::Unfinished);
  // The next run, started after both were written.
  m_app.run_started_at = std::chrono::system_clock::now() + std::chrono::seconds(2);
  EXPECT_EQ(state_of("gate"), SessionState::AwaitingRecovery);
  EXPECT_EQ(state_of("failed"), SessionState::AwaitingRecovery);
}

// Once this run's orphan scan has looked, only what it left for a later look (a crashed
// recording in its minute) waits for the recovery: a folder written since (a tool's, say)
// waits for nothing.
TEST_F(SessionStateReading, AfterAScanOnlyWhatItLeftForLaterWaitsForTheRecovery) {
  started_ago(5);
  (void)fx::write_session_in_state(m_profile.sessions(), "young", SessionState::AwaitingRecovery, Storage::Sealed, 20);
  m_app.list_session_folders = [](const fs::path& sessions) -> std::expected<std::vector<fs::path>, std::string> {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(sessions)) folders.push_back(entry.path());
    return folders;
  };
  auto app = std::make_shared<finalize::FinalizeApp>(m_app);
  app->orphan_scans = std::make_shared<finalize::OrphanScanLedger>();
  finalize::recover_orphan_sessions(app);
  EXPECT_EQ(read_session_state(*app, "young"), SessionState::AwaitingRecovery);
  (void)fx::write_session_in_state(m_profile.sessions(), "written-since", SessionState::AwaitingRecovery,
                                   Storage::Sealed, 120);
  EXPECT_EQ(read_session_state(*app, "written-since"), SessionState::Unfinished);
  // Before this run's first scan the same folder would wait for it.
  EXPECT_EQ(state_of("written-since"), SessionState::AwaitingRecovery);
}

TEST_F(SessionStateReading, AFinishedMeetingWithOnlyItsMarkdownTranscriptIsFinished) {
  const auto held = fx::write_session_in_state(m_profile.sessions(), "md", SessionState::Finished, Storage::Plain);
  fs::remove(folder("md") / "transcript.json");
  EXPECT_EQ(state_of("md"), SessionState::Finished);
  fs::remove(folder("md") / "transcript.md");
  EXPECT_EQ(state_of("md"), SessionState::AudioOnly);
}

TEST_F(SessionStateReading, NoSessionHasNoState) {
  for (const std::string id : {"", "..", ".hidden", "a/b", "nowhere"}) EXPECT_EQ(state_of(id), std::nullopt) << id;
  fs::create_directories(folder("empty"));
  EXPECT_EQ(state_of("empty"), std::nullopt);
}

}  // namespace
}  // namespace tavik::recording_control
