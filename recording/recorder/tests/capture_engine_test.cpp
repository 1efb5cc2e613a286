/*
 * Drives the real capture engine with a fake audio backend and checks what ends up in the track
 * files, the taps, the counters and the log. A test starts the engine through a shared rig, sends
 * it control requests and waits on the sample counters rather than on fixed times. It then closes
 * the chunk and shuts the engine down before it reads the files, so that they are complete. The
 * fake sources give each sample a known value, either a constant equal to the source's id or a
 * running count, so a lost, repeated or misplaced sample shows up as a wrong number.
 */
#include "tavik/recorder/capture_engine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "fake_capture.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "track_files.h"

namespace tavik::recorder {
namespace {

using namespace std::chrono_literals;
using namespace audio_engine;
using testing::FakeCapture;
using testing::track_samples;

// One engine with its fake backend, folder and counters. The default ids, 11 and 44, are the
// fake's first microphone and its system source. Tests change the fake's sources or state before
// start() when the engine has to meet them during its set-up.
struct Rig {
  tavik::testing::TempDir dir;
  FakeCapture fake;
  std::shared_ptr<TrackChunkStats> mic_stats = std::make_shared<TrackChunkStats>();
  std::shared_ptr<TrackChunkStats> system_stats = std::make_shared<TrackChunkStats>();
  // Declared last, so it is destroyed first, while the folder, the fake and the counters still
  // exist.
  std::optional<CaptureEngine> engine;

  // Kept apart from start() for the tests that expect the start to fail or need another time
  // limit.
  CaptureEngineStart start_args(std::uint32_t mic_id = 11, std::uint32_t system_id = 44) {
    CaptureEngineStart start;
    start.mic_stats = mic_stats;
    start.system_stats = system_stats;
    start.mic_source_id = mic_id;
    start.system_source_id = system_id;
    start.backend = fake.backend();
    return start;
  }

  void start(std::uint32_t mic_id = 11, std::uint32_t system_id = 44) {
    auto started = CaptureEngine::start(start_args(mic_id, system_id), 5s);
    ASSERT_TRUE(started.has_value());
    engine.emplace(std::move(*started));
  }

  std::filesystem::path mic(std::uint32_t index) { return dir / fmt::format("{}-mic.wav", index); }
  std::filesystem::path system(std::uint32_t index) { return dir / fmt::format("{}-system.wav", index); }

  // The answer describes the chunk this request closed, not the one it opened, and is empty when
  // none was open.
  OpenChunkAnswer open(std::uint32_t index) {
    return request_open_chunk(engine->control(), index, mic(index), system(index), 5s);
  }
  // An empty result stands for "no chunk was open". A failed request also returns empty, but has
  // already failed the test through the EXPECT.
  std::optional<ClosedChunk> close() {
    auto closed = request_close_chunk(engine->control(), 5s);
    EXPECT_TRUE(closed.has_value());
    return closed ? *closed : std::nullopt;
  }
  void send(CaptureRequest request) { ASSERT_TRUE(capture_control_request(engine->control(), std::move(request))); }
  EngineEnd stop() {
    EXPECT_TRUE(capture_control_request(engine->control(), capture_requests::Shutdown{}));
    return engine->join_for(5s);
  }
  // Waits until both tracks' counters have grown by `frames` frames.
  void run_for_frames(std::uint64_t frames) {
    // Targets are relative to the counters' present values, so the helper can be called
    // repeatedly: with S samples counted and 40 frames asked for, it waits for S + 40 *
    // FRAME_SAMPLES on both tracks.
    const std::uint64_t mic_target = mic_stats->samples.load() + frames * FRAME_SAMPLES;
    const std::uint64_t system_target = system_stats->samples.load() + frames * FRAME_SAMPLES;
    for (int i = 0; i < 5000; ++i) {
      if (mic_stats->samples.load() >= mic_target && system_stats->samples.load() >= system_target) return;
      std::this_thread::sleep_for(1ms);
    }
    FAIL() << "the streams did not deliver " << frames << " frames";
  }
  void wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    // Asked once more after the loop, so a condition that became true during the last sleep still
    // counts.
    ASSERT_TRUE(done()) << "not within 5 s";
  }
};

// A first chunk's file starts with the silence that aligns it with the
// moment the writer opened (the fake streams run ten times faster than real
// time, so that stretch is long); what follows it is the captured audio.
std::vector<std::int16_t> without_leading_silence(std::vector<std::int16_t> samples) {
  // A track that is all zeros comes back empty, which expect_counting reports as a failure.
  const auto heard = std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
  samples.erase(samples.begin(), heard);
  return samples;
}

// Each sample is one more than the one before it (after 30000 comes 1).
void expect_counting(const std::vector<std::int16_t>& samples, const char* what) {
  ASSERT_FALSE(samples.empty()) << what;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    // 29999 is followed by 30000, and 30000 % 30000 + 1 gives 1. A lost sample (5, 7), a repeated
    // one (5, 5) and a zero in the middle all break the rule.
    const int expected = samples[i - 1] % 30000 + 1;
    ASSERT_EQ(samples[i], expected) << what << ": sample " << i;
  }
}

