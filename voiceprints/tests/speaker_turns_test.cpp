// Speaker turns from window votes: the hysteresis and change points of one
// window, the speech regions, change peaks and overlap regions read off the
// tallies, the live view, and the nearest-label fill.

#include "tavik/voiceprints/speaker_turns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tavik::voiceprints {
namespace {

double t(std::size_t frame) { return static_cast<double>(frame) * FRAME_STEP_S + FRAME_OFFSET_S; }

// Frames in which local speaker `s` has probability `p` over [from, to).
void set(std::vector<ActivityFrame>& frames, std::size_t s, std::size_t from, std::size_t to, float p) {
  if (frames.size() < to) frames.resize(to, ActivityFrame{0.0f, 0.0f, 0.0f});
  for (std::size_t f = from; f < to; ++f) frames[f][s] = p;
}

FrameTally one_window(const std::vector<ActivityFrame>& frames, double hop_frames = 1.0 / FRAME_STEP_S) {
  FrameTally tally;
  tally.hop_frames = hop_frames;
  tally_segmentation_window(tally, 0, frames);
  return tally;
}

std::vector<std::size_t> marked(const FrameTally& tally) {
  std::vector<std::size_t> out;
  for (std::size_t f = 0; f < tally.change.size(); ++f) {
    if (tally.change[f] > 0) out.push_back(f);
  }
  return out;
}

std::vector<std::size_t> range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t f = from; f <= to; ++f) out.push_back(f);
  return out;
}

TEST(FrameTally, ASpeakerTurnsOnAtOnsetAndOffBelowOffset) {
  std::vector<ActivityFrame> frames = {{0.6f, 0, 0}, {0.45f, 0, 0}, {0.45f, 0, 0}, {0.35f, 0, 0}, {0.45f, 0, 0}};
  EXPECT_EQ(one_window(frames).speech, (std::vector<std::uint32_t>{1, 1, 1, 0, 0}));
  std::vector<ActivityFrame> hovering(40, ActivityFrame{0.45f, 0.45f, 0.45f});
  EXPECT_EQ(one_window(hovering).speech, std::vector<std::uint32_t>(40, 0)) << "0.45 never switches a speaker on";
}

TEST(FrameTally, EqualProbabilitiesChooseTheHigherSpeaker) {
  // Speaker 0 alone, then 0 and 1 equally sure: the chosen speaker becomes 1
  // (a change at frame 30), and both active count as overlap.
  std::vector<ActivityFrame> frames;
  set(frames, 0, 0, 60, 0.8f);
  set(frames, 1, 30, 60, 0.8f);
  const FrameTally tally = one_window(frames);
  EXPECT_EQ(marked(tally), range(18, 42));
  EXPECT_EQ(tally.overlap[29], 0u);
  EXPECT_EQ(tally.overlap[30], 1u);
}

struct ChangeCase {
  std::string name;
  std::size_t b_starts;             // speaker 1 from this frame to 200
  bool a_resumes_instead = false;   // speaker 0 comes back instead of speaker 1
  std::vector<std::size_t> marked;  // frames within 12 of a change
};

class ChangePoints : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangePoints, AreMarkedTwelveFramesEachSide) {
  std::vector<ActivityFrame> frames;
  set(frames, 0, 0, 100, 0.9f);
  set(frames, GetParam().a_resumes_instead ? 0 : 1, GetParam().b_starts, 200, 0.9f);
  const FrameTally tally = one_window(frames);
  EXPECT_EQ(marked(tally), GetParam().marked);
  EXPECT_EQ(tally.covering, std::vector<std::uint32_t>(200, 1));
}

INSTANTIATE_TEST_SUITE_P(
    FrameTally, ChangePoints,
    ::testing::Values(ChangeCase{"AcrossASilentGapAtItsMiddle", 120, false, range(98, 122)},
                      ChangeCase{"RightAfterTheOtherSpeaker", 100, false, range(88, 112)},
                      ChangeCase{"NoneWhenTheSameSpeakerResumes", 110, true, {}}),
    [](const auto& info) { return info.param.name; });

