// A scan passes over a session that may still be recording, and looks at it
// again in the same run once that can have changed: a recording killed
// moments before this start is finished without another start.

#include "tavik/finalize/orphan_relook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app_fixture.h"
#include "file_helpers.h"
#include "recorded_events.h"
#include "session_fixture.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An unfinished session with chunk audio, created `age` seconds ago.
fs::path aged_session(const test::TestProfile& profile, const std::string& id, std::int64_t age) {
  return profile.make_session(id, {{test::speech("hello there"), test::silence(300)}},
                              [age](recording::SessionManifest& m) {
                                m.created_at_unix_seconds = session_store::now_unix_seconds() - age;
                              });
}

void write_heartbeat_of(const fs::path& folder, std::uint32_t pid, std::uint64_t written_at, std::string host) {
  const auto probe = recorder_services::current_liveness_probe();
  const recorder_services::Heartbeat heartbeat{pid, written_at, std::move(host),
                                               probe.process_start_ticks(pid), probe.boot_id};
  test::write_text(folder / "heartbeat", recorder_services::format_heartbeat(heartbeat));
}

// What a scan asked for: the times it wants to look again.
struct Looks {
  std::mutex mutex;
  std::vector<std::int64_t> times;
  void add(std::int64_t at) {
    std::lock_guard lock(mutex);
    times.push_back(at);
  }
  std::vector<std::int64_t> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(times, {});
  }
};

TEST(OrphanRelook, AScanAsksToLookAgainWhenAPassedOverSessionMayBeACandidate) {
  ASSERT_FALSE(recorder_services::cached_host_name().empty());
  test::TestProfile profile(false);
  auto events = std::make_shared<test::RecordedEvents>();
  auto app = test::profile_app(profile, events);
  Looks looks;
  app->look_again_at = [&looks](std::int64_t at) { looks.add(at); };

  // Younger than a minute: a candidate from its minute on.
  const auto young = aged_session(profile, "young", 20);
  const std::int64_t young_created = test::read_manifest(young).created_at_unix_seconds;
  recover_orphan_sessions(app);
  EXPECT_EQ(looks.taken(), std::vector<std::int64_t>{young_created + ORPHAN_MIN_AGE_SECONDS});
  EXPECT_EQ(read_finalize_recovery(young).attempts, 0u);
  fs::remove_all(young);

  // Another machine's heartbeat, 100 s old: live until it is 900 s old.
  const auto elsewhere = aged_session(profile, "elsewhere", 600);
  const auto written = static_cast<std::uint64_t>(session_store::now_unix_seconds() - 100);
  write_heartbeat_of(elsewhere, 4242, written, "another-machine");
  recover_orphan_sessions(app);
  EXPECT_EQ(looks.taken(),
            std::vector<std::int64_t>{static_cast<std::int64_t>(written + recorder_services::HEARTBEAT_FRESH_SECONDS)});
  fs::remove_all(elsewhere);

  // This process's own recording: its stop finishes it, nobody looks again.
  const auto own = aged_session(profile, "own", 600);
  write_heartbeat_of(own, recorder_services::current_liveness_probe().own_pid,
                     static_cast<std::uint64_t>(session_store::now_unix_seconds()), recorder_services::cached_host_name());
  recover_orphan_sessions(app);
  EXPECT_TRUE(looks.taken().empty());
  EXPECT_EQ(read_finalize_recovery(own).attempts, 0u);
  fs::remove_all(own);

  // Finished, too old, or without audio: nothing to wait for.
  profile.make_session("finished", {{test::silence(100), test::silence(100)}},
                       [](recording::SessionManifest& m) { m.finalized_at_unix_seconds = m.created_at_unix_seconds; });
  recover_orphan_sessions(app);
  EXPECT_TRUE(looks.taken().empty());
}

TEST(OrphanRelook, ASessionThisProcessWorksOnIsNoOrphan) {
  test::TestProfile profile(false);
  auto events = std::make_shared<test::RecordedEvents>();
  auto app = test::profile_app(profile, events);
  const auto finalizing = aged_session(profile, "finalizing", 600);
  const auto resuming = aged_session(profile, "resuming", 600);
  const auto stopped = aged_session(profile, "stopped", 600);
  const auto recording = aged_session(profile, "recording", 600);
  app->recording_session_id = [] { return std::optional<std::string>("recording"); };
  auto running = claim_finalize_slot("finalizing");
  auto resume = claim_resume_slot("resuming");
  register_pending_finalize("stopped", sealfile::pin_session_key(stopped));
  recover_orphan_sessions(app);
  remove_pending_finalize("stopped");
  for (const auto& folder : {finalizing, resuming, stopped, recording}) {
    EXPECT_EQ(read_finalize_recovery(folder).attempts, 0u) << folder;
    EXPECT_FALSE(test::read_manifest(folder).interrupted) << folder;
  }
  EXPECT_TRUE(events->events().empty());
}

TEST(OrphanRelook, ARecordingKilledMomentsBeforeTheStartIsFinishedInTheSameRun) {
  test::TestProfile profile(false);
  auto events = std::make_shared<test::RecordedEvents>();
  auto app = test::profile_app(profile, events);
  std::atomic<int> scans{0};
  // The scan the look starts runs on a thread of its own, as the
  // application's blocking pool runs it.
  std::vector<std::thread> started;
  std::mutex started_mutex;
  std::shared_ptr<const FinalizeApp> held = app;
  auto relook = std::make_shared<OrphanRelook>([&] {
    ++scans;
    std::lock_guard lock(started_mutex);
    started.emplace_back([held] { recover_orphan_sessions(held); });
  });
  app->look_again_at = [&relook](std::int64_t at) { relook->look_at(at); };

  // Closed by launch reconcile (no heartbeat left), a minute old in a
  // second or two.
  const auto folder = aged_session(profile, "killed", ORPHAN_MIN_AGE_SECONDS - 2);
  recover_orphan_sessions(app);
  EXPECT_EQ(read_finalize_recovery(folder).attempts, 0u);
  EXPECT_TRUE(test::wait_until([&] { return events->heard_library_change(R"({"kind":"finalized","session_id":"killed"})"); }, 60s));
  EXPECT_EQ(scans.load(), 1);
  EXPECT_TRUE(test::read_manifest(folder).finalized_at_unix_seconds.has_value());
  EXPECT_TRUE(test::read_manifest(folder).interrupted);
  EXPECT_EQ(read_finalize_status_file(folder)->stage, "done");
  relook.reset();
  std::lock_guard lock(started_mutex);
  for (auto& thread : started) thread.join();
}

TEST(OrphanRelook, AnEarlierLookReplacesALaterOneAndAPendingLookDoesNotHoldTheStop) {
  std::atomic<int> scans{0};
  {
    OrphanRelook relook([&] { ++scans; });
    const auto now = session_store::now_unix_seconds();
    relook.look_at(now + 3600);
    relook.look_at(now - 1);
    EXPECT_TRUE(test::wait_until([&] { return scans.load() == 1; }, 60s));
    // A later time than the one pending is dropped; one pending far ahead
    // is dropped with the relook.
    relook.look_at(now + 3600);
    relook.look_at(now + 7200);
  }
  EXPECT_EQ(scans.load(), 1);
}

}  // namespace
}  // namespace tavik::finalize