// Rotation is one request that closes chunk 1 and opens chunk 2. The counting sources make the
// seam visible, since the first sample of the second file has to follow the last one of the first
// file.
TEST(CaptureEngine, RotationSwapsBothTracksWithoutLosingOrRepeatingASample) {
  Rig rig;
  // Keeps id 11, so the default start picks this counting microphone.
  rig.fake.sources[0] = testing::fake_source("count-mic", 11);
  rig.start();
  auto first = rig.open(1);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(*first, std::nullopt) << "no chunk was open before";
  rig.run_for_frames(40);
  auto second = rig.open(2);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  rig.run_for_frames(40);
  const auto closed = rig.close();
  EXPECT_EQ(rig.stop().kind, EngineEnd::Kind::Clean);

  // The answers carry the closed chunks' lengths as their files hold them.
  ASSERT_TRUE(second->has_value());
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ((*second)->index, 1u);
  EXPECT_EQ(closed->index, 2u);
  EXPECT_EQ((*second)->mic_samples, track_samples(rig.mic(1)).size());
  EXPECT_EQ((*second)->system_samples, track_samples(rig.system(1)).size());
  EXPECT_EQ(closed->mic_samples, track_samples(rig.mic(2)).size());
  EXPECT_EQ(closed->system_samples, track_samples(rig.system(2)).size());
  EXPECT_NE((*second)->mic_host_ns, 0u);
  // The host time of the later close must lie after that of the rotation.
  EXPECT_GT(closed->mic_host_ns, (*second)->mic_host_ns);

  // Each track, both files end to end, counts up without a break.
  for (auto [one, two, what] :
       {std::tuple(rig.mic(1), rig.mic(2), "mic"), std::tuple(rig.system(1), rig.system(2), "system")}) {
    // Only the first file is trimmed. The second is joined on as it is, so silence at its start
    // would break the count.
    auto samples = without_leading_silence(track_samples(one));
    const auto more = track_samples(two);
    ASSERT_GE(samples.size(), 40u * FRAME_SAMPLES);
    ASSERT_GE(more.size(), 40u * FRAME_SAMPLES);
    samples.insert(samples.end(), more.begin(), more.end());
    expect_counting(samples, what);
  }
}

// Closing without a chunk is a successful request with an empty answer, not an error; the rig's
// close() checks the first half of that.
TEST(CaptureEngine, ClosingWithNoChunkOpenAnswersNone) {
  Rig rig;
  rig.start();
  EXPECT_EQ(rig.close(), std::nullopt);
  EXPECT_EQ(rig.stop().kind, EngineEnd::Kind::Clean);
}