TEST(FrameTally, PlacesWindowsByTheirStepAndKeepsTheFirstWindowsLength) {
  FrameTally tally;
  tally.hop_frames = 1.0 / FRAME_STEP_S;  // 59.259…: window 1 starts at frame 59, window 2 at 119
  tally_segmentation_window(tally, 0, std::vector<ActivityFrame>(100, ActivityFrame{0.9f, 0, 0}));
  tally_segmentation_window(tally, 1, std::vector<ActivityFrame>(120, ActivityFrame{0.9f, 0, 0}));
  EXPECT_EQ(tally.frames_per_window, 100u);
  EXPECT_EQ(tally.windows_seen, 2u);
  ASSERT_EQ(tally.covering.size(), 159u) << "frames past the first window's length are ignored";
  EXPECT_EQ(tally.covering[58], 1u);
  EXPECT_EQ(tally.covering[59], 2u);
  EXPECT_EQ(tally.covering[99], 2u);
  EXPECT_EQ(tally.covering[100], 1u);
  EXPECT_EQ(tally.speech, tally.covering);
  tally_segmentation_window(tally, 5, {});
  EXPECT_EQ(tally.windows_seen, 6u) << "a window without frames still counts";
  EXPECT_EQ(tally.covering.size(), 159u);
}

// Counters of a single covering window: speech where `speech` is true.
struct Counters {
  std::vector<std::uint32_t> covering, speech, change, overlap;
  explicit Counters(std::size_t frames) : covering(frames, 10), speech(frames, 0), change(frames, 0), overlap(frames, 0) {}
  void speak(std::size_t from, std::size_t to) {
    for (std::size_t f = from; f < to; ++f) speech[f] = 10;
  }
  TurnSet turns(double duration_s = 1000.0) const { return turns_from_tally(covering, speech, change, overlap, duration_s); }
};

struct RegionCase {
  std::string name;
  std::vector<std::pair<std::size_t, std::size_t>> speech;
  std::vector<std::pair<std::size_t, std::size_t>> turns;  // in frames
};

