// Recovery at launch: a recording process killed mid-recording leaves a
// session with an open segment and its heartbeat; the next start closes
// the segment, finalizes the session in the background and tells the
// library. A heartbeat whose pid now belongs to another process never
// keeps such a session waiting.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app_fixture.h"
#include "file_helpers.h"
#include "recorded_events.h"
#include "session_fixture.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/session_store/leftover_temporaries.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/transcript/wav_io.h"
#include "transcript_fixture.h"

extern char** environ;

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

constexpr const char* CHILD_SESSIONS = "TAVIK_ORPHAN_CHILD_SESSIONS";
constexpr const char* RECORDING = "recording";

// Runs `argv` with the extra environment; the child's pid.
pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env_text = extra_env;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return 0;
  return pid;
}

// The child's side: records like the recorder does (a session folder with
// an open segment, an open chunk with its audio written, the heartbeat of
// this process), says so, and waits to be killed.
TEST(OrphanRecoveryChild, RecordsUntilItIsKilled) {
  const char* sessions = std::getenv(CHILD_SESSIONS);
  if (sessions == nullptr) GTEST_SKIP() << "runs only as the child of the recovery test";
  syncsafe::syncsafe_clear_roots_for_tests();
  const fs::path folder = fs::path(sessions) / RECORDING;
  recording::SessionManifest manifest;
  manifest.session_id = RECORDING;
  // The meeting started two minutes ago.
  manifest.created_at_unix_seconds = session_store::now_unix_seconds() - 120;
  manifest.sample_rate = 16000;
  auto session = session_store::create_session_dir(folder, manifest);
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session_store::update_manifest(*session, [](recording::SessionManifest& m) {
    session_store::begin_recording_segment(m, m.created_at_unix_seconds);
  }));
  ASSERT_TRUE(recorder_services::write_heartbeat(folder / "heartbeat"));
  const auto [index, chunk_folder] = session_store::next_chunk_folder(*session).value();
  const auto speech = test::joined(test::speech("we should ship the release on friday"), 300,
                                   test::speech("who is taking notes today"));
  ASSERT_TRUE(transcript::write_wav_file(chunk_folder / "mic.wav", speech, 16000));
  ASSERT_TRUE(transcript::write_wav_file(chunk_folder / "system.wav", test::silence(500), 16000));
  ASSERT_TRUE(session_store::update_manifest(*session, [index](recording::SessionManifest& m) {
    recording::ChunkManifest chunk;
    chunk.index = index;
    chunk.mic_wav_relative = session_store::chunk_file_relative(index, "mic.wav");
    chunk.system_wav_relative = session_store::chunk_file_relative(index, "system.wav");
    chunk.started_at_unix_seconds = m.created_at_unix_seconds;
    m.chunks.push_back(chunk);
  }));
  test::write_text(fs::path(sessions) / "ready", "1");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(OrphanRecovery, ARecordingKilledMidwayIsClosedFinalizedAndAnnouncedAtTheNextStart) {
  test::TestProfile profile(false);
  profile.install_model();
  const pid_t child = spawn({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=OrphanRecoveryChild.*"},
                            {std::string(CHILD_SESSIONS) + "=" + profile.sessions().string()});
  ASSERT_GT(child, 0);
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(profile.sessions() / "ready"); }, std::chrono::seconds(60)));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const fs::path folder = profile.sessions() / RECORDING;
  auto events = std::make_shared<test::RecordedEvents>();
  const auto app = test::profile_app(profile, events);
  recover_orphan_sessions(app);
  // Reconcile closed the open segment and dropped the dead heartbeat at once.
  EXPECT_TRUE(events->heard_library_change(R"({"kind":"updated","session_id":"recording"})"));
  EXPECT_FALSE(fs::exists(folder / "heartbeat"));
  EXPECT_EQ(read_finalize_recovery(folder).attempts, 1u);

  ASSERT_TRUE(test::wait_until([&] { return events->heard_library_change(R"({"kind":"finalized","session_id":"recording"})"); },
                         std::chrono::seconds(90)));
  const auto manifest = test::read_manifest(folder);
  EXPECT_TRUE(manifest.finalized_at_unix_seconds.has_value());
  EXPECT_TRUE(manifest.interrupted);
  ASSERT_EQ(manifest.recording_segments.size(), 1u);
  EXPECT_TRUE(manifest.recording_segments[0].stopped_at_unix_seconds.has_value());
  EXPECT_EQ(manifest.recording_segments[0].last_chunk_index, 1u);
  EXPECT_TRUE(manifest.chunks[0].ended_at_unix_seconds.has_value());
  EXPECT_EQ(read_finalize_status_file(folder)->stage, "done");
  EXPECT_TRUE(fs::is_regular_file(folder / "transcript.dedup.json"));
  EXPECT_TRUE(fs::is_regular_file(folder / "meeting.opus"));
  // A finished session has no recovery record left.
  EXPECT_FALSE(fs::exists(folder / FINALIZE_RECOVERY_FILE));
}

