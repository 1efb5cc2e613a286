// The recording commands through the dispatcher, recording from the
// private PulseAudio daemon into a sealed temporary profile.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "recording_commands_fixture.h"
#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/json.h"
#include "tavik/library/contact_store.h"
#include "tavik/providers_local/live_asr_stats.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/recording_control/recording_tick.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/shell/recording_handlers.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recording_control {
namespace {

using namespace std::chrono_literals;
using audio_engine::CaptureSource;
using audio_engine::testing::feed_microphone;
using audio_engine::testing::feed_system;
using audio_engine::testing::make_speech;
using audio_engine::testing::make_tone;
using audio_engine::testing::source_named;
using foundation::AppError;
using namespace fixtures;

// Follows one recording through every state and checks each step from several sides: the command's
// answer, the events sent to the page and the control's own state text. The manifest and the
// session's files are read back from disk only after the stop, so they show what a finalize would
// find.
TEST_F(RecordingCommands, StartPauseResumeStopKeepsOneCompleteSessionAndHandsItToTheFinalize) {
  REQUIRE_PULSE_DAEMON();
  auto speech = feed_microphone(make_speech("The budget meeting starts now."));
  auto tone = feed_system(make_tone(440, 8));
  const std::uint32_t mic = virtual_mic_id();
  ASSERT_NE(mic, 0u);

  // The pending list is shared by the whole process and may hold entries of other tests, so the
  // hand-off is later checked as a difference of one, not as a total.
  const std::size_t pending_before = finalize::pending_finalize_count();
  // Figures an earlier recording left behind.
  providers_local::live_asr_stats().decodes.store(12);
  providers_local::live_asr_stats().backlog_max_ms.store(900);
  // The blanks around the title are deliberate: the session's stored title is compared without
  // them at the end. The other fields come back in the snapshot, the contacts or the manifest, so
  // each one is followed to where it ends up.
  const std::string started =
      start(mic, R"(,"title":"  Weekly sync  ","notes_md":"agenda","meeting_id":"m-1",)"
                 R"("attendees":[{"display_name":"Ana","role":"self"},{"display_name":"Bo Ek","role":"other"}],)"
                 R"("single_local_speaker":false)");
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  EXPECT_EQ(providers_local::live_asr_stats().decodes.load(), 0u) << "a start clears the recognition figures";
  EXPECT_EQ(providers_local::live_asr_stats().backlog_max_ms.load(), 0u);
  // The attendees are contacts now.
  const auto contacts = library::load_contacts(m_profile.path());
  ASSERT_TRUE(contacts.has_value());
  std::vector<std::string> names;
  for (const auto& contact : *contacts) names.push_back(contact.display_name);
  std::sort(names.begin(), names.end());  // the store keeps them by id
  EXPECT_EQ(names, (std::vector<std::string>{"Ana", "Bo Ek"}));
  const json::Value snapshot = answer_value(started);
  // The start's answer is already a full snapshot, so the page can show the recording without
  // asking again.
  EXPECT_EQ(at(snapshot, "state").as_string(), "recording");
  EXPECT_EQ(m_control->active_state_text(), "recording") << "the state the tray is made with";
  EXPECT_EQ(at(snapshot, "live_mode_label").as_string(), "off") << "no speech model is installed";
  EXPECT_FALSE(at(snapshot, "clock_running_since_unix_ms").is_null());
  EXPECT_FALSE(at(snapshot, "single_local_speaker").as_bool());
  const std::string session_id = at(snapshot, "session_id").as_string();
  EXPECT_TRUE(session_id.starts_with("tavik-")) << session_id;
  const std::filesystem::path folder = m_profile.sessions() / session_id;
  EXPECT_EQ(at(snapshot, "session_root").as_string(), folder.string());
  // Exactly two events, in this order: the page learns of the recording first, and the library of
  // its new row second.
  auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "recording:snapshot");
  EXPECT_EQ(events[1].name, "library:changed");
  EXPECT_EQ(events[1].payload, R"({"kind":"added","session_id":")" + session_id + "\"}");

  // The streams' first frames can take a second or two on a busy machine.
  json::Value running;
  // Polls for at most 200 times 50 ms, ten seconds, and leaves as soon as half a second is
  // recorded. If the audio never comes, the checks below report the last snapshot.
  for (int i = 0; i < 200; ++i) {
    running = answer_value(call("recording_snapshot"));
    if (at(running, "recorded_ms").as_u64() >= 500) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(at(running, "state").as_string(), "recording");
  EXPECT_GE(at(running, "recorded_ms").as_u64(), 500u) << "the clock runs with the recorded audio";
  EXPECT_FALSE(at(running, "clock_running_since_unix_ms").is_null());

  EXPECT_EQ(call("pause_recording"), ok(R"("paused")"));
  events = take_events();
  ASSERT_EQ(events.size(), 1u) << "the snapshot reaches the page before the answer";
  EXPECT_NE(events[0].payload.find(R"("state":"paused")"), std::string::npos) << events[0].payload;
  EXPECT_EQ(m_control->active_state_text(), "paused");
  // The paused snapshot is kept as the reference: after 300 ms of real time a second one must show
  // the same recorded_ms, where a running clock would have moved on.
  const json::Value paused = answer_value(call("recording_snapshot"));
  EXPECT_TRUE(at(paused, "clock_running_since_unix_ms").is_null());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(at(answer_value(call("recording_snapshot")), "recorded_ms").as_u64(), at(paused, "recorded_ms").as_u64())
      << "a paused clock stands still";

  EXPECT_EQ(call("resume_recording"), ok(R"("recording")"));
  // The resumed part gets a second of its own before the stop, so the second chunk has time to
  // receive audio.
  std::this_thread::sleep_for(1000ms);
  // Drops what the resume sent, so that the next take holds the stop's event alone.
  take_events();
  const std::string stopped = call("stop_recording");
  std::string expected_path;
  // The answer is raw JSON, so the expected path must be a JSON string as well, with its quotes
  // and any escapes, before ok() wraps it.
  json::append_escaped(expected_path, folder.string());
  EXPECT_EQ(stopped, ok(expected_path));
  events = take_events();
  // A stop sends only the emptied snapshot. Unlike a cancel, it sends no library change, because
  // the session's row stays.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "null");
  // With the recorder gone a second stop is refused as not recording, while asking for the
  // snapshot is still a success that answers null.
  EXPECT_EQ(call("stop_recording"), err(AppError::not_recording()));
  EXPECT_EQ(call("recording_snapshot"), ok("null"));
  EXPECT_EQ(m_control->active_state_text(), "idle");

  // The hand-off: the session's key pin waits for its finalize.
  EXPECT_EQ(finalize::pending_finalize_count(), pending_before + 1);
  // Takes the entry out again, because the process-wide list would otherwise carry this session
  // into the tests that follow.
  finalize::remove_pending_finalize(session_id);
  ASSERT_EQ(m_parked.size(), 1u);
  EXPECT_EQ(m_parked[0].first, session_id);
  EXPECT_EQ(m_parked[0].second, folder);

  auto session = session_store::read_manifest(folder);
  ASSERT_TRUE(session) << session.error().to_string();
  const auto& m = session->manifest;
  // Chunks and segments are numbered differently: the chunk index starts at 1 and runs on through
  // the session, while the segments are positions from 0. Here segment 0 covers chunk 1 to 1, and
  // segment 1 begins with chunk 2.
  ASSERT_EQ(m.chunks.size(), 2u) << "pause closed chunk 1, resume opened chunk 2";
  ASSERT_EQ(m.recording_segments.size(), 2u);
  EXPECT_EQ(m.recording_segments[0].first_chunk_index, 1u);
  EXPECT_EQ(m.recording_segments[0].last_chunk_index, 1u);
  EXPECT_EQ(m.recording_segments[1].first_chunk_index, 2u);
  EXPECT_TRUE(m.recording_segments[1].stopped_at_unix_seconds.has_value()) << "the stop closed the last segment";
  EXPECT_EQ(m.meeting_id, "m-1");
  EXPECT_EQ(m.notes_md_relative, std::filesystem::path("notes.md"));
  ASSERT_EQ(m.attendees.size(), 2u);
  EXPECT_FALSE(m.single_local_speaker);
  EXPECT_TRUE(std::filesystem::exists(folder / "notes.md"));
  EXPECT_FALSE(std::filesystem::exists(folder / "heartbeat"));
  const auto meta = session_store::read_session_meta(folder);
  ASSERT_TRUE(meta.title.has_value());
  EXPECT_EQ(meta.title->value, "Weekly sync");
  EXPECT_FALSE(m_control->recording_active());
}

