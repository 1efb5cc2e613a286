// The recorder on the private PulseAudio daemon, fed with speech on the
// microphone and a tone on the system output.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <fstream>
#include <map>
#include <thread>

#include "recorder_parts.h"
#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/mic_volume.h"
#include "tavik/audio_engine/pulse_topology.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/audio_engine/testing/signal_check.h"
#include "tavik/crypto/x25519.h"
#include "tavik/recorder/recorder.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/stream_format.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/captured_log.h"
#include "track_files.h"

namespace tavik::recorder {
namespace {

using namespace std::chrono_literals;
using namespace audio_engine;
using namespace audio_engine::testing;
using recorder::testing::read_track;
using recorder::testing::TrackFile;

constexpr const char* SESSION = "3d6f2a10-8c4b-4e2f-9a11-7b5c0d9e4f21";

std::string read_prefix(const std::filesystem::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// A recording of the daemon's virtual microphone and default output into
// a session folder below `sessions`.
RecorderConfig pulse_config(const std::filesystem::path& sessions, const CaptureSource& mic) {
  RecorderConfig c;
  c.host = recorder_services::collect_host_info("1.3.7", "abc1234");
  c.session_dir = sessions / SESSION;
  c.mic_node_name = mic.node_name;
  c.mic_key = mic.node_name;
  c.mic_description = mic.description;
  c.system_node_name = std::string(DEFAULT_LOOPBACK_NODE);
  c.system_description = std::string(DEFAULT_LOOPBACK_DESCRIPTION);
  c.session_id = SESSION;
  c.mic_source_id = mic.id;
  c.system_source_id = default_loopback_source().id;
  c.inhibit_sleep = [](std::string_view reason) { return system_sleep::SleepInhibitGuard(std::string(reason)); };
  return c;
}

// A stream's first frames can take up to two seconds: an idle output of the
// test daemon plays out what it rendered ahead before it renders at the
// stream's latency, and what is played meanwhile is heard only after that.
// The tests time their steps from the moment both tracks deliver.
void wait_until_both_tracks_deliver(Recorder& recorder) {
  const auto& parts = recorder.parts();
  for (int i = 0; i < 1000 && (parts.mic_stats->samples.load() == 0 || parts.system_stats->samples.load() == 0); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(parts.mic_stats->samples.load(), 0u) << "the microphone delivers";
  ASSERT_GT(parts.system_stats->samples.load(), 0u) << "the system output delivers";
}

// The tone sounds in every quarter second of the track from `from` on.
void expect_tone_from(const std::vector<std::int16_t>& samples, std::size_t from, double hz) {
  for (std::size_t at = from + 320; at + 3200 < samples.size(); at += 4000) {
    EXPECT_GT(tone_share(samples, at, 3200, hz), 0.4) << "at sample " << at;
  }
}

std::size_t leading_zeros(const std::vector<std::int16_t>& samples) {
  return static_cast<std::size_t>(std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }) -
                                  samples.begin());
}

std::filesystem::path chunk_file(const std::filesystem::path& session, std::uint32_t index, const char* track) {
  return session / fmt::format("chunks/{:04}/{}.wav", index, track);
}

TEST(RecorderPulse, ARecordingOfThreeSecondsHoldsBothTracksSealedWithTheFedAudioAndTheManifestsCounts) {
  REQUIRE_PULSE_DAEMON();
  sealfile::testing::SealedProfile profile;
  auto speech = feed_microphone(make_speech("Tavik keeps the meeting on this computer, sealed."));
  auto tone = feed_system(make_tone(440, 6));
  auto mic = source_named(VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  auto recorder = start_recorder(pulse_config(profile.sessions(), *mic));
  ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
  const auto session = (*recorder)->session_dir();
  wait_until_both_tracks_deliver(**recorder);
  std::this_thread::sleep_for(3s);
  const std::uint64_t recorded_ms = compute_recorded_ms(**recorder);
  auto stopped = stop_recorder(std::move(*recorder), true);
  ASSERT_TRUE(stopped.has_value()) << stopped.error().to_string();

  auto loaded = session_store::read_manifest(session);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  const auto& m = loaded->manifest;
  EXPECT_EQ(m.aec_mode, recording::AecMode::Always) << "the default output is a speaker";
  ASSERT_EQ(m.chunks.size(), 1u);
  const auto& chunk = m.chunks[0];
  const TrackFile mic_track = read_track(chunk_file(session, 1, "mic"));
  const TrackFile system_track = read_track(chunk_file(session, 1, "system"));
  ASSERT_TRUE(mic_track.opened && system_track.opened);
  EXPECT_FALSE(mic_track.unfinished || system_track.unfinished);
  for (const char* track : {"mic", "system"}) {
    EXPECT_EQ(read_prefix(chunk_file(session, 1, track), 4), "TSS1") << track << " is sealed";
  }
  EXPECT_EQ(read_prefix(session / "telemetry.jsonl", 6), "TSR1 1");
  EXPECT_FALSE(std::filesystem::exists(session / "heartbeat"));

  // The manifest's counts are the files'.
  EXPECT_EQ(chunk.mic_samples, mic_track.samples.size());
  EXPECT_EQ(chunk.system_samples, system_track.samples.size());
  EXPECT_EQ(chunk.audio_samples, std::max(mic_track.samples.size(), system_track.samples.size()));
  // Three seconds from the first frames, after the silence that aligns the
  // chunk with its opening.
  EXPECT_NEAR(double(*chunk.audio_samples - leading_zeros(system_track.samples)), 3.0 * 16000, 0.6 * 16000);
  EXPECT_NEAR(double(recorded_ms), 3000, 600);
  EXPECT_TRUE(chunk.mic_host_ns.has_value() && chunk.system_host_ns.has_value());
  // Both tracks cover the same stretch of time.
  EXPECT_NEAR(double(mic_track.samples.size()), double(system_track.samples.size()), 0.25 * 16000);

  // The tone is on the system track, from its first second to its end,
  // and nowhere on the microphone track; the speech is on the microphone.
  const auto& sys = system_track.samples;
  const auto tone_at = first_loud_window(sys);
  ASSERT_TRUE(tone_at.has_value());
  EXPECT_LT(*tone_at, leading_zeros(sys) + 8000) << "the tone plays from the first frames on";
  expect_tone_from(sys, *tone_at, 440);
  EXPECT_GT(loud_windows(mic_track.samples, 500), 20u);
  EXPECT_LT(tone_share(mic_track.samples, 16000, 3200, 440), 0.1);
}

// A microphone behind the sound server's echo canceller is recorded as
// voice-processed: every chunk says so, and the session's echo
// cancellation is the capture path's, so no software pass runs on it.
TEST(RecorderPulse, AMicrophoneBehindTheServersEchoCancellerIsRecordedVoiceProcessed) {
  REQUIRE_PULSE_DAEMON();
  const auto canceller = load_echo_canceller("ec_rec_mic", "ec_rec_out");
  ASSERT_TRUE(canceller) << "module-echo-cancel did not load into the test daemon";
  sealfile::testing::SealedProfile profile;
  auto speech = feed_microphone(make_speech("The canceller runs in the sound server."));
  auto tone = feed_system(make_tone(440, 6));
  auto mic = source_named("ec_rec_mic");
  ASSERT_TRUE(mic);
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  auto recorder = start_recorder(pulse_config(profile.sessions(), *mic));
  ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
  const auto session = (*recorder)->session_dir();
  wait_until_both_tracks_deliver(**recorder);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(stop_recorder(std::move(*recorder), true));

  auto loaded = session_store::read_manifest(session);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  const auto& m = loaded->manifest;
  ASSERT_FALSE(m.chunks.empty());
  for (const auto& chunk : m.chunks) EXPECT_TRUE(chunk.mic_voice_processed) << "chunk " << chunk.index;
  EXPECT_EQ(m.aec_mode, recording::AecMode::Capture) << "though the default output is a speaker";
  bool noted = false;
  for (const auto& record : log.records()) noted |= record.message.starts_with("mic capture is OS voice-processed");
  EXPECT_TRUE(noted);
}

// The sound server's canceller hears only what plays on "speakers"; the
// recording takes its system track from "headset", whose echo that
// canceller never removes. The microphone is recorded raw, so the
// session's own echo cancellation runs on it.
TEST(RecorderPulse, AMicrophoneBehindACancellerOfAnotherOutputIsLeftToTheSoftwareCanceller) {
  REQUIRE_PULSE_DAEMON();
  const auto canceller = load_echo_canceller("ec_other_mic", "ec_other_out");
  ASSERT_TRUE(canceller) << "module-echo-cancel did not load into the test daemon";
  sealfile::testing::SealedProfile profile;
  auto tone = feed_system(make_tone(440, 6));
  auto mic = source_named("ec_other_mic");
  auto headset = source_named("headset.monitor");
  ASSERT_TRUE(mic && headset);
  RecorderConfig config = pulse_config(profile.sessions(), *mic);
  config.system_node_name = headset->node_name;
  config.system_description = headset->description;
  config.system_source_id = headset->id;
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  auto recorder = start_recorder(std::move(config));
  ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
  const auto session = (*recorder)->session_dir();
  EXPECT_FALSE(recorder_voice_processed(**recorder));
  wait_until_both_tracks_deliver(**recorder);
  ASSERT_TRUE(stop_recorder(std::move(*recorder), true));

  auto loaded = session_store::read_manifest(session);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  ASSERT_FALSE(loaded->manifest.chunks.empty());
  for (const auto& chunk : loaded->manifest.chunks) EXPECT_FALSE(chunk.mic_voice_processed) << "chunk " << chunk.index;
  EXPECT_NE(loaded->manifest.aec_mode, recording::AecMode::Capture);
  bool declined = false;
  for (const auto& record : log.records()) {
    EXPECT_FALSE(record.message.starts_with("mic capture is OS voice-processed"));
    declined |= record.message.find("takes its reference from ec_other_out on speakers, not from headset") !=
                std::string::npos;
  }
  EXPECT_TRUE(declined) << "the log says why the sound server's canceller stood aside";
}

TEST(RecorderPulse, MutingGivesZerosOnTheMicTrackOnlyAndLeavesTheDeviceAsItWas) {
  REQUIRE_PULSE_DAEMON();
  sealfile::testing::SealedProfile profile;
  auto speech = feed_microphone(make_tone(1000, 6));
  auto tone = feed_system(make_tone(440, 6));
  auto mic = source_named(VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  ASSERT_TRUE(set_mic_endpoint_volume(mic->id, 0.8F));
  const auto volume_before = get_mic_endpoint_volume(mic->id);
  const auto muted_before = get_mic_muted(mic->id);
  ASSERT_TRUE(volume_before && muted_before);

  auto recorder = start_recorder(pulse_config(profile.sessions(), *mic));
  ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
  const auto session = (*recorder)->session_dir();
  wait_until_both_tracks_deliver(**recorder);
  std::this_thread::sleep_for(1000ms);
  // How long the microphone was muted at least and at most, as the calls took on this machine.
  const auto mute_asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(set_recorder_mic_muted(**recorder, true));
  const auto muted_at = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(get_mic_endpoint_volume(mic->id), volume_before) << "muting never touches the device's level";
  EXPECT_EQ(get_mic_muted(mic->id), muted_before) << "nor its mute flag";
  std::this_thread::sleep_for(1000ms);
  const auto unmute_asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(set_recorder_mic_muted(**recorder, false));
  const auto unmuted_at = std::chrono::steady_clock::now();
  const double muted_at_least = std::chrono::duration<double>(unmute_asked - muted_at).count();
  const double muted_at_most = std::chrono::duration<double>(unmuted_at - mute_asked).count();
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(stop_recorder(std::move(*recorder), true));
  EXPECT_EQ(get_mic_endpoint_volume(mic->id), volume_before) << "unmuting restores exactly what was there";
  EXPECT_EQ(get_mic_muted(mic->id), muted_before);

  const auto mic_samples = read_track(chunk_file(session, 1, "mic")).samples;
  const auto sys_samples = read_track(chunk_file(session, 1, "system")).samples;
  // Loud, then a stretch of exact zeros of about the muted second, then loud.
  const auto loud = first_loud_window(mic_samples);
  ASSERT_TRUE(loud.has_value());
  std::size_t longest = 0;
  std::size_t run = 0;
  std::size_t run_end = 0;
  for (std::size_t i = *loud; i < mic_samples.size(); ++i) {
    run = mic_samples[i] == 0 ? run + 1 : 0;
    if (run > longest) {
      longest = run;
      run_end = i;
    }
  }
  // The zeros span the muted time, give or take the capture's own latency.
  EXPECT_GT(double(longest) / 16000, muted_at_least - 0.3);
  EXPECT_LT(double(longest) / 16000, muted_at_most + 0.4);
  EXPECT_GT(loud_windows(std::vector<std::int16_t>(mic_samples.begin() + long(run_end), mic_samples.end())), 20u)
      << "the microphone is heard again after unmuting";
  // The system track kept its tone through the mute.
  const auto sys_loud = first_loud_window(sys_samples);
  ASSERT_TRUE(sys_loud.has_value());
  expect_tone_from(sys_samples, *sys_loud, 440);
}

// A supervisor that fails the microphone over to the system's default
// input when its stream dies: the recorder's switch operation at work.
struct FailoverSupervisor final : RecordingService {
  explicit FailoverSupervisor(SupervisorContext context)
      : thread("tavik-test-supervisor", [context = std::move(context)](std::stop_token stop) mutable {
          while (!stop.stop_requested()) {
            std::optional<DeviceEvent> event;
            if (context.events.recv_until(std::chrono::steady_clock::now() + 50ms, event) == RecvStatus::Closed) return;
            if (!event) continue;
            const auto* died = std::get_if<device_events::StreamDied>(&*event);
            if (died == nullptr || died->track != Track::Mic) continue;
            const auto fallback = context.default_input();
            for (const CaptureSource& source : context.list_sources()) {
              if (fallback && source.node_name == *fallback && context.switch_mic(source)) {
                std::lock_guard lock(context.active_mic->mutex);
                context.active_mic->mic.previous = context.active_mic->mic.node_name;
                context.active_mic->mic.node_name = source.node_name;
                context.active_mic->mic.id = source.id;
              }
            }
          }
        }) {}
  void stop() override {
    thread.request_stop();
    (void)thread.join_for(5s);
  }
  base::BoundedThread thread;
};

// Records from a microphone whose module is then unloaded, with the given
// supervisor (none: the recorder's own, fed by the topology hub like the
// application's); the recording moves to the virtual microphone and its
// chunk keeps growing across the switch.
void record_through_an_unloaded_microphone(
    const std::function<std::unique_ptr<RecordingService>(SupervisorContext)>& supervisor) {
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  sealfile::testing::SealedProfile profile;
  auto module = run_program({"pactl", "load-module", "module-remap-source", "source_name=doomed_mic",
                             "master=headset.monitor", "source_properties=device.description=DoomedMic"});
  ASSERT_TRUE(module);
  const std::string module_index = module->substr(0, module->find('\n'));
  auto doomed = source_named("doomed_mic");
  ASSERT_TRUE(doomed);
  auto feed = feed_microphone(make_tone(1000, 8));

  auto config = pulse_config(profile.sessions(), *doomed);
  const std::unique_ptr<TopologyHub> hub = supervisor ? nullptr : start_topology_hub();
  config.topology_hub = hub.get();
  if (supervisor) config.hooks.start_supervisor = supervisor;
  auto recorder = start_recorder(std::move(config));
  ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
  const auto session = (*recorder)->session_dir();
  wait_until_both_tracks_deliver(**recorder);
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(run_program({"pactl", "unload-module", module_index}));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((*recorder)->parts().active_mic->get().node_name != VIRTUAL_MIC &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ((*recorder)->parts().active_mic->get().node_name, VIRTUAL_MIC);
  // A second of the fallback microphone's frames (a new stream can take a
  // while to deliver its first).
  const auto& mic_stats = *(*recorder)->parts().mic_stats;
  const std::uint64_t at_switch = mic_stats.samples.load();
  for (int i = 0; i < 1000 && mic_stats.samples.load() < at_switch + 16000; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(stop_recorder(std::move(*recorder), true));

  bool switched = false;
  for (const auto& r : log.records()) switched |= r.message == "SwitchMic(win): mic now virtual_mic";
  EXPECT_TRUE(switched);
  const auto mic_samples = read_track(chunk_file(session, 1, "mic")).samples;
  // About a second before the switch and one after it: more than one and a
  // half seconds can only come from both sides in the same chunk file (the
  // first stream's start and a loaded machine shave the second before).
  ASSERT_GT(mic_samples.size() - leading_zeros(mic_samples), std::size_t(1.5 * 16000))
      << "one chunk file across the switch";
  // The tone is heard in the last second, on the fallback microphone.
  const std::size_t last_second = mic_samples.size() - 16000;
  EXPECT_GT(tone_share(mic_samples, last_second, 3200, 1000), 0.4);
}

TEST(RecorderPulse, AMicrophoneThatDisappearsIsReplacedAndTheChunkKeepsGrowing) {
  REQUIRE_PULSE_DAEMON();
  record_through_an_unloaded_microphone([](SupervisorContext context) -> std::unique_ptr<RecordingService> {
    return std::make_unique<FailoverSupervisor>(std::move(context));
  });
}

// The recorder's own supervisor, as the application runs it, fails over a
// microphone whose module goes away.
TEST(RecorderPulse, TheRecordersSupervisorFailsOverAMicrophoneWhoseModuleIsUnloaded) {
  REQUIRE_PULSE_DAEMON();
  record_through_an_unloaded_microphone({});
}

// Rotation on the real streams, with a pause and a resume: every frame the
// taps delivered is in exactly one chunk file at the place it was told,
// and after the first chunk's alignment the files hold nothing else.
TEST(RecorderPulse, ShortChunksAndAPauseKeepEveryFrameOnceInItsPlace) {
  REQUIRE_PULSE_DAEMON();
  sealfile::testing::SealedProfile profile;
  auto speech = feed_microphone(make_speech("One two three four five six seven eight nine ten."));
  auto tone = feed_system(make_tone(440, 8));
  auto mic = source_named(VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  auto config = pulse_config(profile.sessions(), *mic);
  config.limits.chunk_length = 1s;
  std::vector<CaptureFrame> frames[2];
  std::atomic<bool> draining{true};
  std::vector<std::jthread> drains;
  config.hooks.start_live_pipeline = [&](LivePipelineStart start) -> base::IoResult<std::unique_ptr<LivePipelineRun>> {
    FrameTapReceiver* taps[2] = {&start.mic_tap, &start.system_tap};
    for (int track = 0; track < 2; ++track) {
      drains.emplace_back([&, track, rx = std::move(*taps[track])]() mutable {
        CaptureFrame frame;
        while (draining.load()) {
          if (rx.recv_for(frame, 20ms)) frames[track].push_back(frame);
        }
      });
    }
    struct Run : LivePipelineRun {
      void finish(bool) override {}
    };
    return std::make_unique<Run>();
  };
  auto recorder = start_recorder(std::move(config));
  ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
  const auto session = (*recorder)->session_dir();
  int rotations = 0;
  const auto tick = [&](std::chrono::milliseconds for_ms) {
    const auto until = std::chrono::steady_clock::now() + for_ms;
    while (std::chrono::steady_clock::now() < until) {
      auto rotated = rotate_chunk_if_due(**recorder);
      ASSERT_TRUE(rotated.has_value()) << rotated.error().to_string();
      rotations += *rotated ? 1 : 0;
      std::this_thread::sleep_for(50ms);
    }
  };
  tick(2600ms);
  ASSERT_TRUE(pause_recorder(**recorder));
  tick(500ms);
  ASSERT_TRUE(resume_recorder(**recorder));
  tick(800ms);
  ASSERT_TRUE(stop_recorder(std::move(*recorder), true));
  draining = false;
  drains.clear();
  EXPECT_GE(rotations, 2);

  auto loaded = session_store::read_manifest(session);
  ASSERT_TRUE(loaded.has_value());
  const auto& chunks = loaded->manifest.chunks;
  ASSERT_EQ(chunks.size(), std::size_t(rotations + 2));
  for (int track = 0; track < 2; ++track) {
    const char* name = track == 0 ? "mic" : "system";
    std::map<std::uint32_t, std::vector<std::int16_t>> files;
    std::map<std::uint32_t, std::vector<bool>> covered;
    for (const auto& chunk : chunks) {
      files[chunk.index] = read_track(chunk_file(session, chunk.index, name)).samples;
      covered[chunk.index].assign(files[chunk.index].size(), false);
      EXPECT_EQ(track == 0 ? chunk.mic_samples : chunk.system_samples, files[chunk.index].size())
          << name << " chunk " << chunk.index;
    }
    for (const CaptureFrame& frame : frames[track]) {
      if (!frame.written) continue;
      ASSERT_TRUE(files.contains(frame.chunk_index)) << name;
      const auto& file = files[frame.chunk_index];
      ASSERT_LE(frame.chunk_offset + FRAME_SAMPLES, file.size()) << name;
      ASSERT_TRUE(std::equal(frame.samples.begin(), frame.samples.end(), file.begin() + long(frame.chunk_offset)))
          << name << " chunk " << frame.chunk_index << " offset " << frame.chunk_offset;
      for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) {
        ASSERT_FALSE(covered[frame.chunk_index][frame.chunk_offset + i]) << name << ": a frame written twice";
        covered[frame.chunk_index][frame.chunk_offset + i] = true;
      }
    }
    bool previous_heard = false;
    for (const auto& [index, cells] : covered) {
      // A chunk that follows a rotation starts with the frame after the
      // previous chunk's last one; a chunk opened at start or resume, or
      // after a chunk no frame reached yet, may start with the silence
      // that aligns it with its opening.
      const bool follows_rotation = index != 1 && index != chunks.back().index && previous_heard;
      const auto first = std::find(cells.begin(), cells.end(), true);
      if (follows_rotation) {
        EXPECT_EQ(first, cells.begin()) << name << " chunk " << index;
      }
      EXPECT_TRUE(std::all_of(first, cells.end(), [](bool c) { return c; })) << name << " chunk " << index;
      previous_heard = first != cells.end();
    }
  }
}

// What one track's tap showed of the chunk's first frames, and what its
// file held at the moment the segment with the first frame was full.
struct FirstSegment {
  std::optional<CaptureFrame> first;
  std::uint64_t segment_end = 0;  // samples
  std::optional<TrackFile> on_disk;
  std::atomic<bool> seen{false};
};

// A stream's first frames may come a second or two after it starts (the
// daemon's virtual devices deliver late); the silence that aligns them with
// the chunk's opening goes in front of them. Whatever comes first, the
// segment that holds the first frame is in the file, readable, the moment
// it is full, as every later segment is: a kill then loses none of it.
TEST(RecorderPulse, TheFirstAudioIsOnDiskTheMomentItsSegmentIsFull) {
  REQUIRE_PULSE_DAEMON();
  sealfile::testing::SealedProfile profile;
  auto speech = feed_microphone(make_tone(1000, 8));
  auto tone = feed_system(make_tone(440, 8));
  auto mic = source_named(VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  auto config = pulse_config(profile.sessions(), *mic);
  const auto session = config.session_dir;
  constexpr std::uint64_t SEGMENT_SAMPLES = sealfile::SEGMENT_PLAINTEXT_BYTES / 2;
  FirstSegment tracks[2];
  std::atomic<bool> draining{true};
  std::vector<std::jthread> drains;
  config.hooks.start_live_pipeline = [&](LivePipelineStart start) -> base::IoResult<std::unique_ptr<LivePipelineRun>> {
    FrameTapReceiver* taps[2] = {&start.mic_tap, &start.system_tap};
    for (int track = 0; track < 2; ++track) {
      drains.emplace_back([&, track, rx = std::move(*taps[track])]() mutable {
        FirstSegment& seen = tracks[track];
        const auto file = chunk_file(session, 1, track == 0 ? "mic" : "system");
        CaptureFrame frame;
        while (draining.load()) {
          if (!rx.recv_for(frame, 20ms) || !frame.written || seen.seen.load()) continue;
          if (!seen.first) {
            seen.first = frame;
            seen.segment_end = (frame.chunk_offset / SEGMENT_SAMPLES + 1) * SEGMENT_SAMPLES;
          }
          // The tap hears of a frame after its writer has taken it.
          if (frame.chunk_offset + FRAME_SAMPLES >= seen.segment_end) {
            seen.on_disk = read_track(file);
            seen.seen.store(true);
          }
        }
      });
    }
    struct Run : LivePipelineRun {
      void finish(bool) override {}
    };
    return std::make_unique<Run>();
  };
  auto recorder = start_recorder(std::move(config));
  ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
  for (int i = 0; i < 2000 && !(tracks[0].seen.load() && tracks[1].seen.load()); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(stop_recorder(std::move(*recorder), true));
  draining = false;
  drains.clear();

  for (int track = 0; track < 2; ++track) {
    const FirstSegment& seen = tracks[track];
    SCOPED_TRACE(track == 0 ? "mic" : "system");
    ASSERT_TRUE(seen.seen.load()) << "the track delivered a segment's worth of frames";
    ASSERT_TRUE(seen.on_disk && seen.on_disk->opened);
    EXPECT_TRUE(seen.on_disk->unfinished) << "read while the recording went on";
    const auto& samples = seen.on_disk->samples;
    ASSERT_GE(samples.size(), seen.segment_end);
    EXPECT_TRUE(std::equal(seen.first->samples.begin(), seen.first->samples.end(),
                           samples.begin() + long(seen.first->chunk_offset)))
        << "the first frame is in the file at its place";
    EXPECT_TRUE(std::all_of(samples.begin(), samples.begin() + long(seen.first->chunk_offset),
                            [](std::int16_t s) { return s == 0; }))
        << "only the aligning silence comes before it";
  }
}

// The killed recording runs in a child run of this binary (libpulse does
// not work in a plain fork of a process that has used it). The child
// takes the test's sessions folder and content key from its environment,
// records with one-second chunks and never ends by itself.
constexpr const char* KILLED_RECORDING_SESSIONS = "TAVIK_TEST_KILLED_RECORDING_SESSIONS";
constexpr const char* KILLED_RECORDING_KEY = "TAVIK_TEST_KILLED_RECORDING_KEY";

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

[[noreturn]] void record_until_killed(const std::filesystem::path& sessions, const std::string& key_hex) {
  crypto::Key32 key;
  for (std::size_t i = 0; i < key.size() && 2 * i + 1 < key_hex.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(std::stoul(key_hex.substr(2 * i, 2), nullptr, 16));
  }
  sealfile::reset_key_store_for_tests();
  syncsafe::syncsafe_clear_roots_for_tests();
  syncsafe::syncsafe_register_root(sessions);
  sealfile::set_key_folder(sessions.parent_path(), std::nullopt);
  sealfile::add_content_key(key);
  sealfile::set_content_public_key(crypto::x25519_public_key(key));
  auto mic = source_named(VIRTUAL_MIC);
  if (!mic) ::_exit(2);
  auto config = pulse_config(sessions, *mic);
  config.limits.chunk_length = 1s;
  auto recorder = start_recorder(std::move(config));
  if (!recorder) {
    std::ofstream(sessions / "child-error.txt") << recorder.error().to_string();
    ::_exit(3);
  }
  while (true) {
    (void)rotate_chunk_if_due(**recorder);
    std::this_thread::sleep_for(50ms);
  }
}

[[maybe_unused]] const bool g_killed_recording = [] {
  const char* sessions = std::getenv(KILLED_RECORDING_SESSIONS);
  const char* key = std::getenv(KILLED_RECORDING_KEY);
  if (sessions == nullptr || key == nullptr) return false;
  record_until_killed(sessions, key);
}();

TEST(RecorderPulse, AfterAKillEveryWholeSegmentOfEveryChunkReadsBackAndTheManifestNamesThem) {
  REQUIRE_PULSE_DAEMON();
  sealfile::testing::SealedProfile profile;
  auto mic = source_named(VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  const auto session = profile.sessions() / SESSION;
  ::setenv(KILLED_RECORDING_SESSIONS, profile.sessions().c_str(), 1);
  ::setenv(KILLED_RECORDING_KEY, hex(profile.content_key().private_key.bytes()).c_str(), 1);
  const pid_t child = spawn_program({"/proc/self/exe"});
  ::unsetenv(KILLED_RECORDING_SESSIONS);
  ::unsetenv(KILLED_RECORDING_KEY);
  ASSERT_GT(child, 0);
  {
    auto speech = feed_microphone(make_speech("The recording goes on until the process is killed."));
    auto tone = feed_system(make_tone(440, 8));
    // Until at least two chunks have been closed.
    for (int i = 0; i < 150; ++i) {
      std::this_thread::sleep_for(100ms);
      auto m = session_store::read_manifest_or_none(session);
      if (m && m->chunks.size() >= 3 && m->chunks[1].mic_samples && m->chunks[1].mic_samples > 8000u) break;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recording ran until it was killed, but it ended with "
                                     << WEXITSTATUS(status) << ": "
                                     << read_prefix(profile.sessions() / "child-error.txt", 400);
  }

  auto loaded = session_store::read_manifest(session);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  const auto& chunks = loaded->manifest.chunks;
  ASSERT_GE(chunks.size(), 2u);
  // Every chunk folder that holds anything is named in the manifest (the
  // next one's folder is made just before its entry is written).
  for (const auto& entry : std::filesystem::directory_iterator(session / "chunks")) {
    const auto index = static_cast<std::uint32_t>(std::stoul(entry.path().filename().string()));
    const bool named = std::any_of(chunks.begin(), chunks.end(), [&](const auto& c) { return c.index == index; });
    EXPECT_TRUE(named || std::filesystem::is_empty(entry.path())) << entry.path();
  }
  std::size_t counted = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& chunk = chunks[i];
    const bool last = i + 1 == chunks.size();
    for (const char* track : {"mic", "system"}) {
      const TrackFile file = read_track(chunk_file(session, chunk.index, track));
      // The newest entry may have been written just before its files were.
      if (last && !file.opened) continue;
      ASSERT_TRUE(file.opened) << track << " chunk " << chunk.index;
      // An unfinished stream gives its whole segments (8192 samples each).
      if (file.unfinished) {
        EXPECT_EQ(file.samples.size() % 8192, 0u) << track << " chunk " << chunk.index;
      }
      const auto counted_samples = track == std::string("mic") ? chunk.mic_samples : chunk.system_samples;
      if (counted_samples) {
        // A chunk whose end reached the manifest reads back whole.
        EXPECT_FALSE(file.unfinished) << track << " chunk " << chunk.index;
        EXPECT_EQ(*counted_samples, file.samples.size()) << track << " chunk " << chunk.index;
        ++counted;
      } else {
        EXPECT_GE(i + 2, chunks.size()) << "only the newest chunks can lack their end";
      }
    }
  }
  EXPECT_GE(counted, 2u) << "the closed chunks carry their counts";
}

}  // namespace
}  // namespace tavik::recorder