// A session a recording process on this machine left open, with a
// heartbeat naming `pid` and `start_ticks`.
fs::path open_session(const test::TestProfile& profile, const std::string& id, std::uint32_t pid,
                      std::optional<std::uint64_t> start_ticks) {
  const auto folder =
      profile.make_session(id, {{test::speech("hello there"), test::silence(300)}}, [](recording::SessionManifest& m) {
        m.created_at_unix_seconds = session_store::now_unix_seconds() - 300;
        m.recording_segments.push_back({m.created_at_unix_seconds, std::nullopt, 1, std::nullopt, std::nullopt, {}});
      });
  const auto probe = recorder_services::current_liveness_probe();
  recorder_services::Heartbeat heartbeat{pid, probe.now_unix_seconds, recorder_services::cached_host_name(),
                                         start_ticks, probe.boot_id};
  test::write_text(folder / "heartbeat", recorder_services::format_heartbeat(heartbeat));
  return folder;
}

TEST(OrphanRecovery, AReusedPidDoesNotKeepADeadRecordingOpenButALiveOneIsLeftAlone) {
  ASSERT_FALSE(recorder_services::cached_host_name().empty());
  test::TestProfile profile(false);
  // Another program now runs under the pid the dead recorder had.
  const pid_t other = spawn({"sleep", "60"});
  ASSERT_GT(other, 0);
  const auto pid = static_cast<std::uint32_t>(other);
  const auto real_ticks = recorder_services::current_liveness_probe().process_start_ticks(pid);
  ASSERT_TRUE(real_ticks);
  const auto reused = open_session(profile, "reused", pid, *real_ticks + 1000);
  const auto live = open_session(profile, "live", pid, *real_ticks);

  auto events = std::make_shared<test::RecordedEvents>();
  const auto app = test::profile_app(profile, events);
  const auto acted = launch_reconcile(*app);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);

  EXPECT_EQ(acted, (std::vector<ReconciledSession>{{"reused", true}}));
  EXPECT_FALSE(fs::exists(reused / "heartbeat"));
  EXPECT_TRUE(test::read_manifest(reused).recording_segments[0].stopped_at_unix_seconds.has_value());
  EXPECT_TRUE(fs::exists(live / "heartbeat"));
  EXPECT_FALSE(test::read_manifest(live).recording_segments[0].stopped_at_unix_seconds.has_value());
}