// Covers two promises about the session folder: a start never takes over one that exists, and a
// cancel leaves none behind.
TEST_F(RecordingCommands, StartsInOneSecondGetDistinctIdsAndCancelRemovesTheFolderAndTellsTheLibrary) {
  REQUIRE_PULSE_DAEMON();
  auto speech = feed_microphone(make_tone(1000, 4));
  const std::uint32_t mic = virtual_mic_id();
  ASSERT_NE(mic, 0u);
  // The names of this second and the next few are taken, as by starts
  // that came just before.
  const std::int64_t now = session_store::now_unix_seconds();
  std::vector<std::string> taken;
  // Thirty seconds of names are occupied because the start may fall in a later second than the one
  // read above. With now at 1000 the folders are tavik-1000 to tavik-1029, so a start in second
  // 1001 finds its plain name taken and becomes tavik-1001-2.
  for (std::int64_t s = now; s < now + 30; ++s) {
    taken.push_back(fmt::format("tavik-{}", s));
    std::filesystem::create_directories(m_profile.sessions() / taken.back());
  }
  const std::string started = start(mic);
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  const std::string id = at(answer_value(started), "session_id").as_string();
  EXPECT_TRUE(std::find(taken.begin(), taken.end(), id) == taken.end()) << id;
  // Only the plain names are occupied, so the first suffix tried, which is 2, must be free.
  EXPECT_TRUE(id.ends_with("-2")) << id;
  const std::filesystem::path folder = m_profile.sessions() / id;
  // Proves that the folder was really written, since otherwise its absence after the cancel would
  // show nothing.
  ASSERT_TRUE(std::filesystem::exists(folder / "manifest.json"));
  take_events();

  EXPECT_EQ(call("cancel_recording"), ok("null"));
  EXPECT_FALSE(std::filesystem::exists(folder));
  const auto events = take_events();
  // Both events are needed: the first clears the recording view, the second removes the row that
  // the start added.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "recording:snapshot");
  EXPECT_EQ(events[0].payload, "null");
  // The library is told the row went: without it the page lists a meeting
  // whose folder is gone until something else makes it read the library.
  EXPECT_EQ(events[1].name, "library:changed");
  EXPECT_EQ(events[1].payload, R"({"kind":"deleted","session_id":")" + id + "\"}");
  EXPECT_TRUE(m_parked.empty()) << "a cancelled recording is not finalized";
  // The cancel has left the teardown gate by the time it answers. A slot still held there would
  // make the next start wait and then be refused.
  EXPECT_EQ(m_control->teardown_gate()->count(), 0u);

  // The next start is not held back by the cancelled one.
  const std::string again = start(mic);
  ASSERT_TRUE(again.starts_with("{\"ok\":")) << again;
  EXPECT_EQ(call("cancel_recording"), ok("null"));
}