// The recovery is seen from two sides: the file goes on with the value 22 of the old microphone,
// and the log names the failed start and then the device in use.
TEST(CaptureEngine, AMicThatCannotStartLeavesThePreviousOneWritingIntoTheSameChunk) {
  // Set up before the engine starts, so that the capture thread's messages are caught.
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  Rig rig;
  rig.start(22);
  ASSERT_TRUE(rig.open(1).has_value());
  rig.run_for_frames(10);
  rig.send(capture_requests::SwitchMic{rig.fake.sources[2]});  // bad-mic
  rig.send(capture_requests::SwitchMic{rig.fake.sources[1]});  // mic-b, already active
  rig.run_for_frames(10);
  const auto closed = rig.close();
  EXPECT_EQ(rig.stop().kind, EngineEnd::Kind::Clean);

  const auto samples = track_samples(rig.mic(1));
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->mic_samples, samples.size());
  // The alignment at the start and the restarts may leave zeros, so some silence is allowed as
  // long as it is less than half the file. Any other value than 0 or 22 would come from a wrong
  // device.
  std::size_t silence = 0;
  for (const std::int16_t s : samples) {
    if (s == 0) {
      ++silence;
    } else {
      EXPECT_EQ(s, 22);
    }
  }
  EXPECT_LT(silence, samples.size() / 2);
  std::vector<std::string> lines;
  for (const auto& r : log.records()) {
    // Filters by target and prefix, so other log lines do not disturb the count of two.
    if (r.target == "audio_engine::wasapi" && r.message.starts_with("SwitchMic")) lines.push_back(r.message);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "SwitchMic(win): start on bad-mic failed — recovering previous mic: source not found: mic id=33");
  EXPECT_EQ(lines[1], "SwitchMic(win): mic now mic-b");
}

// Both devices write constants, 22 and then 66, so the first 66 in the file marks the switch.
TEST(CaptureEngine, ASwitchedMicContinuesTheOpenFile) {
  Rig rig;
  rig.start(22);
  ASSERT_TRUE(rig.open(1).has_value());
  rig.run_for_frames(10);
  rig.send(capture_requests::SwitchMic{testing::fake_source("mic-c", 66)});
  rig.fake.sources.push_back(testing::fake_source("mic-c", 66));
  rig.run_for_frames(10);
  (void)rig.close();
  EXPECT_EQ(rig.stop().kind, EngineEnd::Kind::Clean);
  const auto samples = track_samples(rig.mic(1));
  const auto first_66 = std::find(samples.begin(), samples.end(), 66);
  ASSERT_NE(first_66, samples.end());
  EXPECT_EQ(std::count(first_66, samples.end(), 22), 0) << "the old device is gone after the switch";
  // The old device's audio from before the switch has to remain in the same file; a writer that
  // started afresh would have lost it.
  EXPECT_GT(std::count(samples.begin(), first_66, 22), 0);
  // Counts the replaced microphone's stream too, which must have ended along with the others.
  EXPECT_EQ(rig.fake.state->running.load(), 0);
}

TEST(CaptureEngine, MutingRecordsZerosOnTheMicrophoneOnlyUntilUnmuted) {
  Rig rig;
  rig.start(22);
  ASSERT_TRUE(rig.open(1).has_value());
  rig.run_for_frames(10);
  // The mute takes effect on the capture thread some frames after the
  // request; the zero-run counter shows when it has.
  rig.send(capture_requests::SetMicMuted{true});
  // The run of zeros is measured by the engine's own counter, so the mute is known to have lasted
  // at least 20 frames before it is lifted. A fixed sleep could not promise that.
  rig.wait_until([&] { return rig.mic_stats->current_zero_run.load() >= 20 * FRAME_SAMPLES; });
  rig.send(capture_requests::SetMicMuted{false});
  rig.wait_until([&] { return rig.mic_stats->current_zero_run.load() == 0; });
  rig.run_for_frames(10);
  (void)rig.close();
  EXPECT_EQ(rig.stop().kind, EngineEnd::Kind::Clean);
  // With the alignment silence removed, the first zero still found in the microphone track belongs
  // to the mute.
  const auto mic = without_leading_silence(track_samples(rig.mic(1)));
  const auto system = without_leading_silence(track_samples(rig.system(1)));
  // Heard, then a run of zeros at least 20 frames long, then heard again.
  const auto zeros_from = std::find(mic.begin(), mic.end(), 0);
  ASSERT_NE(zeros_from, mic.end());
  const auto zeros_to = std::find(zeros_from, mic.end(), 22);
  ASSERT_NE(zeros_to, mic.end()) << "unmuting brings the microphone back";
  EXPECT_GE(zeros_to - zeros_from, 20 * FRAME_SAMPLES);
  EXPECT_GT(std::count(mic.begin(), zeros_from, 22), 0);
  // The system source never yields a zero of its own, so a single one here would mean the mute had
  // reached the wrong track.
  EXPECT_EQ(std::count(system.begin(), system.end(), 0), 0) << "the system track is never muted";
}