class SpeechRegions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(SpeechRegions, CloseShortGapsAndDropShortRegions) {
  Counters counters(300);
  for (const auto& [from, to] : GetParam().speech) counters.speak(from, to);
  std::vector<TurnSpan> expected;
  for (const auto& [from, to] : GetParam().turns) expected.push_back({t(from), t(to)});
  EXPECT_EQ(counters.turns().turns, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, SpeechRegions,
    ::testing::Values(RegionCase{"GapOf11IsClosed", {{10, 50}, {61, 100}}, {{10, 100}}},
                      RegionCase{"GapOf12IsNot", {{10, 50}, {62, 100}}, {{10, 50}, {62, 100}}},
                      RegionCase{"FiveFramesMakeNoTurn", {{10, 15}}, {}},
                      RegionCase{"SixFramesMakeOne", {{10, 16}}, {{10, 16}}},
                      RegionCase{"SilenceMakesNone", {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Turns, HalfTheWindowsVotingSpeechIsEnough) {
  Counters counters(100);
  for (std::size_t f = 20; f < 40; ++f) counters.speech[f] = 5;
  for (std::size_t f = 40; f < 60; ++f) counters.speech[f] = 4;
  EXPECT_EQ(counters.turns().turns, (std::vector<TurnSpan>{{t(20), t(40)}}));
}

struct PeakCase {
  std::string name;
  std::vector<std::pair<std::size_t, std::uint32_t>> change;  // frame, votes of 10
  std::vector<std::size_t> cuts;                              // turn boundaries inside [0, 200)
};

class ChangePeaks : public ::testing::TestWithParam<PeakCase> {};

TEST_P(ChangePeaks, CutTheSpeechWhereTheyStay) {
  Counters counters(200);
  counters.speak(0, 200);
  for (const auto& [frame, votes] : GetParam().change) counters.change[frame] = votes;
  std::vector<TurnSpan> expected;
  std::size_t from = 0;
  for (const std::size_t cut : GetParam().cuts) {
    expected.push_back({t(from), t(cut)});
    from = cut;
  }
  expected.push_back({t(from), t(200)});
  EXPECT_EQ(counters.turns().turns, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, ChangePeaks,
    ::testing::Values(PeakCase{"AStrongerPeakWithin18FramesReplaces", {{100, 4}, {110, 5}}, {110}},
                      PeakCase{"AnEqualPeakWithin18FramesIsDropped", {{100, 5}, {110, 5}}, {100}},
                      PeakCase{"PeaksEighteenFramesApartBothCut", {{100, 4}, {118, 5}}, {100, 118}},
                      PeakCase{"BelowTheVoteThereIsNoPeak", {{100, 2}}, {}},
                      PeakCase{"AnEvenRunPeaksAtItsLaterMiddle", {{100, 5}, {101, 5}, {102, 5}, {103, 5}}, {102}}),
    [](const auto& info) { return info.param.name; });

TEST(Turns, AChangeCloseToTheRegionStartMovesTheStart) {
  Counters near(200);
  near.speak(50, 150);
  near.change[55] = 5;
  EXPECT_EQ(near.turns().turns, (std::vector<TurnSpan>{{t(55), t(150)}}));
  Counters six(200);
  six.speak(50, 150);
  six.change[56] = 5;
  EXPECT_EQ(six.turns().turns, (std::vector<TurnSpan>{{t(50), t(56)}, {t(56), t(150)}}));
}

TEST(Turns, TheLastTurnAndOverlapsEndByTheTracksEnd) {
  Counters counters(200);
  counters.speak(0, 200);
  counters.change[100] = 5;
  for (std::size_t f = 150; f < 200; ++f) counters.overlap[f] = 6;
  const double duration_s = t(180);
  const TurnSet set = counters.turns(duration_s);
  EXPECT_EQ(set.turns, (std::vector<TurnSpan>{{t(0), t(100)}, {t(100), duration_s}}));
  EXPECT_EQ(set.overlaps, (std::vector<TurnSpan>{{t(150), duration_s}}));
}

TEST(Turns, OverlapNeedsMoreThanHalfTheWindowsAndSixFrames) {
  Counters counters(100);
  for (std::size_t f = 10; f < 20; ++f) counters.overlap[f] = 5;  // exactly half: not overlap
  for (std::size_t f = 30; f < 35; ++f) counters.overlap[f] = 6;  // five frames: too short
  for (std::size_t f = 50; f < 56; ++f) counters.overlap[f] = 6;
  EXPECT_EQ(counters.turns().overlaps, (std::vector<TurnSpan>{{t(50), t(56)}}));
}

TEST(Turns, ATallyWithoutWindowsHasNone) {
  FrameTally tally;
  tally.hop_frames = 59.0;
  EXPECT_EQ(finish_turns(std::move(tally), 10.0), TurnSet{});
}

TEST(TurnsSoFar, ReturnSettledSpansThreeSecondsBeforeTheEnd) {
  FrameTally tally;
  tally.hop_frames = 1.0 / FRAME_STEP_S;
  const std::vector<ActivityFrame> speech(589, ActivityFrame{0.9f, 0, 0});
  tally_segmentation_window(tally, 0, speech);
  EXPECT_EQ(turns_so_far(tally), TurnSet{}) << "59 settled frames end under 3 s";

  // Speaker 0 for 3 s, silence, then speaker 0 again in every window.
  std::vector<ActivityFrame> frames(589, ActivityFrame{0, 0, 0});
  FrameTally live;
  live.hop_frames = 1.0 / FRAME_STEP_S;
  for (std::uint64_t k = 0; k < 12; ++k) {
    const std::size_t first = static_cast<std::size_t>(std::llround(static_cast<double>(k) * live.hop_frames));
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::size_t f = first + i;
      frames[i][0] = (f < 178 || f >= 400) ? 0.9f : 0.0f;
    }
    tally_segmentation_window(live, k, frames);
  }
  // 12 windows settle round(12 × 59.26) = 711 frames (12 s); spans ending
  // after 9 s are not yet final.
  const TurnSet so_far = turns_so_far(live);
  EXPECT_EQ(so_far.turns, (std::vector<TurnSpan>{{t(0), t(178)}}));
}

TEST(FillLabels, LendTheNearestLabel) {
  const std::vector<TurnSpan> spans = {{0.0, 1.0}, {2.0, 3.0}, {4.0, 6.0}, {10.0, 11.0}};
  using Labels = std::vector<std::optional<std::uint32_t>>;
  EXPECT_EQ(fill_labels_from_nearest(spans, Labels{7, std::nullopt, 9, std::nullopt}), (Labels{7, 9, 9, 9}))
      << "equal gaps of 1 s: the longer neighbour wins";
  EXPECT_EQ(fill_labels_from_nearest(spans, Labels{std::nullopt, 4, std::nullopt, std::nullopt}), (Labels{4, 4, 4, 4}));
  EXPECT_EQ(fill_labels_from_nearest(spans, Labels(4)), Labels(4)) << "nothing to lend";
  const std::vector<TurnSpan> even = {{0.0, 1.0}, {2.0, 3.0}, {4.0, 5.0}};
  EXPECT_EQ(fill_labels_from_nearest(even, Labels{1, std::nullopt, 2}), (Labels{1, 1, 2}))
      << "equal gaps and lengths: the earlier one";
  EXPECT_EQ(fill_labels_from_nearest(even, Labels{1, std::nullopt}), (Labels{1, 1, 1}))
      << "labels missing at the end count as none";
}

}  // namespace
}  // namespace tavik::voiceprints
