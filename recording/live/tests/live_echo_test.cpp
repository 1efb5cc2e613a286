#include "tavik/live_pipeline/live_echo.h"

#include <gtest/gtest.h>

#include "echo_fixture.h"
#include "tavik/denoise/echo_canceller.h"
#include "tavik/testing/captured_log.h"

namespace tavik::live_pipeline {
namespace {

using denoise::testing::echo_fixture;
using denoise::testing::energy_db;
using namespace std::chrono_literals;

constexpr std::uint64_t HOST_BASE_NS = 5'000'000'000;

TapFrame frame_at(std::span<const std::int16_t> samples, std::uint64_t position, bool stamped = true) {
  TapFrame frame;
  std::copy_n(samples.begin(), std::min(samples.size(), frame.samples.size()), frame.samples.begin());
  frame.stream_offset = position;
  frame.host_ns = stamped ? HOST_BASE_NS + position * 1'000'000'000 / 16000 : 0;
  return frame;
}

// The echo stage fed like the live pipeline feeds it: per 20 ms the far
// end's block, then the microphone's, then a pump; the clock follows the
// microphone audio.
struct EchoRun {
  explicit EchoRun(bool speakers = true, CancellerFactory factory = {}) {
    auto [notice_sender, notice_receiver] = audio_engine::make_channel<recorder::AudioNotice>();
    notices = std::move(notice_receiver);
    LiveEchoInputs in;
    in.speakers = std::make_shared<std::atomic<bool>>(speakers);
    in.voice_processed = std::make_shared<std::atomic<bool>>(false);
    in.levels = levels;
    in.env_min = std::make_shared<std::atomic<float>>(0.02F);
    in.notices = std::move(notice_sender);
    in.origin = origin;
    in.clock = [this] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(clock_ms); };
    in.make_canceller = std::move(factory);
    echo = std::make_unique<LiveEcho>(std::move(in));
  }

  // One 20 ms step; `far` may be absent (the far end not arriving).
  void step(std::span<const std::int16_t> mic, std::optional<std::span<const std::int16_t>> far) {
    if (far) echo->on_far(frame_at(*far, far_position));
    far_position += 320;
    echo->on_mic(frame_at(mic, mic_position));
    mic_position += 320;
    clock_ms += 20;
    if (auto batch = echo->pump()) out.insert(out.end(), batch->samples.begin(), batch->samples.end());
  }

  void run(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>* far) {
    for (std::size_t at = 0; at + 320 <= mic.size(); at += 320) {
      const std::span<const std::int16_t> m(mic.data() + at, 320);
      if (far) {
        step(m, std::span<const std::int16_t>(far->data() + at, 320));
      } else {
        step(m, std::nullopt);
      }
    }
  }

  std::vector<recorder::AudioNotice> taken_notices() {
    std::vector<recorder::AudioNotice> all;
    while (auto n = notices.try_recv()) all.push_back(*n);
    return all;
  }