TEST(CaptureEngine, TapsCarryEveryFrameWithItsPlaceInTheChunk) {
  Rig rig;
  rig.fake.sources[0] = testing::fake_source("count-mic", 11);
  rig.start();
  // Nothing reads this tap until the engine has ended, so the frames of the whole run have to wait
  // in the channel.
  auto [tap, tap_rx] = make_frame_tap_channel(4096);
  // Set before the first chunk opens, so that no written frame can miss the tap. Frames from
  // before the opening arrive with written false and are skipped below.
  rig.send(capture_requests::SetMicTap{tap});
  ASSERT_TRUE(rig.open(1).has_value());
  rig.run_for_frames(30);
  ASSERT_TRUE(rig.open(2).has_value());
  rig.run_for_frames(30);
  (void)rig.close();
  rig.send(capture_requests::SetMicTap{std::nullopt});
  EXPECT_EQ(rig.stop().kind, EngineEnd::Kind::Clean);

  const std::vector<std::int16_t> files[] = {track_samples(rig.mic(1)), track_samples(rig.mic(2))};
  // The silence at the head of the first file was added by the writer and did not come through the
  // tap, so it has to be counted separately.
  const std::size_t alignment = files[0].size() - without_leading_silence(files[0]).size();
  CaptureFrame frame;
  std::size_t placed = 0;
  std::uint64_t expected_stream_offset = 0;
  bool first = true;
  while (tap_rx.try_recv(frame)) {
    if (!first) {
      // The stream offset advances by one frame each time, through the rotation and also over
      // frames that went into no file.
      EXPECT_EQ(frame.stream_offset, expected_stream_offset);
    }
    first = false;
    expected_stream_offset = frame.stream_offset + FRAME_SAMPLES;
    if (!frame.written) continue;
    ASSERT_TRUE(frame.chunk_index == 1 || frame.chunk_index == 2);
    const auto& file = files[frame.chunk_index - 1];
    ASSERT_LE(frame.chunk_offset + FRAME_SAMPLES, file.size());
    // The length is in bytes, two for each 16-bit sample.
    ASSERT_EQ(std::memcmp(file.data() + frame.chunk_offset, frame.samples.data(), FRAME_SAMPLES * 2), 0)
        << "chunk " << frame.chunk_index << " offset " << frame.chunk_offset;
    ++placed;
  }
  // The frames and the alignment must account for both files exactly: 70 placed frames and 500
  // samples of alignment require 70 * FRAME_SAMPLES + 500 samples in total.
  EXPECT_EQ(placed * FRAME_SAMPLES + alignment, files[0].size() + files[1].size())
      << "every written frame reached the tap";
}