TEST(OrphanRecovery, AStartThatNeverRecordedIsRemovedAndTheRunningRecordingIsNotTouched) {
  test::TestProfile profile(false);
  const pid_t gone = spawn({"true"});
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const auto empty = open_session(profile, "empty", static_cast<std::uint32_t>(gone), std::nullopt);
  {
    auto manifest = test::read_manifest(empty);
    manifest.chunks.clear();
    profile.write_manifest(empty, manifest);
    fs::remove_all(empty / "chunks");
  }
  // The same start with the title the user gave it, which came with its
  // first manifest: kept, to be finished as a meeting without audio.
  const auto titled = open_session(profile, "titled", static_cast<std::uint32_t>(gone), std::nullopt);
  {
    auto manifest = test::read_manifest(titled);
    manifest.chunks.clear();
    manifest.title = "Budget review";
    profile.write_manifest(titled, manifest);
    fs::remove_all(titled / "chunks");
  }
  const auto running = open_session(profile, "running", static_cast<std::uint32_t>(gone), std::nullopt);

  auto events = std::make_shared<test::RecordedEvents>();
  auto app = test::profile_app(profile, events);
  app->recording_session_id = [] { return std::optional<std::string>("running"); };
  auto acted = launch_reconcile(*app);
  std::sort(acted.begin(), acted.end(), [](const auto& a, const auto& b) { return a.session_id < b.session_id; });
  EXPECT_EQ(acted, (std::vector<ReconciledSession>{{"empty", false}, {"titled", true}}));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(test::read_manifest(titled).title, std::optional<std::string>("Budget review"));
  EXPECT_FALSE(fs::exists(titled / "heartbeat"));
  EXPECT_TRUE(fs::exists(running / "heartbeat"));
}

TEST(OrphanRecovery, AfterThreeAttemptsRecoveryGivesUpAndTheLibraryHearsUpdated) {
  test::TestProfile profile(false);
  const auto folder = profile.make_session(
      "stuck", {{test::speech("hello there"), test::silence(300)}},
      [](recording::SessionManifest& m) { m.created_at_unix_seconds = session_store::now_unix_seconds() - 300; });
  write_finalize_recovery(folder, {3, false, std::nullopt, 1});
  const auto given_up = profile.make_session(
      "given-up", {{test::speech("hello there"), test::silence(300)}},
      [](recording::SessionManifest& m) { m.created_at_unix_seconds = session_store::now_unix_seconds() - 300; });
  write_finalize_recovery(given_up, {1, true, std::string("earlier"), 1});

  auto events = std::make_shared<test::RecordedEvents>();
  recover_orphan_sessions(test::profile_app(profile, events));
  const auto record = read_finalize_recovery(folder);
  EXPECT_TRUE(record.failed);
  EXPECT_EQ(record.attempts, 3u);
  ASSERT_TRUE(record.reason);
  EXPECT_TRUE(*record.reason == GIVE_UP_REASON || record.reason->starts_with("Your device was low on memory"));
  // The session is not finished, so the library is told it changed, not
  // that it was finalized.
  EXPECT_EQ(events->events(), (std::vector<std::pair<std::string, std::string>>{
                                  {"library:changed", R"({"kind":"updated","session_id":"stuck"})"}}));
  EXPECT_EQ(read_finalize_recovery(given_up), (FinalizeRecovery{1, true, std::string("earlier"), 1}));
  EXPECT_FALSE(test::read_manifest(folder).finalized_at_unix_seconds.has_value());
}

// The sessions the summary step was asked for, in order.
struct Summaries {
  std::mutex mutex;
  std::vector<std::string> ids;
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return ids;
  }
};

