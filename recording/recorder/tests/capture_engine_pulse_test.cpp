#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/audio_engine/testing/signal_check.h"
#include "tavik/recorder/capture_engine.h"
#include "tavik/testing/temp_dir.h"
#include "track_files.h"

namespace tavik::recorder {
namespace {

using namespace std::chrono_literals;
using namespace audio_engine;
using namespace audio_engine::testing;
using recorder::testing::track_samples;

// Both tracks of the test daemon, fed with speech and a tone, rotate into a
// second chunk: every frame the streams delivered is in exactly one file,
// at the place the tap says, and the files hold nothing else.
TEST(CaptureEnginePulse, RotatingChunksKeepsEveryCapturedFrameOnceInItsPlace) {
  REQUIRE_PULSE_DAEMON();
  tavik::testing::TempDir dir;
  auto speech = feed_microphone(make_speech("Every frame of the microphone lands in exactly one chunk."));
  auto tone = feed_system(make_tone(440, 4));
  auto sources = list_capture_sources();
  ASSERT_TRUE(sources) << sources.error().to_string();

  CaptureEngineStart start;
  start.mic_stats = std::make_shared<TrackChunkStats>();
  start.system_stats = std::make_shared<TrackChunkStats>();
  start.mic_source_id = endpoint_id_hash(VIRTUAL_MIC);
  start.system_source_id = default_loopback_source().id;
  CaptureBackend backend = CaptureBackend::pulse();
  backend.track_sink = open_plain_wav_sink;
  start.backend = backend;
  auto engine = CaptureEngine::start(std::move(start), 10s);
  ASSERT_TRUE(engine.has_value());

  // The taps are drained as the frames come, as the live pipeline does.
  std::vector<CaptureFrame> frames[2];
  std::atomic<std::size_t> seen[2] = {0, 0};
  const auto frames_seen = [&](int track) { return seen[track].load() > 0; };
  std::atomic<bool> stop{false};
  std::vector<std::jthread> drains;
  for (int track = 0; track < 2; ++track) {
    auto [tap, tap_rx] = make_frame_tap_channel();
    if (track == 0) {
      ASSERT_TRUE(capture_control_request(engine->control(), capture_requests::SetMicTap{tap}));
    } else {
      ASSERT_TRUE(capture_control_request(engine->control(), capture_requests::SetSystemTap{tap}));
    }
    drains.emplace_back([&, track, rx = std::move(tap_rx)]() mutable {
      CaptureFrame frame;
      while (!stop.load()) {
        if (rx.recv_for(frame, 20ms)) {
          frames[track].push_back(frame);
          ++seen[track];
        }
      }
      while (rx.try_recv(frame)) frames[track].push_back(frame);
    });
  }

  // A stream's first frames can take a while on a busy machine; the chunks
  // start once both tracks deliver.
  for (int i = 0; i < 1000; ++i) {
    if (!frames_seen(0) || !frames_seen(1)) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(frames_seen(0) && frames_seen(1)) << "the streams delivered no frames";

  const auto path = [&](int chunk, const char* track) { return dir / fmt::format("{}-{}.wav", chunk, track); };
  ASSERT_TRUE(request_open_chunk(engine->control(), 1, path(1, "mic"), path(1, "system")));
  std::this_thread::sleep_for(1200ms);
  auto rotated = request_open_chunk(engine->control(), 2, path(2, "mic"), path(2, "system"));
  ASSERT_TRUE(rotated.has_value()) << rotated.error().to_string();
  std::this_thread::sleep_for(1200ms);
  auto closed = request_close_chunk(engine->control());
  ASSERT_TRUE(closed.has_value() && closed->has_value());
  ASSERT_TRUE(capture_control_request(engine->control(), capture_requests::Shutdown{}));
  EXPECT_EQ(engine->join_for(10s).kind, EngineEnd::Kind::Clean);
  stop = true;
  drains.clear();

  for (int track = 0; track < 2; ++track) {
    const char* name = track == 0 ? "mic" : "system";
    const std::vector<std::int16_t> files[] = {track_samples(path(1, name)), track_samples(path(2, name))};
    const std::uint64_t answered[] = {track == 0 ? (*rotated)->mic_samples : (*rotated)->system_samples,
                                      track == 0 ? (*closed)->mic_samples : (*closed)->system_samples};
    std::vector<bool> covered[] = {std::vector<bool>(files[0].size()), std::vector<bool>(files[1].size())};
    std::size_t written = 0;
    for (const CaptureFrame& frame : frames[track]) {
      if (!frame.written) continue;
      ++written;
      ASSERT_TRUE(frame.chunk_index == 1 || frame.chunk_index == 2) << name;
      const auto& file = files[frame.chunk_index - 1];
      ASSERT_LE(frame.chunk_offset + FRAME_SAMPLES, file.size()) << name;
      ASSERT_EQ(std::memcmp(file.data() + frame.chunk_offset, frame.samples.data(), FRAME_SAMPLES * 2), 0) << name;
      for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) {
        ASSERT_FALSE(covered[frame.chunk_index - 1][frame.chunk_offset + i]) << name << ": a frame written twice";
        covered[frame.chunk_index - 1][frame.chunk_offset + i] = true;
      }
    }
    EXPECT_GT(written, 40u) << name;
    for (int chunk = 0; chunk < 2; ++chunk) {
      EXPECT_EQ(answered[chunk], files[chunk].size()) << name << " chunk " << chunk + 1;
      // Only the first chunk may start with the silence that aligns it with
      // the moment it opened; after that every sample is a delivered frame.
      const auto first = std::find(covered[chunk].begin(), covered[chunk].end(), true);
      EXPECT_TRUE(std::all_of(first, covered[chunk].end(), [](bool c) { return c; })) << name << " chunk " << chunk + 1;
      if (chunk == 1) {
        EXPECT_EQ(first, covered[chunk].begin()) << name << ": the second chunk starts at once";
      }
    }
  }
  // The tone is on the system track only.
  const auto system = track_samples(path(2, "system"));
  EXPECT_GT(tone_share(system, 1600, 3200, 440), 0.4);
  const auto mic = track_samples(path(2, "mic"));
  EXPECT_LT(tone_share(mic, 1600, 3200, 440), 0.1);
}

}  // namespace
}  // namespace tavik::recorder
