/*
 * Feeds advance_anchor_clock blocks of samples with chosen arrival times and checks which pairs of
 * audio time and wall time it returns. The clock carries its state from call to call, so each test
 * starts a fresh one and the order of its calls matters. What the tests compare is the gap,
 * arrival time minus audio time: a smaller gap means a block that was delivered with less delay.
 */
#include "tavik/recorder_services/anchor_clock.h"

#include <gtest/gtest.h>

namespace tavik::recorder_services {
namespace {

constexpr std::uint32_t RATE = 16000;
constexpr std::uint64_t BLOCK = 1600;  // 100 ms

TEST(AnchorClock, TheFirstBlockIsAnchoredAtOnce) {
  AnchorClock clock;
  // 1600 samples at 16000 Hz are 100 ms of audio, which gives the pair (100, 1000100).
  EXPECT_EQ(advance_anchor_clock(clock, BLOCK, RATE, 0, 1'000'100), (std::vector<Anchor>{{100, 1'000'100}}));
  EXPECT_TRUE(clock.emitted);
}

TEST(AnchorClock, SteadyDeliveryGivesOneAnchorPerFiveSecondsOfAudio) {
  AnchorClock clock;
  std::vector<Anchor> anchors;
  // Constant latency: each 100 ms block arrives 100 ms after the last.
  for (int i = 1; i <= 251; ++i) {
    for (const Anchor& a : advance_anchor_clock(clock, BLOCK, RATE, 0, 1'000'000 + i * 100)) anchors.push_back(a);
  }
  // The first block, then one per 5000 ms window of the 25.1 s, each
  // recorded when the window after it closes.
  ASSERT_EQ(anchors.size(), 5u);
  EXPECT_EQ(anchors[0], (Anchor{100, 1'000'100}));
  // With the first anchor at 100 ms, the others must sit at 5100, 10100, 15100 and 20100.
  for (std::size_t k = 1; k < anchors.size(); ++k) {
    EXPECT_EQ(anchors[k].audio_ms - anchors[k - 1].audio_ms, 5000u);
  }
}

TEST(AnchorClock, TheWindowsEarliestDeliveredPointIsTheOneRecorded) {
  AnchorClock clock;
  advance_anchor_clock(clock, BLOCK, RATE, 0, 10'100);  // gap 10000
  advance_anchor_clock(clock, BLOCK, RATE, 0, 10'150);  // audio 200, gap 9950: the new best
  std::vector<Anchor> anchors;
  // Block i ends at i * 100 ms of audio and arrives with a gap of 10020, worse than 9950, so none
  // of these may replace the second block as the best point.
  for (int i = 3; i <= 52; ++i) {
    for (const Anchor& a : advance_anchor_clock(clock, BLOCK, RATE, 0, 10'000 + i * 100 + 20)) anchors.push_back(a);
  }
  ASSERT_FALSE(anchors.empty());
  EXPECT_EQ(anchors.front(), (Anchor{200, 10'150}));
}

struct StallCase {
  // Delay of the third block beyond its regular 100 ms.
  std::int64_t extra_ms;
  std::size_t anchors;
};

class AnchorStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(AnchorStall, AJumpOfMoreThan250MsIsRecordedAtOnce) {
  AnchorClock clock;
  advance_anchor_clock(clock, BLOCK, RATE, 0, 10'100);  // best (100, 10100), recorded
  advance_anchor_clock(clock, BLOCK, RATE, 0, 10'180);  // better, not recorded yet
  // The second block's gap is 10180 - 200 = 9980. This one ends at 300 ms, so its gap is 9980 +
  // extra_ms and the jump is exactly extra_ms.
  const auto anchors = advance_anchor_clock(clock, BLOCK, RATE, 0, 10'180 + 100 + GetParam().extra_ms);
  ASSERT_EQ(anchors.size(), GetParam().anchors);
  // The pending best point has to come out before the late one, which keeps the anchors in audio
  // order.
  if (GetParam().anchors == 2) {
    EXPECT_EQ(anchors[0], (Anchor{200, 10'180}));
    EXPECT_EQ(anchors[1], (Anchor{300, 10'280 + GetParam().extra_ms}));
  }
}

// Both sides of the limit: a jump of exactly 250 ms is still tolerated, 251 ms is not.
INSTANTIATE_TEST_SUITE_P(Jumps, AnchorStall, ::testing::Values(StallCase{250, 0}, StallCase{251, 2}));

TEST(AnchorClock, ARateOfZeroCountsAsOneHertzAndTheOffsetShiftsTheAudioTime) {
  AnchorClock clock;
  // At 1 Hz two samples last 2000 ms, and the offset of 700 makes it 2700.
  EXPECT_EQ(advance_anchor_clock(clock, 2, 0, 700, 5'000), (std::vector<Anchor>{{2700, 5'000}}));
}

}  // namespace
}  // namespace tavik::recorder_services