// A microphone that comes back seconds later (a switch, a recovery): its
// file gets the silence of the gap, and so does the tap, so that what the
// tap delivers keeps the file's timeline and live captions stay where they
// were said.
TEST(CaptureEngine, ACaptureGapReachesTheTapAsTheSilenceItsFileGets) {
  Rig rig;
  rig.fake.sources[0] = testing::fake_source("count-mic", 11);
  const CaptureSource late = testing::fake_source("count-late-mic", 12);
  rig.fake.sources.push_back(late);
  rig.start();
  auto [tap, tap_rx] = make_frame_tap_channel(4096);
  rig.send(capture_requests::SetMicTap{tap});
  ASSERT_TRUE(rig.open(1).has_value());
  rig.run_for_frames(30);
  rig.send(capture_requests::SwitchMic{late});
  // Two streams start with the engine, microphone and system; the third is the late microphone's.
  rig.wait_until([&] { return rig.fake.state->spawned.load() == 3; });
  rig.run_for_frames(30);
  (void)rig.close();
  rig.send(capture_requests::SetMicTap{std::nullopt});
  EXPECT_EQ(rig.stop().kind, EngineEnd::Kind::Clean);

  // The file: the first device's audio, at least a second of silence, the
  // second device's audio (a counting source is never zero).
  const auto file = without_leading_silence(track_samples(rig.mic(1)));
  const auto silence_from = std::find(file.begin(), file.end(), 0);
  ASSERT_NE(silence_from, file.end()) << "the gap left no silence in the file";
  const auto silence_to = std::find_if(silence_from, file.end(), [](std::int16_t s) { return s != 0; });
  ASSERT_NE(silence_to, file.end());
  const auto gap = static_cast<std::uint64_t>(silence_to - silence_from);
  ASSERT_GE(gap, 16000u);

  // The tap: every written frame stands as far from its place in the file as
  // the first one did (give or take the part of a frame a gap leaves over),
  // and what came between the two devices is the gap's silence.
  CaptureFrame frame;
  std::optional<std::int64_t> shift;
  std::uint64_t zeros_between = 0;
  std::size_t written = 0;
  bool second_device = false;
  while (tap_rx.try_recv(frame)) {
    if (!frame.written) {
      // Silent frames count as the gap only between the first written frame and the next written
      // one after the silence. Unwritten frames from before the chunk or after the second device's
      // start are left out.
      if (written > 0 && !second_device &&
          std::all_of(frame.samples.begin(), frame.samples.end(), [](std::int16_t s) { return s == 0; })) {
        zeros_between += FRAME_SAMPLES;
      }
      continue;
    }
    if (zeros_between > 0) second_device = true;
    ++written;
    // Signed, because the stream usually runs ahead of the chunk: a frame at chunk offset 800 and
    // stream offset 3200 gives -2400. A later frame at 20000 and 22400 gives the same, so the tap
    // has kept the file's timeline.
    const auto at = static_cast<std::int64_t>(frame.chunk_offset) - static_cast<std::int64_t>(frame.stream_offset);
    if (!shift) shift = at;
    ASSERT_LT(std::llabs(at - *shift), static_cast<long long>(FRAME_SAMPLES))
        << "frame " << written << " of the tap is " << (at - *shift) << " samples off the file's timeline";
  }
  // Thirty frames from each side of the switch.
  ASSERT_GE(written, 60u);
  EXPECT_TRUE(second_device);
  // The subtraction is unsigned, so it checks both directions: a tap with more silence than the
  // file wraps round to a huge number and fails as well.
  EXPECT_LT(gap - zeros_between, FRAME_SAMPLES) << "the tap's silence, " << zeros_between << " samples, for a gap of "
                                                << gap;
}

TEST(CaptureEngine, ReopeningTheSystemStreamWithNoChunkOpenRestartsItForTheNextChunk) {
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  Rig rig;
  rig.start();
  rig.send(capture_requests::ReopenSystem{});
  ASSERT_TRUE(rig.open(1).has_value());
  rig.run_for_frames(10);
  (void)rig.close();
  EXPECT_EQ(rig.stop().kind, EngineEnd::Kind::Clean);
  // Microphone and loopback at the start, then the loopback a second time for the reopening.
  EXPECT_EQ(rig.fake.state->spawned.load(), 3);
  EXPECT_GE(track_samples(rig.system(1)).size(), 10u * FRAME_SAMPLES);
  bool logged = false;
  for (const auto& r : log.records())
    logged |= r.message == "ReopenSystem(win): loopback re-bound to current default output";
  EXPECT_TRUE(logged);
}