  std::shared_ptr<LevelHistory> levels = std::make_shared<LevelHistory>();
  std::shared_ptr<MicTimeOrigin> origin = std::make_shared<MicTimeOrigin>();
  recorder::AudioNoticeReceiver notices;
  std::unique_ptr<LiveEcho> echo;
  std::uint64_t mic_position = 0;
  std::uint64_t far_position = 0;
  std::int64_t clock_ms = 0;
  std::vector<std::int16_t> out;
};

class EchoDelay : public ::testing::TestWithParam<int> {};

TEST_P(EchoDelay, ReducesTheEchoByTenDecibelsOnceConverged) {
  const auto& fixture = echo_fixture(GetParam());
  EchoRun run;
  run.run(fixture.mic, &fixture.system);
  ASSERT_GE(run.out.size(), 20U * 16000U);
  EXPECT_TRUE(run.echo->engaged());
  // 14 … 20 s: the far voice alone, well after convergence.
  const double before = energy_db(fixture.mic, 15.0, 20.0);
  const double after = energy_db(run.out, 15.0, 20.0);
  EXPECT_LE(after, before - 10.0) << "before " << before << " dB, after " << after << " dB";

  // The near voice stays (10 … 14 s).
  EXPECT_GT(energy_db(run.out, 10.5, 13.5), energy_db(fixture.mic, 10.5, 13.5) - 6.0);
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoDelay, ::testing::Values(20, 120, 400));

TEST(LiveEcho, ASilentReferenceBypassesAfterOneSecond) {
  const auto& fixture = echo_fixture(120);
  EchoRun run;
  // Two seconds of live reference, then zeros arriving for two seconds.
  std::vector<std::int16_t> far(fixture.system.begin(), fixture.system.begin() + 4 * 16000);
  std::fill(far.begin() + 2 * 16000, far.end(), std::int16_t{0});
  const std::vector<std::int16_t> mic(fixture.mic.begin(), fixture.mic.begin() + 4 * 16000);
  run.run(mic, &far);
  EXPECT_FALSE(run.echo->engaged());
  EXPECT_EQ(run.echo->underruns(), 0U);
  EXPECT_TRUE(run.taken_notices().empty());
  // The last second passes through untouched.
  const std::size_t from = 3 * 16000 + 3200;
  ASSERT_GE(run.out.size(), from + 3200);
  EXPECT_TRUE(std::equal(run.out.begin() + from, run.out.begin() + from + 3200, mic.begin() + from));
}

TEST(LiveEcho, AFarEndMissingForThirtySecondsIsReportedAndItsReturnToo) {
  const auto& fixture = echo_fixture(120);
  EchoRun run;
  std::vector<std::int16_t> quiet(320, 100);
  std::span<const std::int16_t> block(fixture.system.data(), 320);
  run.step(quiet, block);                                        // the far end was seen once
  for (int i = 0; i < 1450; ++i) run.step(quiet, std::nullopt);  // 29 s
  EXPECT_TRUE(run.taken_notices().empty());
  for (int i = 0; i < 100; ++i) run.step(quiet, std::nullopt);  // past 30 s
  EXPECT_EQ(run.taken_notices(), (std::vector<recorder::AudioNotice>{recorder::audio_notices::SystemAudioLost{}}));
  EXPECT_GT(run.echo->underruns(), 1500U);
  // The far end is back (it continues where the microphone is now).
  run.far_position = run.mic_position;
  for (int i = 0; i < 5; ++i) run.step(quiet, block);
  EXPECT_EQ(run.taken_notices(), (std::vector<recorder::AudioNotice>{recorder::audio_notices::SystemAudioRecovered{}}));
}

TEST(LiveEcho, WithoutACancellerTheMicrophonePassesThroughRaw) {
  tavik::testing::CapturedLog log;
  const auto& fixture = echo_fixture(120);
  EchoRun run(true, [] { return std::expected<denoise::EchoCanceller, std::string>(std::unexpected("no webrtc")); });
  const std::vector<std::int16_t> mic(fixture.mic.begin(), fixture.mic.begin() + 2 * 16000);
  const std::vector<std::int16_t> far(fixture.system.begin(), fixture.system.begin() + 2 * 16000);
  run.run(mic, &far);
  ASSERT_EQ(run.out.size(), mic.size());
  EXPECT_EQ(run.out, mic);
  EXPECT_FALSE(run.echo->has_canceller());
  bool warned = false;
  for (const auto& r : log.records())
    warned |= r.message == "live AEC: canceller init failed (no webrtc) \u2014 live mic feed stays raw";
  EXPECT_TRUE(warned);
}

TEST(LiveEcho, NotArmedWithoutSpeakersAndTheMicStreamResyncsAfterAJump) {
  tavik::testing::CapturedLog log;
  const auto& fixture = echo_fixture(120);
  EchoRun run(false);
  const std::vector<std::int16_t> mic(fixture.mic.begin(), fixture.mic.begin() + 16000);
  run.run(mic, &fixture.system);
  EXPECT_FALSE(run.echo->armed());
  EXPECT_TRUE(std::equal(mic.begin(), mic.end(), run.out.begin()));
  // Behind queued audio, a gap of exactly 32000 samples is bridged with
  // zeros; 32001 resyncs.
  const std::span<const std::int16_t> block(mic.data(), 320);
  run.echo->on_mic(frame_at(block, 100000));
  run.echo->on_mic(frame_at(block, 100000 + 320 + 32000));
  EXPECT_EQ(run.echo->queued(), 320U + 32000U + 320U);
  run.echo->on_mic(frame_at(block, 100000 + 320 + 32000 + 320 + 32001));
  EXPECT_EQ(run.echo->queued(), 320U);
  bool resynced = false;
  for (const auto& r : log.records())
    resynced |= r.message == "live AEC: mic stream jumped 32001 samples \u2014 resynced";
  EXPECT_TRUE(resynced);
  // The first stamped microphone block set the time origin.
  EXPECT_EQ(run.origin->get(), HOST_BASE_NS);
}

TEST(PositionedRing, AppendsAndTakesByPosition) {
  PositionedRing ring(10);
  const std::vector<std::int16_t> a{1, 2, 3};
  ring.append_at(100, a);
  ring.append_at(105, a);  // a gap of 2 is zero-filled
  EXPECT_EQ(std::vector<std::int16_t>(ring.samples().begin(), ring.samples().end()),
            (std::vector<std::int16_t>{1, 2, 3, 0, 0, 1, 2, 3}));
  ring.append_at(107, a);  // overlaps the end: only the samples after it
  EXPECT_EQ(ring.end(), 110U);
  ring.append_at(110, a);  // over the size: the oldest go
  EXPECT_EQ(ring.size(), 10U);
  EXPECT_EQ(ring.start(), 103U);
  std::array<std::int16_t, 4> out{9, 9, 9, 9};
  EXPECT_FALSE(ring.take_frame_at(113, out));
  EXPECT_EQ(out[0], 9);
  EXPECT_TRUE(ring.take_frame_at(101, out));  // starts before the ring: zeros there
  EXPECT_EQ(out, (std::array<std::int16_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(ring.start(), 105U);
  ring.append_at(200, a);  // a gap beyond the size restarts it
  EXPECT_EQ(ring.start(), 200U);
  EXPECT_EQ(ring.size(), 3U);
}

TEST(SystemAnchor, AnchorsTheFirstStampedBlockAgainstTheMicrophone) {
  tavik::testing::CapturedLog log;
  struct Case {
    std::uint64_t after_origin_ns;
    std::uint64_t offset_ms;
  };
  for (const Case c : {Case{3'260'000'000, 3260}, Case{400'000, 0}}) {
    auto origin = std::make_shared<MicTimeOrigin>();
    origin->set_once(HOST_BASE_NS);
    auto offset = std::make_shared<std::atomic<std::uint64_t>>(0);
    SystemAnchor anchor(origin, offset, std::make_shared<LevelHistory>());
    TapFrame unstamped;
    ASSERT_TRUE(anchor.on_frame(unstamped));
    EXPECT_EQ(anchor.position_ms(), 20U);  // no anchor yet
    TapFrame stamped;
    stamped.host_ns = HOST_BASE_NS + c.after_origin_ns;
    ASSERT_TRUE(anchor.on_frame(stamped));
    EXPECT_EQ(offset->load(), c.offset_ms);
    EXPECT_EQ(anchor.position_ms(), c.offset_ms + 20);
  }
  std::size_t lines = 0;
  for (const auto& r : log.records())
    lines += r.message == "live pipeline: system stream anchored 3.3s into the session (tap idle)";
  EXPECT_EQ(lines, 1U);
}

TEST(SystemAnchor, GainFollowsTheSlowLevel) {
  SystemAnchor anchor(nullptr, nullptr, nullptr);
  TapFrame steady;
  steady.samples.fill(static_cast<std::int16_t>(0.05 * 32768));
  std::optional<LiveFrame> live;
  for (int i = 0; i < 400; ++i) live = anchor.on_frame(steady);
  EXPECT_NEAR(anchor.level(), 0.05F, 0.001F);
  EXPECT_NEAR(live->gain, 3.0F, 0.05F);
  TapFrame faint;
  faint.samples.fill(static_cast<std::int16_t>(0.001 * 32768));
  const float level = anchor.level();
  live = anchor.on_frame(faint);
  EXPECT_EQ(anchor.level(), level);  // under 0.002: not tracked
  EXPECT_EQ(live->gain, 1.0F);       // under the gate
}

}  // namespace
}  // namespace tavik::live_pipeline