// Every command that needs a recording is refused without one, and a start is refused at each of
// its checks in turn. No refusal may leave an event behind.
TEST_F(RecordingCommands, RefusalsWhileIdle) {
  // Without the daemon: the sources come from a list with no default
  // loopback, only another output's monitor.
  make_control([](RecordingServices& s) {
    // The monitor is not marked as the default output's, so a start that names no system source
    // finds none, while one that asks for id 6 does.
    s.list_sources = [] {
      CaptureSource mic;
      mic.id = 5;
      mic.node_name = "mic-5";
      mic.key.value = "mic-5";
      CaptureSource monitor;
      monitor.id = 6;
      monitor.kind = audio_engine::SourceKind::Monitor;
      monitor.node_name = "speakers-6.monitor";
      monitor.key.value = "speakers-6.monitor";
      return audio_engine::AudioResult<std::vector<CaptureSource>>(std::vector<CaptureSource>{mic, monitor});
    };
  });
  for (const char* command :
       {"pause_recording", "resume_recording", "stop_recording", "cancel_recording", "finish_recording"}) {
    EXPECT_EQ(call(command), err(AppError::not_recording())) << command;
  }
  // The refused finish_recording must not have reached the main window either.
  EXPECT_EQ(m_finish_requests, 0);
  EXPECT_EQ(call("recording_snapshot"), ok("null"));
  EXPECT_EQ(call("reduce_transparency"), ok("false"));
  // From here each start gets one check further: unknown microphone, no default loopback, unknown
  // system source, a source of the wrong kind, and at last a bad session id.
  EXPECT_EQ(start(999), err(AppError::recording("mic source 999 not found")));
  EXPECT_EQ(start(5), err(AppError::recording("wasapi-loopback not found")));
  EXPECT_EQ(start(5, R"(,"system_source_id":77)"), err(AppError::recording("system source 77 not found")));
  // A microphone is no system track: only a monitor (loopback) source is.
  EXPECT_EQ(start(5, R"(,"system_source_id":5,"session_id":"../x")"),
            err(AppError::recording("system source 5 not found")));
  // Source 6 is acceptable, so now the session id is what fails. The start before it carried the
  // same bad id and still reported the source, which shows that the sources are checked first.
  EXPECT_EQ(start(5, R"(,"system_source_id":6,"session_id":"../x")"),
            err(AppError::config("invalid session id: ../x")));
  // This one fails while its arguments are read, before any recording code runs, so the error is a
  // plain string and not a serialized AppError.
  const std::string missing = call("start_recording", R"({"req":{"title":"x"}})");
  EXPECT_EQ(missing, R"({"err":"invalid args `req` for command `start_recording`: missing field `mic_source_id`"})");
  EXPECT_TRUE(take_events().empty()) << "a refused command sends nothing";
  EXPECT_FALSE(std::filesystem::exists(m_profile.sessions() / "x"));
}