// Scans that follow each other before the recovery thread has got to a
// session (the look again after a quick restart, a change of the held
// keys) leave it as the first scan queued it: counted once, so the attempt
// limit never gives up a session that has yet to run, and run once; and a
// queued session that another road has finished by the time its run would
// start is not run again.
TEST(OrphanRecovery, ASessionIsQueuedAndCountedOnceAndAFinishedOneIsNotRunAgain) {
  test::TestProfile profile(false);
  const std::vector<std::string> ids = {"first", "second", "third"};
  for (const std::string& id : ids) {
    const auto folder = profile.make_session(
        id, {{test::speech("hello there"), test::silence(300)}},
        [](recording::SessionManifest& m) { m.created_at_unix_seconds = session_store::now_unix_seconds() - 300; });
    test::write_transcript(folder / "transcript.json",
                           test::two_track_transcript(id, {{{test::segment(0, 900, "hello there")}, {}}}));
    // Two runs were cut short before: this scan queues its last try.
    write_finalize_recovery(folder, {2, false, std::nullopt, 1});
  }
  auto events = std::make_shared<test::RecordedEvents>();
  auto app = test::profile_app(profile, events);
  auto summaries = std::make_shared<Summaries>();
  app->context.services.summarize = [summaries](const AiRequest& request) -> FinalizeResult<json::Value> {
    std::lock_guard lock(summaries->mutex);
    summaries->ids.push_back(request.session_id);
    return json::Value("a summary");
  };

  std::string finished_elsewhere;
  // The scans run as one background job, so the recovery thread they start
  // waits for it to end before it runs anything.
  run_background_job([&] {
    recover_orphan_sessions(app);
    // The thread has claimed the first session of its queue and waits.
    ASSERT_TRUE(test::wait_until(
        [&] { return std::any_of(ids.begin(), ids.end(), [](const auto& id) { return is_finalize_running(id); }); },
        std::chrono::seconds(30)));
    const auto heard = events->events();
    recover_orphan_sessions(app);
    recover_orphan_sessions(app);
    for (const std::string& id : ids) {
      const auto record = read_finalize_recovery(profile.sessions() / id);
      EXPECT_EQ(record.attempts, 3u) << id;
      EXPECT_FALSE(record.failed) << id;
      EXPECT_TRUE(is_recovery_queued(id)) << id;
    }
    EXPECT_EQ(events->events(), heard) << "no session was given up";
    // A finalize by another road finishes a session that waits in the queue.
    for (const std::string& id : ids) {
      if (is_finalize_running(id)) continue;
      finished_elsewhere = id;
      ASSERT_TRUE(session_store::update_manifest_at(profile.sessions() / id, [](recording::SessionManifest& m) {
        m.finalized_at_unix_seconds = session_store::now_unix_seconds();
      }));
      break;
    }
  });
  ASSERT_FALSE(finished_elsewhere.empty());
  ASSERT_TRUE(test::wait_until(
      [&] { return std::none_of(ids.begin(), ids.end(), [](const auto& id) { return is_recovery_queued(id); }); },
      std::chrono::seconds(90)));

  auto ran = summaries->taken();
  std::sort(ran.begin(), ran.end());
  std::vector<std::string> expected;
  for (const std::string& id : ids) {
    if (id != finished_elsewhere) expected.push_back(id);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ran, expected) << "each queued session ran once, the finished one not at all";
  for (const std::string& id : ids) {
    const fs::path folder = profile.sessions() / id;
    EXPECT_TRUE(test::read_manifest(folder).finalized_at_unix_seconds.has_value()) << id;
    EXPECT_FALSE(fs::exists(folder / FINALIZE_RECOVERY_FILE)) << id;
  }
  EXPECT_FALSE(fs::exists(profile.sessions() / finished_elsewhere / FINALIZE_STATUS_FILE))
      << "the finished session's run never started";
}

