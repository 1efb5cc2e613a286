// Echo cancellation of one chunk's tracks in memory: how much echo leaves
// the microphone, what passes through untouched, and the pre-shift rule.

#include "tavik/denoise/chunk_echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "echo_fixture.h"

namespace tavik::denoise {
namespace {

using testing::echo_fixture;
using testing::energy_db;

// The parameter is the echo's delay in milliseconds.
class EchoReduction : public ::testing::TestWithParam<int> {};

TEST_P(EchoReduction, TakesAtLeastTenDecibelsOutOfFarOnlyStretchesAndKeepsNearOnlyLevels) {
  const auto& fx = echo_fixture(GetParam());
  ASSERT_EQ(fx.mic.size(), 24u * testing::RATE);
  auto cancelled = cancel_track_echo(fx.mic, fx.system);
  ASSERT_TRUE(cancelled) << cancelled.error();
  ASSERT_EQ(cancelled->samples.size(), fx.mic.size());
  EXPECT_EQ(cancelled->frames, fx.mic.size() / 160);
  EXPECT_EQ(cancelled->processed_frames, cancelled->frames);  // the loopback's floor keeps it running

  // Far-only stretches; the first second is left to AEC3 to find the echo path.
  for (const auto& [from, to] : {std::pair{1.0, 10.0}, std::pair{14.0, 20.0}}) {
    // Both energies are in decibels, so their difference is the reduction: -20 dB before and -32
    // dB after would be 12 dB and pass.
    const double reduction = energy_db(fx.mic, from, to) - energy_db(cancelled->samples, from, to);
    RecordProperty("echo_reduction_db_" + std::to_string(static_cast<int>(from)), std::to_string(reduction));
    EXPECT_GE(reduction, 10.0) << "far-only " << from << "-" << to << " s";
  }
  // These windows start half a second after the far-only ones end, 10.5 against 10.0, which leaves
  // room for an echo delayed by up to 200 ms to die away. The near voice may change by at most 1
  // dB.
  for (const auto& [from, to] : {std::pair{10.5, 14.0}, std::pair{20.5, 24.0}}) {
    EXPECT_NEAR(energy_db(cancelled->samples, from, to), energy_db(fx.mic, from, to), 1.0)
        << "near-only " << from << "-" << to << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(EchoDelays, EchoReduction, ::testing::Values(20, 120, 200),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// A sawtooth from -2000 up to at most 1999. With step 7 it starts at -2000, -1993, and at index
// 572 the product 4004 wraps to 4, giving -1996. Different steps give the microphone and the
// reference different signals.
std::vector<std::int16_t> ramp(std::size_t n, int step = 7) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(static_cast<int>(i * step) % 4000 - 2000);
  return out;
}

// 16037 samples are 100 full frames and 37 samples over; the short last frame counts too, which
// makes 101.
TEST(CancelTrackEcho, AnAllZeroReferencePassesTheMicrophoneThroughUntouched) {
  const auto mic = ramp(16000 + 37);
  const std::vector<std::int16_t> silent(mic.size(), 0);
  auto cancelled = cancel_track_echo(mic, silent);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->samples, mic);
  EXPECT_EQ(cancelled->processed_frames, 0u);
  EXPECT_EQ(cancelled->frames, 101u);
}

// The microphone has 10 full frames and 50 samples, so 11 frames, and the reference covers 4. From
// sample 640 on the output must equal the microphone bit for bit.
TEST(CancelTrackEcho, FramesPastTheReferenceEndPassRawAndTheOutputKeepsTheMicrophoneLength) {
  const auto mic = ramp(10 * 160 + 50);
  const auto reference = ramp(4 * 160, 13);
  auto cancelled = cancel_track_echo(mic, reference);
  ASSERT_TRUE(cancelled) << cancelled.error();
  ASSERT_EQ(cancelled->samples.size(), mic.size());
  EXPECT_EQ(cancelled->frames, 11u);
  EXPECT_EQ(cancelled->processed_frames, 4u);
  EXPECT_TRUE(std::equal(mic.begin() + 4 * 160, mic.end(), cancelled->samples.begin() + 4 * 160));
}

TEST(CancelTrackEcho, LeadingSilenceIsSkippedAndTheTailRunsNinetyNineSilentFramesPastTheReference) {
  // Reference: 5 silent frames, 10 frames of signal, 300 silent, 3 of signal.
  constexpr std::size_t F = 160;
  const auto mic = ramp(318 * F);
  std::vector<std::int16_t> reference(318 * F, 0);
  const auto signal = ramp(10 * F, 11);
  std::copy(signal.begin(), signal.end(), reference.begin() + 5 * F);
  std::fill(reference.begin() + 315 * F, reference.end(), std::int16_t{100});
  auto cancelled = cancel_track_echo(mic, reference);
  ASSERT_TRUE(cancelled) << cancelled.error();
  // The 5 leading silent frames are not processed. The 10 signal frames, 99 of the 300 silent ones
  // after them and the last 3 are, 112 in all.
  EXPECT_EQ(cancelled->processed_frames, 10u + 99u + 3u);
  EXPECT_TRUE(std::equal(mic.begin(), mic.begin() + 5 * F, cancelled->samples.begin()));
  // Frame 114 is the first one past the tail; from there up to frame 315, where the reference
  // returns, the microphone passes raw.
  const std::size_t raw_from = (5 + 10 + 99) * F;
  EXPECT_TRUE(std::equal(mic.begin() + raw_from, mic.begin() + 315 * F, cancelled->samples.begin() + raw_from));
}

// The magnitude of -32768 does not fit a positive 16-bit sample, so it is reported as 32767. The
// pair 57 and 58 pins down the silence threshold from both sides.
TEST(ReferencePeak, CountsTheMostNegativeSampleAsTheLargestPositiveOne) {
  EXPECT_EQ(reference_peak({}), 0u);
  const std::vector<std::int16_t> quiet{3, -57, 12};
  EXPECT_EQ(reference_peak(quiet), 57u);
  EXPECT_LT(reference_peak(quiet), SILENT_REFERENCE_PEAK);
  const std::vector<std::int16_t> audible{-58};
  EXPECT_EQ(reference_peak(audible), SILENT_REFERENCE_PEAK);
  const std::vector<std::int16_t> full{-32768, 100};
  EXPECT_EQ(reference_peak(full), 32767u);
}

// The lengths are those of the tracks as read, while the stamps hold their own sample counts. The
// two can differ, as the last case shows.
struct ShiftCase {
  const char* name;
  std::uint64_t mic_len;
  std::uint64_t system_len;
  std::uint32_t rate;
  CaptureStamps stamps;
  std::int64_t shift;
};

class PreShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(PreShift, FollowsTheLengthsAndTheCaptureStamps) {
  const ShiftCase& c = GetParam();
  EXPECT_EQ(reference_pre_shift(c.mic_len, c.system_len, c.rate, c.stamps), c.shift);
}

constexpr std::uint64_t S = 16000;  // one second of samples
constexpr std::uint64_t NS = 1'000'000'000;

// Sets all four stamps; the cases with a missing one spell out the braces with nullopt instead.
CaptureStamps stamps(std::uint64_t mic_ns, std::uint64_t system_ns, std::uint64_t mic, std::uint64_t system) {
  return {mic_ns, system_ns, mic, system};
}

// The expected shift starts from the length difference, system minus microphone, and the stamps
// can overrule it. A 40 s difference against stamps 35 s apart gives 0, but against stamps 20 s
// apart gives those 20 s. A 60 s difference is applied when the stamps say 60.05 s. In the last
// case the host times are equal and the microphone holds 10 s more than its stamped count, so the
// result is -10 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreShift,
    ::testing::Values(
        ShiftCase{"longer_system_drops_its_lead", 1000, 1200, 16000, stamps(5, 5, 1000, 1200), 200},
        ShiftCase{"shorter_system_gets_zeros_in_front", 1200, 1000, 16000, stamps(5, 5, 1200, 1000), -200},
        ShiftCase{"contradicted_40s_with_a_35s_stamp_estimate_gives_none", 100 * S, 140 * S, 16000,
                  stamps(40 * NS, 5 * NS, 100 * S, 140 * S), 0},
        ShiftCase{"contradicted_40s_with_a_20s_stamp_estimate_takes_the_stamps", 100 * S, 140 * S, 16000,
                  stamps(25 * NS, 5 * NS, 100 * S, 140 * S), static_cast<std::int64_t>(20 * S)},
        ShiftCase{"confirmed_60s_is_applied", 200 * S, 260 * S, 16000,
                  stamps(60 * NS + NS / 20 + 1, 1, 200 * S, 260 * S), static_cast<std::int64_t>(60 * S)},
        ShiftCase{"over_120s_gives_none", 500 * S, 630 * S, 16000, stamps(130 * NS + 1, 1, 500 * S, 630 * S), 0},
        ShiftCase{"not_shorter_than_the_shorter_track", 100, 300, 16000, stamps(5, 5, 100, 300), 0},
        ShiftCase{"missing_stamp_gives_none", 1000, 1200, 16000, {std::nullopt, 5, 1000, 1200}, 0},
        ShiftCase{"zero_host_time_gives_none", 1000, 1200, 16000, stamps(0, 5, 1000, 1200), 0},
        ShiftCase{"missing_count_gives_none", 1000, 1200, 16000, {5, 5, 1000, std::nullopt}, 0},
        ShiftCase{"rate_0_gives_none", 1000, 1200, 0, stamps(5, 5, 1000, 1200), 0},
        ShiftCase{"empty_microphone_gives_none", 0, 1200, 16000, stamps(5, 5, 0, 1200), 0},
        ShiftCase{"samples_after_the_stamp_count_in_the_estimate", 100 * S, 140 * S, 16000,
                  stamps(5, 5, 90 * S, 140 * S), -static_cast<std::int64_t>(10 * S)}),
    [](const auto& info) { return std::string(info.param.name); });

// Dropping 3 of 4 samples leaves the last one, and dropping 9 gives an empty track instead of
// failing. A shift of -2 makes the track longer, 6 samples instead of 4.
TEST(ShiftReference, DropsLeadingSamplesOrPutsZerosInFront) {
  const std::vector<std::int16_t> system{1, 2, 3, 4};
  EXPECT_EQ(shift_reference(system, 0), system);
  EXPECT_EQ(shift_reference(system, 3), (std::vector<std::int16_t>{4}));
  EXPECT_EQ(shift_reference(system, 9), std::vector<std::int16_t>{});
  EXPECT_EQ(shift_reference(system, -2), (std::vector<std::int16_t>{0, 0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace tavik::denoise
