/*
 * Runs the whole live pipeline on synthetic audio and checks what leaves it: page events, the live
 * transcript, the canceller's audio file, the log and the time taken to join. Each test fills in a
 * PipelineRun, changes its start or options, moves the start into start_live_pipeline, feeds
 * frames to the two taps and calls finish. The run keeps the far ends of the channels, so a test
 * can send audio and read events while the pipeline works on its own threads. Settings must be
 * made before the start is moved away, and results are mostly read after finish has returned.
 */
#include "tavik/live_pipeline/live_pipeline.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_live_engine.h"
#include "tavik/live_pipeline/live_aec_wav.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/live_pipeline/mic_stage.h"
#include "tavik/recorder_services/flight_recorder.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/session_store/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_pipeline {
namespace {

using namespace std::chrono_literals;
using testing::FakeLiveEngine;

class NoVolume final : public MicVolumeControl {
 public:
  std::optional<float> read(std::uint32_t) override { return 0.5F; }
  bool set(std::uint32_t, float) override { return true; }
};

// Holds the test's ends of the channels and one start, good for a single pipeline. In the tests
// the pipeline is a local declared after the run, so it is destroyed first, and the folder, the
// channels and the shared activity outlive it.
struct PipelineRun {
  PipelineRun() {
    auto [mic_sender, mic_receiver] = audio_engine::make_frame_tap_channel();
    auto [system_sender, system_receiver] = audio_engine::make_frame_tap_channel();
    mic_tap.emplace(std::move(mic_sender));
    system_tap.emplace(std::move(system_sender));
    start.emplace(std::move(mic_receiver), std::move(system_receiver));
    auto [events, events_receiver] = audio_engine::make_device_event_channel();
    start->events = events;
    device_events = std::move(events_receiver);
    start->live_transcript_path = dir.path() / "live_transcript.jsonl";
    start->started_at = std::chrono::steady_clock::now();
    start->paused = std::make_shared<std::atomic<bool>>(false);
    // The activity is shared, not handed over, so that a test can still read the dead-air floor
    // after the start has been moved into the pipeline.
    start->mic_activity = activity;
    auto [changes, changes_receiver] = audio_engine::make_channel<recorder::MicChange>();
    mic_changes = std::move(changes);
    start->mic_change = std::move(changes_receiver);
    // Room for 100000 events lets a test leave the channel unread until finish has returned.
    auto [ui_sender, ui_receiver] = make_live_ui_channel(100000);
    options.ui = std::move(ui_sender);
    ui = std::move(ui_receiver);
    options.volume = std::make_shared<NoVolume>();
  }

  // Frames of speech-level audio on both taps; the microphone's are
  // written into chunk 1.
  void feed(int frames) {
    audio_engine::CaptureFrame frame;
    // Alternating +3000 and -3000 gives a peak of 3000 and an average of zero.
    for (std::size_t i = 0; i < frame.samples.size(); ++i) frame.samples[i] = (i % 2 == 0) ? 3000 : -3000;
    for (int i = 0; i < frames; ++i) {
      audio_engine::CaptureFrame mic = frame;
      mic.written = true;
      mic.chunk_index = 1;
      // Offsets count samples, not frames. With 320 samples to a frame, the third frame ever fed
      // starts at 2 * 320 = 640.
      mic.chunk_offset = fed * frame.samples.size();
      mic.stream_offset = fed * frame.samples.size();
      // The system frame shares the microphone frame's stream offset, which keeps the two tracks
      // aligned, but it is not marked as written to a chunk.
      frame.stream_offset = mic.stream_offset;
      ++fed;
      (void)mic_tap->send(mic);
      (void)system_tap->send(frame);
      // The pause comes after every hundredth frame of one call: feed(150) pauses once, after
      // index 99, and feed(5) not at all.
      if (i % 100 == 99) std::this_thread::sleep_for(20ms);  // within the taps' room
    }
  }

