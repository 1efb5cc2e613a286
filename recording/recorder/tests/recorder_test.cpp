/*
 * Runs whole recordings on the fake capture back end and checks them from two sides: the live
 * recorder's state and counters, and the files left in the session folder. A typical test adjusts
 * the rig's config, starts, waits until enough frames have been counted, drives a pause, rotation,
 * mute or microphone switch, then stops and reads the manifest or tracks back. Stopping takes
 * ownership of the recorder, so its parts are read before the stop and the final files after it.
 * Tests that read telemetry to its end first reset the rig's live pipeline start, which also holds
 * that file.
 */
#include "tavik/recorder/recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "recorder_parts.h"
#include "recorder_rig.h"
#include "tavik/json/json.h"
#include "tavik/platform/heap_release.h"
#include "tavik/platform/process.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/captured_log.h"
#include "track_files.h"

namespace tavik::recorder {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using recording::AecMode;

// A file that cannot be opened gives an empty list, so callers check the size before using
// `front()` or `back()`. A final newline adds no empty entry, so `back()` is the last record
// written.
std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A failed read marks the test as failed and hands back an empty manifest, so the caller still has
// to check list sizes before indexing. The error text is evaluated only when the expectation
// fails, as `error()` may not be called on a result that holds a value.
recording::SessionManifest manifest_on_disk(const std::filesystem::path& folder) {
  auto session = session_store::read_manifest(folder);
  EXPECT_TRUE(session.has_value()) << session.error().to_string();
  return session ? session->manifest : recording::SessionManifest{};
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed start
// therefore comes back as a null pointer, and each caller asserts on it before going on.
std::unique_ptr<Recorder> start(RecorderConfig config) {
  auto recorder = start_recorder(std::move(config));
  EXPECT_TRUE(recorder.has_value()) << recorder.error().to_string();
  return recorder ? std::move(*recorder) : nullptr;
}

// Waits on the mic sample counter instead of sleeping for a fixed time. A frame is 320 samples, so
// 20 frames are 6400 samples, or 400 ms of audio at 16000 Hz. The ASSERT leaves only this helper:
// on a timeout the test is marked failed but its body carries on.
void record_frames(Recorder& recorder, std::uint64_t frames) {
  auto& stats = *recorder.parts().mic_stats;
  ASSERT_TRUE(wait_for_frames([&] { return stats.samples.load(); }, frames));
}

// Rotation is timed in whole seconds of the wall clock: a look that falls in
// the second its chunk began can never find the chunk due.
std::int64_t wall_second() { return session_store::now_unix_seconds(); }

// Returns shortly after a second boundary, which leaves the caller nearly a full second before the
// wall clock's second changes again.
void wait_for_a_new_second() {
  const std::int64_t second = wall_second();
  while (wall_second() == second) std::this_thread::sleep_for(5ms);
}

TEST(Recorder, StartWritesTheFolderManifestHeartbeatAndTelemetryHeaderAndOpensChunkOne) {
  RecorderRig rig;
  auto recorder = start(rig.config());
  ASSERT_TRUE(recorder);
  EXPECT_EQ(recorder->state(), RecorderState::Recording);
  EXPECT_TRUE(recorder->chunk_open());

  // Read from disk while the recorder is still running: the manifest must already show the open
  // segment and the open chunk, each without an end time, so that the folder describes itself
  // before any stop.
  const auto m = manifest_on_disk(rig.session_dir());
  EXPECT_EQ(m.schema_version, 4u);
  EXPECT_EQ(m.session_id, "5f0c7a52-3b1e-4c55-9d42-0e8f1b2a6c11");
  EXPECT_EQ(m.sample_rate, 16000u);
  EXPECT_EQ(m.mic_source_id, 11u);
  EXPECT_EQ(m.mic_source_node_name, "count-mic");
  EXPECT_EQ(m.system_source_description, "Fake system");
  EXPECT_EQ(m.aec_mode, AecMode::Always);
  // 36 characters is the length of a UUID written with hyphens, the same form as the session id.
  // The value differs from run to run, so only its length is checked.
  EXPECT_EQ(m.meeting_id.size(), 36u);
  ASSERT_EQ(m.recording_segments.size(), 1u);
  EXPECT_EQ(m.recording_segments[0].first_chunk_index, 1u);
  EXPECT_EQ(m.recording_segments[0].stopped_at_unix_seconds, std::nullopt);
  ASSERT_EQ(m.chunks.size(), 1u);
  EXPECT_EQ(m.chunks[0].index, 1u);
  EXPECT_EQ(m.chunks[0].mic_wav_relative, "chunks/0001/mic.wav");
  EXPECT_EQ(m.chunks[0].system_wav_relative, "chunks/0001/system.wav");
  EXPECT_EQ(m.chunks[0].ended_at_unix_seconds, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(rig.session_dir() / "chunks/0001/mic.wav"));

  auto heartbeat = recorder_services::read_heartbeat(rig.session_dir() / "heartbeat");
  ASSERT_TRUE(heartbeat.has_value());
  EXPECT_EQ(heartbeat->pid, platform::current_process_id());

  ASSERT_TRUE(stop_recorder(std::move(recorder), true));
  rig.live->reset();  // the live pipeline's hold on the telemetry file ends with it
  const auto telemetry = file_lines(rig.session_dir() / "telemetry.jsonl");
  // A header and an end record are the least a finished telemetry file holds; other records may
  // lie between them, so only the first and last lines are examined.
  ASSERT_GE(telemetry.size(), 2u);
  EXPECT_NE(telemetry.front().find("\"kind\":\"header\",\"app_version\":\"1.3.7\""), std::string::npos);
  EXPECT_NE(telemetry.front().find("\"live_mode\":\"off\",\"engine\":null,\"fallbacks\":[]"), std::string::npos);
  EXPECT_NE(telemetry.back().find("\"kind\":\"end\",\"dropped\":0}"), std::string::npos);
}

TEST(Recorder, AnExistingSessionFolderFailsTheStartBeforeAnythingRuns) {
  RecorderRig rig;
  auto config = rig.config();
  // An empty folder is enough to make the start fail; it needs no manifest inside.
  std::filesystem::create_directories(config.session_dir);
  auto recorder = start_recorder(std::move(config));
  ASSERT_FALSE(recorder.has_value());
  EXPECT_EQ(recorder.error().to_string(), "session directory already exists: " + rig.session_dir().string());
  // No capture stream was spawned and no heartbeat was written, so the refused start leaves the
  // existing folder without a sign of a running recorder.
  EXPECT_EQ(rig.fake.state->spawned.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(rig.session_dir() / "heartbeat"));
}

TEST(Recorder, PauseAndResumeCloseAndOpenChunksAndThePauseIsNotRecordedTime) {
  RecorderRig rig;
  auto recorder = start(rig.config());
  ASSERT_TRUE(recorder);
  record_frames(*recorder, 20);
  ASSERT_TRUE(pause_recorder(*recorder));
  EXPECT_EQ(recorder->state(), RecorderState::Paused);
  EXPECT_FALSE(recorder->chunk_open());
  EXPECT_TRUE(recorder->parts().paused->load());
  // With no chunk open, the recorded time comes from closed chunks alone, so it must be the same
  // after the 100 ms sleep.
  const std::uint64_t at_pause = compute_recorded_ms(*recorder);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(compute_recorded_ms(*recorder), at_pause) << "paused time is in no chunk";

  auto m = manifest_on_disk(rig.session_dir());
  ASSERT_EQ(m.chunks.size(), 1u);
  ASSERT_TRUE(m.chunks[0].ended_at_unix_seconds.has_value());
  const auto mic1 = track_samples(rig.session_dir() / "chunks/0001/mic.wav");
  EXPECT_EQ(m.chunks[0].mic_samples, mic1.size()) << "the count is the closed file's";
  // Recorded time is derived from the chunk's audio samples, not from its wall-clock times: 6400
  // samples give 6400 * 1000 / 16000 = 400 ms. The division is in integers, so a part of a
  // millisecond is dropped on both sides.
  EXPECT_EQ(at_pause, m.chunks[0].audio_samples.value() * 1000 / 16000);

  ASSERT_TRUE(resume_recorder(*recorder));
  EXPECT_EQ(recorder->state(), RecorderState::Recording);
  EXPECT_TRUE(recorder->chunk_open());
  record_frames(*recorder, 10);
  m = manifest_on_disk(rig.session_dir());
  ASSERT_EQ(m.chunks.size(), 2u);
  EXPECT_EQ(m.chunks[1].index, 2u);
  EXPECT_EQ(m.chunks[1].ended_at_unix_seconds, std::nullopt);
  // The open second chunk already counts towards the recorded time, although its manifest entry
  // has no end yet.
  EXPECT_GT(compute_recorded_ms(*recorder), at_pause);

  ASSERT_TRUE(pause_recorder(*recorder));
  // Stopping a paused recording only closes the engine's chunk; the segment
  // ends with the chunk closed at the pause.
  ASSERT_TRUE(stop_recorder(std::move(recorder), true));
  m = manifest_on_disk(rig.session_dir());
  // Pausing and resuming the recorder directly leaves the segment list alone, so a single segment
  // spans both chunks. Separate segments around a pause are added by the caller, as the sleep
  // test's control does.
  ASSERT_EQ(m.recording_segments.size(), 1u);
  EXPECT_EQ(m.recording_segments[0].last_chunk_index, std::optional<std::uint32_t>(2));
  EXPECT_TRUE(m.recording_segments[0].stopped_at_unix_seconds.has_value());
}

// One refused transition. `pause_first` brings the recorder into the paused state, `pause` picks
// the operation that must then fail, and `error` is the full text expected.
struct TransitionCase {
  const char* name;
  bool pause_first;
  bool pause;  // else resume
  std::string error;
};

class RecorderTransitions : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(RecorderTransitions, ThatTheStateDoesNotAllowAreRefusedByName) {
  RecorderRig rig;
  auto recorder = start(rig.config());
  ASSERT_TRUE(recorder);
  // PausePaused makes two pauses: this one must succeed and the next is refused. ResumeRecording
  // skips it and resumes a recorder that is already recording.
  if (GetParam().pause_first) {
    ASSERT_TRUE(pause_recorder(*recorder));
  }
  auto result = GetParam().pause ? pause_recorder(*recorder) : resume_recorder(*recorder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), GetParam().error);
  // A refused transition leaves the recorder usable, so it can still be stopped in the normal way.
  ASSERT_TRUE(stop_recorder(std::move(recorder), false));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderTransitions,
    ::testing::Values(TransitionCase{"PausePaused", true, true, "invalid state transition: Paused -> Paused"},
                      TransitionCase{"ResumeRecording", false, false,
                                     "invalid state transition: Recording -> Recording"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recorder, AKeptStopClosesTheSegmentSetsAecModeAndRemovesTheHeartbeat) {
  RecorderRig rig;
  auto recorder = start(rig.config());
  ASSERT_TRUE(recorder);
  record_frames(*recorder, 10);
  auto folder = stop_recorder(std::move(recorder), true);
  ASSERT_TRUE(folder.has_value()) << folder.error().to_string();
  EXPECT_EQ(*folder, rig.session_dir());
  EXPECT_FALSE(std::filesystem::exists(rig.session_dir() / "heartbeat"));
  // The rig's supervisor service sets this flag in its `stop()`, so it shows that the recorder
  // stopped the service and did not merely drop it.
  EXPECT_TRUE(rig.supervisor->stopped);
  const auto m = manifest_on_disk(rig.session_dir());
  EXPECT_EQ(m.aec_mode, AecMode::Always) << "the speaker latch was set at start";
  ASSERT_EQ(m.chunks.size(), 1u);
  EXPECT_TRUE(m.chunks[0].ended_at_unix_seconds.has_value());
  // The manifest's counts are compared with the samples really present in the closed files, for
  // both tracks, so a tail written after the count was taken would show up here.
  EXPECT_EQ(m.chunks[0].mic_samples, track_samples(rig.session_dir() / "chunks/0001/mic.wav").size());
  EXPECT_EQ(m.chunks[0].system_samples, track_samples(rig.session_dir() / "chunks/0001/system.wav").size());
  EXPECT_EQ(m.recording_segments[0].last_chunk_index, std::optional<std::uint32_t>(1));
  // All capture streams have ended by the time the stop returns.
  EXPECT_EQ(rig.fake.state->running.load(), 0);
}

// A trim of the heap locks the arenas the live captions allocate in: one a
// finished job asks for while the recording runs waits for its stop.
TEST(Recorder, AHeapTrimAskedForWhileItRecordsWaitsForItsStop) {
  RecorderRig rig;
  auto recorder = start(rig.config());
  ASSERT_TRUE(recorder);
  EXPECT_FALSE(platform::release_free_heap_when_idle());
  ASSERT_TRUE(stop_recorder(std::move(recorder), true));
  EXPECT_TRUE(platform::release_free_heap_when_idle());
}

// The telemetry "end" record is written first, then the segment's stop is
// taken: the segment never ends before the end record's time.
TEST(Recorder, TheSegmentEndsNoEarlierThanTheTelemetryEndRecord) {
  // Where in a wall-clock second the stop falls differs between runs, so several runs give a
  // rounding error more chances to show.
  for (int run = 0; run < 3; ++run) {
    RecorderRig rig;
    auto recorder = start(rig.config());
    ASSERT_TRUE(recorder);
    record_frames(*recorder, 3);
    ASSERT_TRUE(stop_recorder(std::move(recorder), true).has_value());
    rig.live->reset();
    const auto telemetry = file_lines(rig.session_dir() / "telemetry.jsonl");
    ASSERT_FALSE(telemetry.empty());
    const auto end = json::parse(telemetry.back());
    ASSERT_TRUE(end.has_value()) << telemetry.back();
    ASSERT_EQ(end->find("kind")->as_string(), "end");
    const std::uint64_t end_ms = end->find("wall_ms")->as_u64();
    const auto m = manifest_on_disk(rig.session_dir());
    ASSERT_TRUE(m.recording_segments.back().stopped_at_unix_seconds.has_value());
    // The segment's stop is in whole seconds and the end record in milliseconds. For an end record
    // at 12400 ms the stop must be 13 or later, since 12 would give 12000 and place the segment's
    // end before the record.
    EXPECT_GE(static_cast<std::uint64_t>(*m.recording_segments.back().stopped_at_unix_seconds) * 1000, end_ms);
  }
}

TEST(Recorder, WithoutHooksItsOwnServicesWriteProcessSamplesAndMetricsAndSuperviseTheDevices) {
  RecorderRig rig;
  auto config = rig.config();
  // Only the supervisor hook is removed, so the recorder has to build its own. The live pipeline
  // still goes to the rig's hook, which is why its hold is released before the telemetry is read.
  config.hooks.start_supervisor = nullptr;
  config.metrics_enabled = true;
  auto recorder = start(std::move(config));
  ASSERT_TRUE(recorder);
  record_frames(*recorder, 5);
  // The supervisor and the sampler are the services' own.
  auto& parts = recorder->parts();
  // Both pointers are checked before the stop, because the stop consumes the recorder and `parts`
  // refers into it.
  ASSERT_NE(parts.supervisor, nullptr);
  ASSERT_NE(parts.proc_sampler, nullptr);
  ASSERT_TRUE(stop_recorder(std::move(recorder), true).has_value());
  rig.live->reset();  // the live pipeline's hold on the telemetry file ends with it

  const auto telemetry = file_lines(rig.session_dir() / "telemetry.jsonl");
  // The header, at least one process sample and the end record. This also keeps `size() - 2` below
  // from reaching the header.
  ASSERT_GE(telemetry.size(), 3u);
  // The sampler's last record comes before the end record.
  EXPECT_NE(telemetry[telemetry.size() - 2].find("\"kind\":\"proc\""), std::string::npos) << telemetry.back();
  EXPECT_NE(telemetry.back().find("\"kind\":\"end\""), std::string::npos) << telemetry.back();
  const auto metrics = file_lines(rig.session_dir() / "metrics.jsonl");
  ASSERT_EQ(metrics.size(), 1u);
  // The line is compared as text, so the order of the keys, the spacing and the explicit null are
  // all part of what is expected.
  EXPECT_EQ(metrics[0], R"({"kind":"session","mic":"Fake count-mic","mic_source_id":11,"mic_voice_processed":false,)"
                        R"("sample_rate":16000,"speech_env_min_seed":null,"system":"Fake system","t_ms":0})");
}

TEST(Recorder, AStopThatDiscardsLeavesTheSegmentAndAecModeAsStartedButRemovesTheHeartbeat) {
  RecorderRig rig;
  auto config = rig.config();
  config.aec_override = AecOverride::Never;
  auto recorder = start(std::move(config));
  ASSERT_TRUE(recorder);
  // The latch is set after the start wrote Disabled. A discarding stop must leave that first value
  // in the manifest whatever the latch says.
  recorder->parts().speaker_latch->store(true);
  ASSERT_TRUE(stop_recorder(std::move(recorder), false));
  EXPECT_FALSE(std::filesystem::exists(rig.session_dir() / "heartbeat"));
  const auto m = manifest_on_disk(rig.session_dir());
  EXPECT_EQ(m.aec_mode, AecMode::Disabled);
  // A discarding stop closes the chunk but not the segment, so the missing segment end sets such a
  // folder apart from one that was kept.
  EXPECT_EQ(m.recording_segments[0].stopped_at_unix_seconds, std::nullopt);
  ASSERT_EQ(m.chunks.size(), 1u);
  EXPECT_TRUE(m.chunks[0].ended_at_unix_seconds.has_value()) << "the chunk itself is closed";
}

// One row of inputs and the two modes expected in the manifest: `at_start` is read while recording
// and `at_stop` after a kept stop. With `latch_later` the speaker latch is set between the two
// reads.
struct AecCase {
  const char* name;
  std::uint32_t mic_id;
  AecOverride override_;
  audio_engine::OutputClass output;
  bool latch_later;
  AecMode at_start;
  AecMode at_stop;
};

class RecorderAecMode : public ::testing::TestWithParam<AecCase> {};

TEST_P(RecorderAecMode, FollowsTheOutputTheLatchAndVoiceProcessing) {
  const AecCase& c = GetParam();
  RecorderRig rig;
  auto config = rig.config(c.mic_id);
  config.aec_override = c.override_;
  config.probe_output_class = [output = c.output] {
    return audio_engine::AudioResult<audio_engine::OutputClass>(output);
  };
  auto recorder = start(std::move(config));
  ASSERT_TRUE(recorder);
  EXPECT_EQ(manifest_on_disk(rig.session_dir()).aec_mode, c.at_start);
  // Stands in for an output that turns into speakers during the recording. The mode on disk may
  // change only at the stop, so the start value is read first.
  if (c.latch_later) recorder->parts().speaker_latch->store(true);
  ASSERT_TRUE(stop_recorder(std::move(recorder), true));
  EXPECT_EQ(manifest_on_disk(rig.session_dir()).aec_mode, c.at_stop);
}

// Under Auto with headphones, the latch decides the final mode: left alone it stays Disabled, set
// later it becomes Always. The microphone with id 77 starts as Always but ends as Capture even
// with the latch set, so voice processing outranks the latch at the stop. Never stays Disabled
// although the output is a speaker.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderAecMode,
    ::testing::Values(AecCase{"HeadphonesThroughout", 11, AecOverride::Auto, audio_engine::OutputClass::Headphone,
                              false, AecMode::Disabled, AecMode::Disabled},
                      AecCase{"HeadphonesThenSpeakers", 11, AecOverride::Auto, audio_engine::OutputClass::Headphone,
                              true, AecMode::Disabled, AecMode::Always},
                      AecCase{"Speakers", 11, AecOverride::Auto, audio_engine::OutputClass::Speaker, false,
                              AecMode::Always, AecMode::Always},
                      AecCase{"VoiceProcessedMicrophone", 77, AecOverride::Auto, audio_engine::OutputClass::Speaker,
                              true, AecMode::Always, AecMode::Capture},
                      AecCase{"Never", 11, AecOverride::Never, audio_engine::OutputClass::Speaker, false,
                              AecMode::Disabled, AecMode::Disabled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recorder, ChunksRotateAtTheirLengthWithoutLosingOrRepeatingASample) {
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  RecorderRig rig;
  auto config = rig.config();
  config.limits.chunk_length = 1s;
  // Started just after a second begins, so the first look comes in the
  // chunk's first second even on a slow machine.
  wait_for_a_new_second();
  const std::int64_t started_in = wall_second();
  auto recorder = start(std::move(config));
  ASSERT_TRUE(recorder);
  const auto first = rotate_chunk_if_due(*recorder);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  // A slow start may already have crossed into the next second, where a rotation is allowed. The
  // check therefore applies only if the clock still shows the starting second after the look.
  if (wall_second() == started_in) {
    EXPECT_FALSE(*first) << "not due in the chunk's first second";
  }
  // If that first look did rotate, it counts as one of the two, so the test still ends with
  // exactly three chunks.
  int rotations = *first ? 1 : 0;
  // The deadline uses the steady clock, so a change of the wall clock cannot shorten or stretch
  // it. Two rotations of one second each fit well within ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (rotations < 2 && std::chrono::steady_clock::now() < deadline) {
    auto rotated = rotate_chunk_if_due(*recorder);
    ASSERT_TRUE(rotated.has_value()) << rotated.error().to_string();
    rotations += *rotated ? 1 : 0;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(rotations, 2);
  record_frames(*recorder, 10);
  ASSERT_TRUE(stop_recorder(std::move(recorder), true));

  const auto m = manifest_on_disk(rig.session_dir());
  ASSERT_EQ(m.chunks.size(), 3u);
  for (const char* track : {"mic", "system"}) {
    std::vector<std::int16_t> all;
    for (std::uint32_t i = 1; i <= 3; ++i) {
      const auto& chunk = m.chunks[i - 1];
      EXPECT_EQ(chunk.index, i);
      const auto samples = track_samples(rig.session_dir() / fmt::format("chunks/{:04}/{}.wav", i, track));
      EXPECT_EQ(std::string(track) == "mic" ? chunk.mic_samples : chunk.system_samples, samples.size())
          << track << " chunk " << i;
      // The duration is the longer track rounded to the nearest second: 23999 samples give 31999 /
      // 16000 = 1, while 24000 give 32000 / 16000 = 2.
      EXPECT_EQ(chunk.duration_seconds, (std::max(*chunk.mic_samples, *chunk.system_samples) + 8000) / 16000);
      // The chunks are joined in index order, so the check below also runs across the seams, where
      // a rotation could drop or repeat samples.
      all.insert(all.end(), samples.begin(), samples.end());
    }
    // Zeros before the first real sample are skipped, since the counting pattern begins only after
    // them. A track with no sound at all fails the next assertion.
    const auto heard = std::find_if(all.begin(), all.end(), [](std::int16_t s) { return s != 0; });
    ASSERT_NE(heard, all.end());
    for (auto it = heard + 1; it != all.end(); ++it) {
      // The fake sources count 1, 2, up to 30000 and then start again at 1: 29999 is followed by
      // 30000, and 30000 % 30000 + 1 is 1. A lost sample would show as 500 followed by 502, a
      // repeated one as 500 twice, and a zero anywhere after the start fails too.
      ASSERT_EQ(*it, *(it - 1) % 30000 + 1) << track << " sample " << (it - all.begin());
    }
  }
  int logged = 0;
  for (const auto& r : log.records()) logged += r.message == "chunk rotated after 1s (interval 1s)" ? 1 : 0;
  EXPECT_EQ(logged, 2);
}

// The mend of a rotation whose new chunk opened while manifest.json could
// not be written: the chunk is recorded, its entry is written as soon as
// the file can be, and its index is never handed out again.
TEST(Recorder, ARotationWhoseManifestWriteFailsKeepsRecordingAndWritesTheEntryLater) {
  RecorderRig rig;
  auto config = rig.config();
  config.limits.chunk_length = 1s;
  // Without a delay between tries, the next tick after the fault clears can write the pending
  // entries at once.
  config.limits.manifest_retry = 0s;
  auto recorder = start(std::move(config));
  ASSERT_TRUE(recorder);
  std::atomic<bool> failing{true};
  // Installed after the start, so the first manifest with chunk one is already on disk. Only a
  // rename involving manifest.json fails, with EIO; the tracks and other files are written as
  // usual.
  syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp op, const std::filesystem::path& path) {
        return failing.load() && op == syncsafe::FileOp::Rename && path.filename() == "manifest.json" ? EIO : 0;
      },
      [](std::uint64_t) {});

  // Two rotations while the manifest cannot be written.
  int rotations = 0;
  for (int i = 0; i < 500 && rotations < 2; ++i) {
    auto rotated = rotate_chunk_if_due(*recorder);
    // The failing calls return an error even though the new chunk opened, so a rotation is
    // recognised by the last index. With `rotations` at 0 an index of 2 counts the first, and with
    // it at 1 an index of 3 counts the second.
    if (recorder->parts().last_index > std::uint32_t(rotations + 1)) ++rotations;
    if (rotated) {
      EXPECT_FALSE(*rotated) << "a rotation whose write failed reports the failure";
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(rotations, 2);
  EXPECT_EQ(manifest_on_disk(rig.session_dir()).chunks.size(), 1u) << "nothing could be written";
  // The recorder's own manifest runs ahead of the file. It is the source for the later write, so
  // neither of the two missing entries is lost.
  EXPECT_EQ(recorder->manifest().chunks.size(), 3u) << "the recorder knows all three";
  record_frames(*recorder, 10);

  failing = false;
  ASSERT_TRUE(rotate_chunk_if_due(*recorder).has_value()) << "the next tick writes what is pending";
  auto m = manifest_on_disk(rig.session_dir());
  ASSERT_EQ(m.chunks.size(), 3u);
  EXPECT_EQ(m.chunks[1].index, 2u);
  EXPECT_EQ(m.chunks[2].index, 3u);
  EXPECT_TRUE(m.chunks[0].ended_at_unix_seconds.has_value());
  EXPECT_TRUE(m.chunks[1].ended_at_unix_seconds.has_value());
  EXPECT_EQ(m.chunks[2].ended_at_unix_seconds, std::nullopt);
  ASSERT_TRUE(stop_recorder(std::move(recorder), true));
  m = manifest_on_disk(rig.session_dir());
  // Each track must hold audio and match its count in the manifest, including chunk two, which was
  // opened and closed entirely while the manifest could not be written.
  for (std::uint32_t i = 1; i <= 3; ++i) {
    const auto samples = track_samples(rig.session_dir() / fmt::format("chunks/{:04}/mic.wav", i));
    EXPECT_GT(samples.size(), 0u) << "chunk " << i << " kept its audio";
    EXPECT_EQ(m.chunks[i - 1].mic_samples, samples.size());
  }
}

TEST(Recorder, ARotationWhoseChunkCannotOpenKeepsTheOldChunkOpenAndTriesAgainAfterTheDelay) {
  RecorderRig rig;
  auto config = rig.config();
  config.limits.chunk_length = 1s;
  config.limits.rotation_retry = 1s;
  std::atomic<bool> refuse{true};
  config.capture.track_sink = [&refuse](const std::filesystem::path& path) {
    // Only files in the folder of chunk two are refused, so the start can open chunk one. The flag
    // is captured by reference and is therefore declared before the recorder that uses the sink.
    if (refuse.load() && path.parent_path().filename() == "0002") {
      return base::IoResult<std::unique_ptr<audio_engine::TrackSink>>(std::unexpected(base::IoError::from_os(ENOSPC)));
    }
    return audio_engine::open_plain_wav_sink(path);
  };
  auto recorder = start(std::move(config));
  ASSERT_TRUE(recorder);
  std::optional<RecordingError> failure;
  std::int64_t failed_in = 0;
  for (int i = 0; i < 300 && !failure; ++i) {
    // Taken before the try, so it can never be later than the second in which the try failed. That
    // keeps the check of the delay below on the cautious side.
    failed_in = wall_second();
    auto rotated = rotate_chunk_if_due(*recorder);
    if (!rotated) failure = rotated.error();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->to_string().starts_with("audio-engine error: cannot open the mic track file"))
      << failure->to_string();
  EXPECT_TRUE(recorder->chunk_open());
  const auto retried = rotate_chunk_if_due(*recorder);
  // The delay is a second from the failed try's own second.
  if (wall_second() == failed_in) {
    // An error is turned into true and so fails the comparison. Only a call that succeeded without
    // rotating passes, which shows that the sink was not tried again.
    EXPECT_EQ(retried.value_or(true), false) << "the retry waits for its delay";
  }
  auto m = manifest_on_disk(rig.session_dir());
  ASSERT_EQ(m.chunks.size(), 1u);
  // The failed try must leave no trace in the manifest: no second entry and no end time on the
  // chunk that is still recording.
  EXPECT_EQ(m.chunks[0].ended_at_unix_seconds, std::nullopt) << "the open chunk never shows an end";

  refuse = false;
  bool rotated = false;
  for (int i = 0; i < 300 && !rotated; ++i) {
    // An error counts as not yet rotated here, so the loop simply tries again until the delay has
    // passed.
    rotated = rotate_chunk_if_due(*recorder).value_or(false);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(rotated);
  ASSERT_TRUE(stop_recorder(std::move(recorder), true));
  m = manifest_on_disk(rig.session_dir());
  ASSERT_EQ(m.chunks.size(), 2u);
  // The failed try did not use up an index: the chunk that finally opens is number 2, with no gap
  // after the first.
  EXPECT_EQ(m.chunks[1].index, 2u);
}

TEST(Recorder, AnEngineThatIsNotReadyInTimeFailsTheStartAndReleasesWhatRan) {
  RecorderRig rig;
  // Holds the capture set-up so that the engine cannot report ready within the 100 ms limit set
  // below.
  rig.fake.state->hold_spawns = true;
  auto config = rig.config();
  config.limits.engine_ready = 100ms;
  auto recorder = start_recorder(std::move(config));
  // Read before the hold is lifted. A count of zero shows that the start returned at its limit
  // while the set-up was still stuck.
  EXPECT_EQ(rig.fake.state->spawned.load(), 0) << "the start did not wait for the stuck set-up";
  rig.fake.state->hold_spawns = false;
  ASSERT_FALSE(recorder.has_value());
  // The limit is printed in whole seconds, so 100 ms appears as 0s.
  EXPECT_EQ(recorder.error().to_string(), "audio-engine error: audio I/O: capture engine did not get ready within 0s");
  EXPECT_TRUE(std::filesystem::exists(rig.session_dir() / "heartbeat")) << "the folder, manifest and heartbeat stay";
  // Waits for both streams to have been spawned as well as for none to be running. Looking at
  // `running` alone would end the loop at once, before the late streams had even begun.
  for (int i = 0; i < 3000 && (rig.fake.state->spawned.load() < 2 || rig.fake.state->running.load() > 0); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(rig.fake.state->running.load(), 0) << "the late engine gave up on its own";
}

TEST(Recorder, AStreamStuckInTheAudioServerDoesNotHoldUpTheStop) {
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  RecorderRig rig;
  auto config = rig.config(55);  // hang-mic
  // Short, so the test does not wait long for a stream that will not end. The warning prints it in
  // whole seconds, which turns 200 ms into 0s.
  config.limits.engine_join = 200ms;
  auto recorder = start(std::move(config));
  ASSERT_TRUE(recorder);
  record_frames(*recorder, 5);
  ASSERT_TRUE(stop_recorder(std::move(recorder), true));
  EXPECT_GT(rig.fake.state->running.load(), 0) << "the stop returned while the stream still hangs";
  bool warned = false;
  for (const auto& r : log.records()) {
    warned |= r.message == "the capture engine did not end within 0s; it is left to end on its own";
  }
  EXPECT_TRUE(warned);
  // The chunk is closed in the manifest even though a capture stream is still hanging, so the
  // recording stays complete.
  EXPECT_TRUE(manifest_on_disk(rig.session_dir()).chunks[0].ended_at_unix_seconds.has_value());
  // Lets the hanging stream go and gives it about three seconds to end before the rig and its fake
  // back end are destroyed.
  rig.fake.state->released = true;
  for (int i = 0; i < 3000 && rig.fake.state->running.load() > 0; ++i) std::this_thread::sleep_for(1ms);
}

TEST(Recorder, MutingRecordsZerosOnTheMicTrackOnlyAndTellsTheOtherThreads) {
  RecorderRig rig;
  auto recorder = start(rig.config(22));
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(rig.supervisor->context.has_value());
  ASSERT_TRUE(rig.live->has_value());
  record_frames(*recorder, 10);
  EXPECT_TRUE(set_recorder_mic_muted(*recorder, true));
  // The supervisor and the live pipeline each read the flag through their own context, so both are
  // checked.
  EXPECT_TRUE(rig.supervisor->context->mic_muted->load());
  EXPECT_TRUE((*rig.live)->mic_muted->load());
  record_frames(*recorder, 20);
  EXPECT_TRUE(set_recorder_mic_muted(*recorder, false));
  EXPECT_FALSE(rig.supervisor->context->mic_muted->load());
  record_frames(*recorder, 10);
  ASSERT_TRUE(stop_recorder(std::move(recorder), true));
  auto mic = track_samples(rig.session_dir() / "chunks/0001/mic.wav");
  // Drops everything before the first sample of 22, the value this microphone's audio is
  // recognised by. Zeros from before the stream delivered sound would otherwise be taken for the
  // muted part.
  mic.erase(mic.begin(), std::find(mic.begin(), mic.end(), 22));
  const auto zeros = std::find(mic.begin(), mic.end(), 0);
  ASSERT_NE(zeros, mic.end());
  const auto back = std::find(zeros, mic.end(), 22);
  ASSERT_NE(back, mic.end());
  // The frame the writer holds when a flag changes is written as it was
  // read, so each edge of the 20 muted frames may move by one frame.
  EXPECT_GE(back - zeros, 18 * 320);
  // After the unmute no zero may appear again up to the end of the file, so the mute ends once and
  // for good.
  EXPECT_EQ(std::count(back, mic.end(), 0), 0);
}

TEST(Recorder, TheUsersMicSwitchUpdatesTheActiveMicAndResetsTheLevelsWithoutHints) {
  RecorderRig rig;
  auto recorder = start(rig.config());
  ASSERT_TRUE(recorder);
  auto& live = **rig.live;
  // A marker value that differs from the default, so a reset can be told from no change. 0.5 has
  // an exact float form, so comparing for equality is sound.
  recorder->parts().env_min->store(0.5F);
  // The hints passed here must be ignored as well, because the request names the microphone
  // already in use: no level changes and no message reaches the live pipeline.
  ASSERT_TRUE(switch_recorder_mic(*recorder, rig.fake.sources[0], 0.1F, 100));  // already active
  EXPECT_EQ(recorder->parts().env_min->load(), 0.5F) << "switching to the active microphone does nothing";
  EXPECT_FALSE(live.mic_change.try_recv().has_value());

  ASSERT_TRUE(switch_recorder_mic(*recorder, rig.fake.sources[1], std::nullopt, std::nullopt));  // mic-b
  const ActiveMic mic = recorder->parts().active_mic->get();
  EXPECT_EQ(mic.id, 22u);
  EXPECT_EQ(mic.node_name, "mic-b");
  EXPECT_EQ(mic.previous, std::optional<std::string>("count-mic"));
  // Without a hint the level falls back to its default, so nothing learned from the old microphone
  // carries over to the new one.
  EXPECT_EQ(recorder->parts().env_min->load(), DEFAULT_ENV_MIN);
  EXPECT_EQ(recorder->parts().mic_activity->dead_air_floor.load(), 0) << "the dead-air watchdog is off";
  EXPECT_GE(recorder->parts().mic_activity->last_above_floor_ms.load(), 1u);
  // Does not wait, so the message must already be in the channel when the switch returns.
  auto change = live.mic_change.try_recv();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->id, 22u);
  EXPECT_EQ(change->node_name, "mic-b");

  // The file continues on the new microphone.
  auto& stats = *recorder->parts().mic_stats;
  // Twenty more frames after the switch give the new microphone time to reach the track. The
  // recording is stopped within the same chunk, so both microphones' audio is in one file.
  ASSERT_TRUE(wait_for_frames([&] { return stats.samples.load(); }, 20));
  ASSERT_TRUE(stop_recorder(std::move(recorder), true));
  const auto samples = track_samples(rig.session_dir() / "chunks/0001/mic.wav");
  EXPECT_NE(std::find(samples.begin(), samples.end(), 22), samples.end());
}

TEST(Recorder, TheSupervisorsOperationsReachTheEngineAndItsNoticesAreDrainedOnce) {
  RecorderRig rig;
  auto recorder = start(rig.config());
  ASSERT_TRUE(recorder);
  // The context belongs to the rig, not to the recorder, so it can still be used after the stop at
  // the end of the test.
  SupervisorContext& context = *rig.supervisor->context;
  EXPECT_EQ(context.list_sources().size(), rig.fake.sources.size());
  EXPECT_EQ(context.default_input(), std::optional<std::string>("count-mic"));
  EXPECT_TRUE(context.routing_pinned) << "Always is the user's fixed choice";
  EXPECT_TRUE(context.switch_mic(rig.fake.sources[1]));
  // Unlike the user's switch, this operation changes only the stream. A supervisor that forgot to
  // update the active mic would leave the old id in place.
  EXPECT_EQ(recorder->parts().active_mic->get().id, 11u) << "the supervisor updates the active mic itself";
  EXPECT_TRUE(context.reopen_system());
  context.notices.send(audio_notices::MicDeadAir{});
  context.notices.send(audio_notices::ReconnectFailed{audio_engine::Track::System});
  // Draining takes everything queued so far, in the order it was sent, and leaves the queue empty
  // for the next call.
  const auto notices = drain_audio_notices(*recorder);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], AudioNotice(audio_notices::ReconnectFailed{audio_engine::Track::System}));
  EXPECT_TRUE(drain_audio_notices(*recorder).empty());
  auto& stats = *recorder->parts().mic_stats;
  ASSERT_TRUE(wait_for_frames([&] { return stats.samples.load(); }, 20));
  ASSERT_TRUE(stop_recorder(std::move(recorder), true));
  const auto samples = track_samples(rig.session_dir() / "chunks/0001/mic.wav");
  EXPECT_NE(std::find(samples.begin(), samples.end(), 22), samples.end());
  // A late call from a supervisor gets false as its answer, so an operation that outlives the
  // recorder is refused instead of reaching an engine that has ended.
  EXPECT_FALSE(context.switch_mic(rig.fake.sources[1])) << "after stop the engine is gone";
}

TEST(Recorder, RecordedTimeCountsEachChunkFromWhatItRecords) {
  RecorderRig rig;
  auto recorder = start(rig.config());
  ASSERT_TRUE(recorder);
  // Paused so that no chunk is open and only the entries set below can add to the sum.
  ASSERT_TRUE(pause_recorder(*recorder));
  auto& chunks = recorder->parts().session.manifest.chunks;
  chunks.clear();
  recording::ChunkManifest by_duration;
  by_duration.duration_seconds = 300;
  recording::ChunkManifest by_tracks;
  by_tracks.mic_samples = 16000;
  by_tracks.system_samples = 32000;
  // Keeps the track counts of `by_tracks`, so the result shows which of the two sources is
  // preferred when both are present.
  recording::ChunkManifest by_audio = by_tracks;
  by_audio.audio_samples = 8000;
  chunks = {by_duration, by_tracks, by_audio, recording::ChunkManifest{}};
  // The first entry has only a duration: 300 s is 300000 ms. The second takes its longer track,
  // 32000 samples or 2000 ms. The third uses its audio count of 8000 samples, 500 ms, over the
  // same tracks. The empty entry adds nothing.
  EXPECT_EQ(compute_recorded_ms(*recorder), 300000u + 2000u + 500u);
  ASSERT_TRUE(stop_recorder(std::move(recorder), false));
}

}  // namespace
}  // namespace tavik::recorder