// No Shutdown and no close request is sent here. Losing its last control sender has to be enough
// for the engine to end cleanly and finish the open files.
TEST(CaptureEngine, DroppingEveryControlSenderEndsTheEngineAndBothStreams) {
  Rig rig;
  rig.start();
  ASSERT_TRUE(rig.open(1).has_value());
  rig.run_for_frames(5);
  rig.engine->release_control();
  EXPECT_EQ(rig.engine->join_for(5s).kind, EngineEnd::Kind::Clean);
  EXPECT_EQ(rig.fake.state->running.load(), 0);
  EXPECT_GE(track_samples(rig.mic(1)).size(), 5u * FRAME_SAMPLES) << "the dropped writer still completed its file";
}

// One failing set-up: the ids to start with and the exact error text expected. The name becomes
// the test's suffix, so it must be unique and made of letters and digits.
struct SetupCase {
  const char* name;
  std::uint32_t mic_id;
  std::uint32_t system_id;
  const char* error;
};

class CaptureEngineSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(CaptureEngineSetup, FailsWithTheEnginesErrorAndLeavesNoStreamRunning) {
  Rig rig;
  auto started = CaptureEngine::start(rig.start_args(GetParam().mic_id, GetParam().system_id), 5s);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, EngineEnd::Kind::Failed);
  ASSERT_TRUE(started.error().error.has_value());
  EXPECT_EQ(started.error().error->to_string(), GetParam().error);
  // Matters most when one source is good: with an unknown system id the microphone, 11, is valid,
  // and a stream begun for it may not be left behind.
  EXPECT_EQ(rig.fake.state->running.load(), 0);
}

// Id 44 exists but is a system source, so asking for it as the microphone is answered as not
// found. Id 33 is listed and fails only when its stream is opened, which is why its message reads
// "mic id=33" and not "id=33".
INSTANTIATE_TEST_SUITE_P(Cases, CaptureEngineSetup,
                         ::testing::Values(SetupCase{"UnknownMic", 99, 44, "source not found: id=99"},
                                           SetupCase{"MonitorAsMic", 44, 44, "source not found: id=44"},
                                           SetupCase{"UnknownSystem", 11, 98, "source not found: id=98"},
                                           SetupCase{"MicThatCannotOpen", 33, 44, "source not found: mic id=33"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureEngine, AnEngineThatIsNotReadyInTimeIsLeftToGiveUpOnItsOwn) {
  Rig rig;
  // Blocks the set-up before a stream is spawned, so the 50 ms limit is certain to pass first.
  rig.fake.state->hold_spawns = true;
  auto started = CaptureEngine::start(rig.start_args(), 50ms);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, EngineEnd::Kind::Abandoned);
  EXPECT_EQ(rig.fake.state->spawned.load(), 0) << "the start did not wait for the stuck set-up";
  // Once its streams are up it finds nobody waiting and stops them.
  rig.fake.state->hold_spawns = false;
  // Both conditions are needed: nothing is running before the first spawn either, so a running
  // count of 0 alone would end the wait too early.
  for (int i = 0; i < 3000 && (rig.fake.state->spawned.load() < 2 || rig.fake.state->running.load() > 0); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(rig.fake.state->spawned.load(), 2);
  EXPECT_EQ(rig.fake.state->running.load(), 0);
}

// Abandoned means that the caller stops waiting, not that the stream has stopped; the running
// count shows it still there.
TEST(CaptureEngine, AStreamThatNeverEndsMakesTheJoinGiveUpAfterItsLimit) {
  Rig rig;
  rig.start(55);  // hang-mic
  EXPECT_TRUE(capture_control_request(rig.engine->control(), capture_requests::Shutdown{}));
  EXPECT_EQ(rig.engine->join_for(100ms).kind, EngineEnd::Kind::Abandoned);
  EXPECT_GT(rig.fake.state->running.load(), 0) << "the join returned while the stream still hangs";
  // Lets the stuck stream go, so that it ends before the test does.
  rig.fake.state->released = true;
  for (int i = 0; i < 3000 && rig.fake.state->running.load() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rig.fake.state->running.load(), 0);
}

}  // namespace
}  // namespace tavik::recorder