// A scan removes what exports that died left in the session folders (a
// finished session's too), under the name every writer's temporary has and
// under the export's earlier one, and looks again at one written to
// lately.
TEST(OrphanRecovery, AScanRemovesTheTemporaryFilesOfExportsThatDied) {
  test::TestProfile profile(false);
  const auto folder = profile.make_session(
      "finished", {{test::silence(100), test::silence(100)}},
      [](recording::SessionManifest& m) { m.finalized_at_unix_seconds = m.created_at_unix_seconds + 60; });
  const pid_t gone = spawn({"true"});
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const auto now = session_store::now_unix_seconds();
  const auto left_at = [&](std::uint64_t sequence, std::int64_t written_at, bool earlier_name = false) {
    const auto path =
        folder / (earlier_name ? fmt::format("meeting.opus.{}.{}.tmp", gone, sequence)
                               : fmt::format("meeting.opus.tmp.{}.{}", gone, sequence));
    test::write_text(path, "OggS");
    fs::last_write_time(
        path, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(written_at))));
    return path;
  };
  const auto long_ago = left_at(0, now - session_store::LEFTOVER_TEMPORARY_QUIET_SECONDS - 5);
  const auto earlier_version = left_at(2, now - session_store::LEFTOVER_TEMPORARY_QUIET_SECONDS - 5, true);
  const auto lately = left_at(1, now - 5);

  auto app = test::profile_app(profile, std::make_shared<test::RecordedEvents>());
  std::vector<std::int64_t> looks;
  app->look_again_at = [&looks](std::int64_t at) { looks.push_back(at); };
  recover_orphan_sessions(app);
  EXPECT_FALSE(fs::exists(long_ago));
  EXPECT_FALSE(fs::exists(earlier_version));
  EXPECT_TRUE(fs::exists(lately));
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_EQ(looks[0], now - 5 + session_store::LEFTOVER_TEMPORARY_QUIET_SECONDS);
  EXPECT_TRUE(fs::is_regular_file(folder / "manifest.json"));
}

TEST(OrphanRecovery, CandidatesAreUnfinishedSessionsOfTheRightAgeWithAudioOnDisk) {
  test::TestProfile profile(false);
  const auto folder = profile.make_session("aged", {{test::silence(100), test::silence(100)}});
  auto manifest = test::read_manifest(folder);
  const std::int64_t now = manifest.created_at_unix_seconds;
  // Which of the chunk's two WAVs are on disk.
  enum class Audio { Both, MicOnly, SystemOnly, None };
  struct Case {
    std::int64_t age;
    bool finalized;
    Audio audio;
    bool candidate;
  };
  for (const Case c : {Case{59, false, Audio::Both, false}, Case{60, false, Audio::Both, true},
                       Case{2'592'000, false, Audio::Both, true}, Case{2'592'001, false, Audio::Both, false},
                       Case{-1, false, Audio::Both, false}, Case{600, true, Audio::Both, false},
                       Case{600, false, Audio::MicOnly, true}, Case{600, false, Audio::SystemOnly, true},
                       Case{600, false, Audio::None, false}}) {
    auto m = manifest;
    m.finalized_at_unix_seconds = c.finalized ? std::optional<std::int64_t>(now) : std::nullopt;
    if (c.audio == Audio::SystemOnly || c.audio == Audio::None) m.chunks[0].mic_wav_relative = "chunks/0001/missing.wav";
    if (c.audio == Audio::MicOnly || c.audio == Audio::None) m.chunks[0].system_wav_relative = "chunks/0001/missing.wav";
    EXPECT_EQ(is_orphan_candidate(folder, m, now + c.age), c.candidate)
        << c.age << " s old, audio case " << static_cast<int>(c.audio);
  }
  // A recording killed before it named its first chunk kept no sound: it is
  // finished as a meeting without audio once its minute is over.
  auto killed = manifest;
  killed.chunks.clear();
  killed.recording_segments.assign(1, recording::RecordingSegment{});
  EXPECT_FALSE(is_orphan_candidate(folder, killed, now + 59));
  EXPECT_TRUE(is_orphan_candidate(folder, killed, now + 60));
  killed.recording_segments.clear();
  EXPECT_FALSE(is_orphan_candidate(folder, killed, now + 60)) << "no chunk and no recording: nothing to finish";
  EXPECT_EQ(low_memory_reason(1'572'863'999),
            "Your device was low on memory (1499 MB free) — close some apps and try again.");
  EXPECT_EQ(low_memory_reason(1'572'864'000), std::nullopt);
}

}  // namespace
}  // namespace tavik::finalize