  tavik::testing::TempDir dir;
  // Frames fed over the whole run, not per call, so a second feed goes on where the first one
  // stopped instead of repeating offsets.
  std::uint64_t fed = 0;
  std::shared_ptr<recorder::MicActivity> activity = std::make_shared<recorder::MicActivity>();
  std::optional<audio_engine::FrameTapSender> mic_tap;
  std::optional<audio_engine::FrameTapSender> system_tap;
  // An optional because it can only be built once the constructor has made the tap receivers.
  // After std::move(*run.start) it still has a value, but a moved-from one, so nothing may rely on
  // it any more.
  std::optional<recorder::LivePipelineStart> start;
  audio_engine::DeviceEventReceiver device_events;
  recorder::MicChangeSender mic_changes;
  LivePipelineOptions options;
  LiveUiReceiver ui;
};

TEST(LivePipeline, WithoutEnginesOnlyWatchesAndJoinsAtOnce) {
  tavik::testing::CapturedLog log;
  PipelineRun run;
  auto pipeline = start_live_pipeline(std::move(*run.start), run.options);
  ASSERT_TRUE(pipeline);
  run.feed(5);
  std::this_thread::sleep_for(100ms);
  run.feed(5);
  // The microphone stage runs: its level reaches the page.
  bool level = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Events of other kinds may come first; they are taken out and dropped until a level turns up.
  // Only an empty channel sleeps, and the deadline turns a missing level into a failure instead of
  // a hang.
  while (!level && std::chrono::steady_clock::now() < deadline) {
    std::optional<LiveUiEvent> event;
    if (run.ui.try_recv(event) == RecvStatus::Value) {
      level = std::holds_alternative<ui_events::MicLevel>(*event);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(level);
  const auto began = std::chrono::steady_clock::now();
  (*pipeline)->finish(true);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  (*pipeline)->finish(true);  // a second join does nothing
  // With no engine there is nothing to caption, and the transcript file is not even created.
  EXPECT_FALSE(std::filesystem::exists(run.dir.path() / "live_transcript.jsonl"));
  bool off = false;
  bool disabled = false;
  for (const auto& r : log.records()) {
    off |= r.message == "live pipeline: start called, mode=Off";
    disabled |= r.message == "dead-air watchdog disabled: no residue history for this device";
  }
  EXPECT_TRUE(off);
  EXPECT_TRUE(disabled);
  // This run sets no floor, so the shared value stays 0; the next test sets 500 and reads 500
  // back.
  EXPECT_EQ(run.activity->dead_air_floor.load(), 0);
}

TEST(LivePipeline, WithEnginesCaptionsBothTracksIntoTheLiveTranscript) {
  PipelineRun run;
  run.start->dead_air_floor = 500;
  auto engine = std::make_shared<FakeLiveEngine>("whisper-local", "whisper (cpu)", std::vector<testing::FakeAttempt>{});
  // One engine object serves both tracks, which is why two sessions are expected of it below.
  run.options.engines = LiveEngines{engine, {}};
  auto pipeline = start_live_pipeline(std::move(*run.start), run.options);
  ASSERT_TRUE(pipeline);
  EXPECT_EQ(run.activity->dead_air_floor.load(), 500);
  run.feed(150);  // 3 s on each track
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits for 2 tracks * 150 frames * 320 samples = 96000 samples, so the line counts below do not
  // depend on how finish treats audio still on its way.
  while (engine->consumed_samples() < 2 * 150 * 320ULL && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  (*pipeline)->finish(true);
  EXPECT_EQ(engine->starts(), 2);
  EXPECT_EQ(engine->ended(), 2);

  const auto lines = *read_live_transcript_lines(run.dir.path() / "live_transcript.jsonl");
  std::size_t mic = 0;
  std::size_t system = 0;
  // The conditional picks which counter to raise. The 3 s fed to each track are expected to give
  // three lines on each.
  for (const auto& line : lines) (line.track == LiveTrack::Mic ? mic : system) += 1;
  EXPECT_EQ(mic, 3U);

  EXPECT_EQ(system, 3U);
  bool captions = false;
  std::optional<LiveUiEvent> event;
  while (run.ui.try_recv(event) == RecvStatus::Value) captions |= std::holds_alternative<ui_events::Final>(*event);
  EXPECT_TRUE(captions);
}

TEST(LivePipeline, TheEchoCancellerArmsOnTheEngagedFlagAndWritesTheChunksLiveFile) {
  PipelineRun run;
  // The chunk's folder is made here because the canceller's file for chunk 1 is looked up under
  // the same session folder.
  std::filesystem::create_directories(session_store::chunk_folder_name(run.dir.path(), 1));
  run.start->live_aec_folder = run.dir.path();
  // Only the engaged flag says speakers: the canceller arms on it.
  run.start->live_aec_engaged = std::make_shared<std::atomic<bool>>(true);
  run.start->speaker_latch = std::make_shared<std::atomic<bool>>(false);
  run.start->flight_recorder = recorder_services::open_flight_recorder(true, run.dir.path());
  auto engine = std::make_shared<FakeLiveEngine>("whisper-local", "whisper (cpu)", std::vector<testing::FakeAttempt>{});
  run.options.engines = LiveEngines{engine, {}};
  auto pipeline = start_live_pipeline(std::move(*run.start), run.options);
  ASSERT_TRUE(pipeline);
  run.feed(100);  // 2 s
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (engine->consumed_samples() < 2 * 100 * 320ULL && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  (*pipeline)->finish(true);
  pipeline->reset();
  // Every microphone sample reached its chunk's file, which the end of the
  // pipeline closed.
  const auto live = LiveAecWriter::chunk_file(run.dir.path(), 1);
  // 100 frames of 320 samples make 32000. They belong to chunk 1 because feed marks each
  // microphone frame as written, with chunk index 1.
  EXPECT_EQ(session_store::wav_frame_count(live), 100U * 320U);
  EXPECT_FALSE(sealfile::is_open_for_append(live));
  // The flight recorder's first record of the canceller: armed.
  bool active = false;
  const auto lines = session_store::read_session_file_lines(run.dir.path() / "metrics.jsonl");
  ASSERT_TRUE(lines);
  for (const std::string& line : *lines) {
    // Both texts must stand on the same line, so an active flag in a record of another kind does
    // not count. One matching record is enough.
    if (line.find("\"kind\":\"aec\"") != std::string::npos) active |= line.find("\"active\":true") != std::string::npos;
  }
  EXPECT_TRUE(active);
}

TEST(LivePipeline, AStuckEngineIsCancelledAfterTheJoinBudget) {
  tavik::testing::CapturedLog log;
  PipelineRun run;
  auto engine = std::make_shared<FakeLiveEngine>("whisper-local", "m",
                                                 std::vector<testing::FakeAttempt>{{testing::FakeAttempt::Stuck, 0}});
  run.options.engines = LiveEngines{engine, {}};
  // The log message checked below spells out this budget as "300ms", so the two must be changed
  // together.
  run.options.join_budget = 300ms;
  auto pipeline = start_live_pipeline(std::move(*run.start), run.options);
  ASSERT_TRUE(pipeline);
  run.feed(10);
  const auto began = std::chrono::steady_clock::now();
  (*pipeline)->finish(true);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  bool warned = false;
  for (const auto& r : log.records()) {
    warned |= r.message == "live pipeline: track tasks still running after 300ms; cancelling";
  }
  EXPECT_TRUE(warned);
  // The sessions left behind end once the engine lets them.
  engine->release();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // finish has returned while sessions were still held by the engine, so their end has to be
  // waited for. The final count of 2 also shows that both tracks had started one.
  while (engine->ended() < engine->starts() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(engine->ended(), 2);
}

TEST(LivePipeline, ALiveTranscriptThatCannotBeOpenedFailsTheStart) {
  PipelineRun run;
  // A folder where the file belongs cannot be opened for appending (and,
  // unlike a read-only folder, not even by root).
  std::filesystem::create_directory(run.dir.path() / "live_transcript.jsonl");
  // An engine is needed for this failure: without engines the transcript is not created, as the
  // first test shows, and the folder in its place would not matter.
  run.options.engines =
      LiveEngines{std::make_shared<FakeLiveEngine>("whisper-local", "m", std::vector<testing::FakeAttempt>{}), {}};
  const auto began = std::chrono::steady_clock::now();
  auto pipeline = start_live_pipeline(std::move(*run.start), run.options);
  EXPECT_FALSE(pipeline);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
}

}  // namespace
}  // namespace tavik::live_pipeline