// A live diarize pass of the recording, as live speaker naming registers
// one; it records whether the exit ended it.
class ExitCheckedDiarize final : public finalize::LiveDiarizeJob {
 public:
  void recording_stopped() override { ++stopped; }
  bool finish(std::chrono::seconds, const std::filesystem::path&) override { return true; }
  // Reports success at once without using the deadline, so the exit is not held up. The count
  // tells a single cancel from a repeated one.
  bool cancel(std::chrono::steady_clock::time_point) override {
    ++cancelled;
    return true;
  }
  std::atomic<int> stopped{0};
  std::atomic<int> cancelled{0};
};

// Quitting while a recording runs: the exit flush closes the recording as
// a stop would (segment closed, heartbeat gone, the session handed to the
// next launch's finalize) and then ends the live workers.
TEST_F(RecordingCommands, QuittingDuringARecordingClosesItAndEndsTheLiveWorkers) {
  REQUIRE_PULSE_DAEMON();
  auto speech = feed_microphone(make_tone(1000, 4));
  // Capturing starts before the recording and at Info level, so that both lines compared at the
  // end are kept.
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  const std::string started = start(virtual_mic_id());
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  const std::string session_id = at(answer_value(started), "session_id").as_string();
  // The test keeps its own reference, so the counters can still be read after the registry has let
  // the job go.
  auto diarize = std::make_shared<ExitCheckedDiarize>();
  finalize::register_live_diarize_job(session_id, diarize);
  std::this_thread::sleep_for(500ms);

  // The flush gets the control to close and, as a list, what has to be ended after it. Here that
  // is only the shutdown of the live workers, which reaches the job registered above.
  shell::run_exit_flush(m_control.get(), {shell::live_workers_shutdown()}, 10ms);
  // The closed session was parked for its finalize, so its entry is removed from the process-wide
  // list here too.
  finalize::remove_pending_finalize(session_id);

  EXPECT_FALSE(m_control->recording_active());
  EXPECT_EQ(call("recording_snapshot"), ok("null"));
  const std::filesystem::path folder = m_profile.sessions() / session_id;
  auto session = session_store::read_manifest(folder);
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_FALSE(session->manifest.recording_segments.empty());
  EXPECT_TRUE(session->manifest.recording_segments.back().stopped_at_unix_seconds.has_value());
  EXPECT_FALSE(std::filesystem::exists(folder / "heartbeat"));
  EXPECT_EQ(diarize->cancelled.load(), 1) << "the live workers are ended";
  // The job must be gone from the registry as well as cancelled.
  EXPECT_EQ(finalize::live_diarize_job_count(), 0u);
  std::vector<std::string> lines;
  // Only two messages matter, and their order: the flush announces itself before the recording
  // reports its stop. Both are cut to 20 characters because the stop message goes on with a
  // duration that differs from run to run.
  for (const auto& r : log.records()) {
    if (r.message == "app exit: flushing active recording" || r.message.starts_with("recording: stopped after ")) {
      lines.push_back(r.message.substr(0, 20));
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"app exit: flushing a", "recording: stopped a"}));
}

// The tick runs beside the commands and has to end by itself once its recording is over, exactly
// once.
TEST_F(RecordingCommands, TheTickBelongsToItsRecordingAndEndsWithIt) {
  REQUIRE_PULSE_DAEMON();
  auto speech = feed_microphone(make_tone(1000, 4));
  // The interval is read from the services, so a new control must be made before the start. At 20
  // ms several ticks fit into the short sleep below.
  make_control([](RecordingServices& s) { s.tick_interval = 20ms; });
  const std::uint32_t mic = virtual_mic_id();
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  ASSERT_TRUE(start(mic).starts_with("{\"ok\":"));
  EXPECT_TRUE(m_control->tick_running());
  std::this_thread::sleep_for(100ms);  // a few ticks of the running recording
  ASSERT_TRUE(call("stop_recording").starts_with("{\"ok\":"));
  // The stop may answer before the tick has noticed it, so the test waits up to 200 times 10 ms,
  // two seconds, for it to end.
  for (int i = 0; i < 200 && m_control->tick_running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(m_control->tick_running()) << "no recording, no tick";
  std::size_t exits = 0;
  // A count and not a mere search: a second tick for the same recording would leave a second line.
  for (const auto& r : log.records()) exits += r.message == "recording tick: exited" ? 1 : 0;
  EXPECT_EQ(exits, 1u);
}

TEST_F(RecordingCommands, TheClockCheckHoldsAPageThatRanAheadRunsItAgainWithTheAudioAndLeavesAPauseAlone) {
  REQUIRE_PULSE_DAEMON();
  auto tone = feed_microphone(make_tone(1000, 4));
  // The test runs the clock check itself.
  make_control([](RecordingServices& s) { s.tick_interval = 1h; });
  ASSERT_TRUE(start(virtual_mic_id()).starts_with("{\"ok\":"));
  // Waits up to ten seconds for half a second of real audio, so the correction is tried on a
  // recording that is truly under way.
  for (int i = 0; i < 200 && at(answer_value(call("recording_snapshot")), "recorded_ms").as_u64() < 500; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  // Makes the control believe that the page was last given a clock ahead of the audio. With 600 ms
  // recorded and a lead of 10'000 the anchor says 10'600 at this moment. The slot is shared with
  // the commands, hence the lock, and it must hold a recording, since it is used unchecked.
  const auto set_anchor = [this](bool running, std::uint64_t ahead_ms) {
    std::lock_guard lock(m_control->handle().mutex());
    auto& slot = m_control->handle().slot();
    slot->anchor = {running, recording::wall_clock_unix_ms(),
                    recorder::compute_recorded_ms(*slot->recorder) + ahead_ms};
  };

  set_anchor(true, 10'000);  // the page shows ten seconds that were never recorded
  // A check returns a snapshot only when the page needs correcting. This one still says Recording
  // but gives no running start time, which is what stops the page's clock.
  const auto held = recording_clock_check(m_control->handle());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->state, recording::RecorderState::Recording);
  EXPECT_FALSE(held->clock_running_since_unix_ms) << "the page's clock holds";

  std::optional<recording::RecordingSnapshot> running;
  // An empty result means there is nothing to correct yet, so the check is repeated for up to 200
  // times 20 ms, four seconds, until the audio has moved on.
  for (int i = 0; i < 200 && !running; ++i) {
    std::this_thread::sleep_for(20ms);
    running = recording_clock_check(m_control->handle());
  }
  ASSERT_TRUE(running) << "new audio lets the clock run again";
  EXPECT_TRUE(running->clock_running_since_unix_ms);
  // The figure compared is the recorded audio, so it must have grown since the hold and cannot be
  // the invented lead.
  EXPECT_GT(running->recorded_ms, held->recorded_ms);

  ASSERT_EQ(call("pause_recording"), ok(R"("paused")"));
  // The same lead as before, again marked as running, so only the recorder's paused state can keep
  // the check silent.
  set_anchor(true, 10'000);
  EXPECT_FALSE(recording_clock_check(m_control->handle())) << "no correction while paused";
  EXPECT_EQ(call("cancel_recording"), ok("null"));
  // The cancel emptied the slot, and the check has to cope with that instead of reading a recorder
  // that is gone.
  EXPECT_FALSE(recording_clock_check(m_control->handle())) << "nor without a recording";
}

// Each refusal leaves the recording as it was, which the commands that follow rely on: the pause
// works after a refused resume, and the stop after a refused second pause.
TEST_F(RecordingCommands, RefusalsWhileRecording) {
  REQUIRE_PULSE_DAEMON();
  auto speech = feed_microphone(make_tone(1000, 4));
  // The start refused below waits this long for the teardown, so a short wait keeps the test
  // quick.
  make_control([](RecordingServices& s) { s.teardown_wait = 200ms; });
  const std::uint32_t mic = virtual_mic_id();
  ASSERT_TRUE(start(mic).starts_with("{\"ok\":"));
  EXPECT_EQ(start(mic), err(AppError::already_recording()));
  // Asking for the state the recorder is already in counts as an invalid transition, and the
  // message names both sides.
  EXPECT_EQ(call("resume_recording"),
            err(AppError::recording("invalid state transition: Recording -> Recording")));
  EXPECT_EQ(call("pause_recording"), ok(R"("paused")"));
  EXPECT_EQ(call("pause_recording"), err(AppError::recording("invalid state transition: Paused -> Paused")));
  // Finishing only passes the request to the main window. The recording stays open, here even
  // paused, and is stopped by its own command further down.
  EXPECT_EQ(call("finish_recording"), ok("null"));
  EXPECT_EQ(m_finish_requests, 1);
  // A teardown that outlasts the wait refuses the next start.
  TeardownSlot still_closing = m_control->teardown_gate()->enter();
  // The stop itself succeeds although the test still holds a slot in the gate: the gate holds back
  // starts, not stops.
  ASSERT_TRUE(call("stop_recording").starts_with("{\"ok\":"));
  // The recorder is gone, so the reason is no longer already_recording. The start waits its 200 ms
  // for the held slot and then gives up.
  EXPECT_EQ(start(mic), err(AppError::previous_recording_closing()));
  // With the last slot left the gate is empty, and the same start goes through.
  still_closing.leave();
  ASSERT_TRUE(start(mic).starts_with("{\"ok\":"));
  EXPECT_EQ(call("cancel_recording"), ok("null"));
}

// A pause whose manifest write the drive refuses is the command's failure
// ("write manifest: ..."), not a success with a warning; the recorder is
// paused all the same, the page hears so from the snapshot, and the
// segment's end reaches the manifest with the next write that succeeds.
TEST_F(RecordingCommands, APauseWhoseManifestWriteFailsFailsAndTheRecordingIsPausedAllTheSame) {
  REQUIRE_PULSE_DAEMON();
  auto tone = feed_microphone(make_tone(1000, 6));
  const std::string started = start(virtual_mic_id());
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  const std::filesystem::path folder(answer_value(started).find("session_root")->as_string());
  (void)take_events();
  std::string paused;
  {
    // The faults last only for this block, so the pause is the one command that meets them and the
    // resume below can write again.
    const syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const std::filesystem::path& path) {
          // Looks for the word anywhere in the file name, so that a temporary file named after the
          // manifest is refused as well as the manifest itself.
          const bool manifest = path.filename().string().find("manifest") != std::string::npos;
          // Creating and renaming report a full disk, while the 0 for everything else lets it
          // proceed. Audio and telemetry are therefore written as usual during the pause.
          return manifest && (op == syncsafe::FileOp::Create || op == syncsafe::FileOp::Rename) ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    paused = call("pause_recording");
  }
  // Only the beginning is compared, because the text after it describes the failed write.
  EXPECT_TRUE(paused.starts_with(R"({"err":{"kind":"Config","code":"TAVIK-E014","message":"config: write manifest: )"))
      << paused;
  EXPECT_EQ(m_control->active_state(), recorder::RecorderState::Paused);
  const auto events = take_events();
  // Searches the events instead of counting them: what matters is that the page hears of the pause
  // although the command failed.
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Event& e) {
    return e.name == "recording:snapshot" && e.payload.find(R"("state":"paused")") != std::string::npos;
  }));

  EXPECT_EQ(call("resume_recording"), ok(R"("recording")"));
  // Read before the stop, so the end of the first segment can only have come with the write that
  // the resume made. The second segment shows that this write took place.
  const auto on_disk = session_store::read_manifest(folder);
  ASSERT_TRUE(on_disk.has_value());
  ASSERT_EQ(on_disk->manifest.recording_segments.size(), 2u);
  EXPECT_TRUE(on_disk->manifest.recording_segments[0].stopped_at_unix_seconds.has_value());
  ASSERT_TRUE(call("stop_recording").starts_with("{\"ok\":"));
}

// The last recording segment and the telemetry's "end" record, which the
// stop writes before it takes the clock for an open segment: a recording
// stopped while it runs (or after a resume) has its segment end no earlier
// than the "end" record; one stopped while paused keeps the segment the
// pause ended, at the pause, with the chunk the pause closed, and so before
// the "end" record, whole seconds before it when the stop came in a later
// second than the pause.
TEST_F(RecordingCommands, TheLastSegmentEndsAtTheStopOrAtThePauseThatCameBeforeIt) {
  REQUIRE_PULSE_DAEMON();
  auto tone = feed_microphone(make_tone(1000, 30));
  struct Case {
    const char* name;
    bool pause;
    bool resume;
  };
  // The three cases are the ways a last segment can end: by the stop, by a pause the stop leaves
  // alone, and by the stop after a second segment was opened. Each runs a whole recording of its
  // own.
  for (const Case& c : {Case{"stopped while running", false, false}, Case{"stopped while paused", true, false},
                        Case{"paused, resumed, then stopped", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string started = start(virtual_mic_id());
    ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
    const std::filesystem::path folder(answer_value(started).find("session_root")->as_string());
    std::this_thread::sleep_for(300ms);
    std::int64_t paused_at = 0;
    if (c.pause) {
      ASSERT_EQ(call("pause_recording"), ok(R"("paused")"));
      // The end is taken from the manifest on disk, as the pause wrote it. A missing end becomes 0
      // and fails the next check, before the later comparisons could use it.
      paused_at =
          session_store::read_manifest(folder)->manifest.recording_segments.back().stopped_at_unix_seconds.value_or(0);
      ASSERT_NE(paused_at, 0) << "the pause ends the segment";
      // The stop comes in a later second than the pause, as a user's does.
      while (session_store::now_unix_seconds() <= paused_at) std::this_thread::sleep_for(20ms);
    }
    if (c.resume) {
      ASSERT_EQ(call("resume_recording"), ok(R"("recording")"));
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(call("stop_recording").starts_with("{\"ok\":"));

    const auto lines = sealfile::read_session_file_text(folder / "telemetry.jsonl");
    ASSERT_TRUE(lines.has_value());
    // The file ends with a line break, so the search starts one character before it. In "a\nbc\n",
    // five characters long, it starts at 3 and finds the break at 1, which leaves "bc\n". With a
    // single line nothing is found, and npos plus one wraps to 0, the start of the text.
    const std::string last = lines->substr(lines->rfind('\n', lines->size() - 2) + 1);
    const auto end = json::read<json::Value>(last);
    ASSERT_TRUE(end.has_value()) << last;
    ASSERT_EQ(end->find("kind")->as_string(), "end") << last;
    const std::uint64_t end_ms = end->find("wall_ms")->as_u64();
    const auto manifest = session_store::read_manifest(folder)->manifest;
    const recording::RecordingSegment& segment = manifest.recording_segments.back();
    ASSERT_TRUE(segment.stopped_at_unix_seconds.has_value());
    const auto stopped_ms = static_cast<std::uint64_t>(*segment.stopped_at_unix_seconds) * 1000;
    // Holds in all three cases: the last segment reaches to the last chunk of the session, whether
    // the pause or the stop closed that chunk.
    EXPECT_EQ(segment.last_chunk_index, manifest.chunks.back().index);
    if (c.pause && !c.resume) {
      EXPECT_EQ(manifest.recording_segments.size(), 1u);
      EXPECT_EQ(*segment.stopped_at_unix_seconds, paused_at) << "the stop leaves the pause's end alone";
      // The record's time is cut to whole seconds for the comparison: a pause that ended in second
      // 1000 and an "end" record at 1001250 ms compare as 1000 and 1001.
      EXPECT_LT(*segment.stopped_at_unix_seconds, static_cast<std::int64_t>(end_ms / 1000));
      // The segment must not end before the chunk it contains.
      EXPECT_GE(*segment.stopped_at_unix_seconds, *manifest.chunks.back().ended_at_unix_seconds);
    } else {
      EXPECT_EQ(manifest.recording_segments.size(), c.resume ? 2u : 1u);
      // The segment's end has whole seconds and the record milliseconds, so cutting the end down
      // would fail here: for a record at 1000300 ms, second 1000 gives 1000000, which is too
      // early, while 1001 gives 1001000 and passes.
      EXPECT_GE(stopped_ms, end_ms);
    }
  }
}

// Two ways a recording ends without a stop command. Before a deletion it is closed but not parked,
// as there will be nothing to finalize. When the control itself goes away it is closed and parked,
// as its session is to be kept.
TEST_F(RecordingCommands, DeletingTheRecordedSessionStopsItFirstAndTheApplicationsEndParksItForTheFinalize) {
  REQUIRE_PULSE_DAEMON();
  auto speech = feed_microphone(make_tone(1000, 4));
  const std::uint32_t mic = virtual_mic_id();
  ASSERT_NE(mic, 0u);
  const std::string first = start(mic, R"(,"session_id":"meeting-to-delete")");
  ASSERT_TRUE(first.starts_with("{\"ok\":")) << first;
  take_events();
  // The result tells whether a recording was stopped, so a foreign id gives false and the snapshot
  // still shows Recording.
  EXPECT_FALSE(m_control->stop_before_delete("another-session")) << "another session's deletion leaves it alone";
  EXPECT_EQ(at(answer_value(call("recording_snapshot")), "state").as_string(), "recording");
  EXPECT_TRUE(m_control->stop_before_delete("meeting-to-delete"));
  EXPECT_EQ(call("recording_snapshot"), ok("null"));
  EXPECT_TRUE(std::filesystem::exists(m_profile.sessions() / "meeting-to-delete" / "manifest.json"))
      << "the deletion removes the folder, not the stop";
  const auto events = take_events();
  // Only the emptied snapshot is sent. The library hears nothing from the stop, as the folder is
  // still there.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "null");
  EXPECT_TRUE(m_parked.empty());

  const std::string second = start(mic, R"(,"session_id":"left-running")");
  ASSERT_TRUE(second.starts_with("{\"ok\":")) << second;
  // The dispatcher goes first because its handlers share the control. The reset after it then
  // drops the last reference, and the control's destruction has to close the recording.
  m_dispatcher.reset();
  m_control.reset();
  // The parked list belongs to the fixture and outlives the control, so it can be read after the
  // control is gone.
  ASSERT_EQ(m_parked.size(), 1u) << "a recording left at the end waits for its finalize";
  EXPECT_EQ(m_parked[0].first, "left-running");
  auto session = session_store::read_manifest(m_profile.sessions() / "left-running");
  ASSERT_TRUE(session) << session.error().to_string();
  // The session left running must look on disk like one that was stopped: its last segment has an
  // end and no heartbeat file remains.
  ASSERT_FALSE(session->manifest.recording_segments.empty());
  EXPECT_TRUE(session->manifest.recording_segments.back().stopped_at_unix_seconds.has_value());
  EXPECT_FALSE(std::filesystem::exists(m_profile.sessions() / "left-running" / "heartbeat"));
}

}  // namespace
}  // namespace tavik::recording_control
