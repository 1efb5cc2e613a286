// Laying chunks end to end and levelling the two tracks.

#include "tavik/compress/meeting_tracks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::compress {
namespace {

TEST(MeetingTracks, PadsTheShorterTrackOfAChunkAndKeepsBothTracksEqual) {
  MeetingTracks tracks;
  const std::vector<std::int16_t> ten(10, 1);
  const std::vector<std::int16_t> twelve(12, 2);
  const std::vector<std::int16_t> three(3, 3);
  tracks.append_chunk(&ten, &twelve);     // system longer: mic padded
  tracks.append_chunk(&three, nullptr);   // no system file: zeros
  tracks.append_chunk(nullptr, nullptr);  // nothing at all: nothing
  ASSERT_EQ(tracks.mic.size(), 15u);
  ASSERT_EQ(tracks.system.size(), 15u);
  EXPECT_EQ(tracks.mic[9], 1);
  EXPECT_EQ(tracks.mic[10], 0);
  EXPECT_EQ(tracks.mic[11], 0);
  EXPECT_EQ(tracks.mic[12], 3);
  EXPECT_EQ(tracks.system[11], 2);
  EXPECT_EQ(tracks.system[12], 0);
}

// n samples whose RMS and peak are the given fractions of full scale: one
// sample at the peak, the rest at the level that makes up the RMS.
std::vector<std::int16_t> with_rms_and_peak(std::size_t n, double rms, double peak) {
  const double rest = std::sqrt((rms * rms * n - peak * peak) / static_cast<double>(n - 1));
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double level = i == 0 ? peak : rest;
    out[i] = static_cast<std::int16_t>(std::lround((i % 2 == 0 ? 1 : -1) * level * 32767.0));
  }
  return out;
}

TEST(TrackGain, BringsTheRmsToATenthWithoutPushingThePeakPastNinetyFivePercent) {
  EXPECT_NEAR(track_gain(with_rms_and_peak(10000, 0.05, 0.06)), 2.0f, 0.001f);
  EXPECT_NEAR(track_gain(with_rms_and_peak(10000, 0.05, 0.5)), 1.9f, 0.001f);
  EXPECT_NEAR(track_gain(with_rms_and_peak(10000, 0.2, 0.3)), 0.5f, 0.001f);
  EXPECT_EQ(track_gain(std::vector<std::int16_t>(1000, 0)), 1.0f);
  EXPECT_EQ(track_gain(std::vector<std::int16_t>(1000, 3)), 1.0f);  // RMS 0.00009
  EXPECT_EQ(track_gain({}), 1.0f);
  // −32768 counts as a peak of 32768.
  std::vector<std::int16_t> full(10000, 1605);
  full[0] = -32768;
  EXPECT_NEAR(track_gain(full), 0.95f * 32767.0f / 32768.0f, 1e-6f);
}

TEST(ScaleSample, RoundsHalvesAwayFromZeroAndClamps) {
  EXPECT_EQ(scale_sample(3, 0.5f), 2);
  EXPECT_EQ(scale_sample(-3, 0.5f), -2);
  EXPECT_EQ(scale_sample(20000, 2.0f), 32767);
  EXPECT_EQ(scale_sample(-20000, 2.0f), -32768);
  EXPECT_EQ(scale_sample(-32768, 1.0f), -32768);
}

TEST(LevelledMeetingSamples, InterleavesMicLeftSystemRightOrKeepsTheMicAlone) {
  MeetingTracks tracks;
  const std::vector<std::int16_t> silent_mic(4, 0);
  const std::vector<std::int16_t> system{1000, -1000, 1000, -1000};
  tracks.append_chunk(&silent_mic, &system);
  const auto stereo = levelled_meeting_samples(tracks, true);
  // The silent mic keeps gain 1; the system goes to RMS 0.1 (3277).
  EXPECT_EQ(stereo, (std::vector<std::int16_t>{0, 3277, 0, -3277, 0, 3277, 0, -3277}));
  EXPECT_EQ(levelled_meeting_samples(tracks, false), silent_mic);
}

}  // namespace
}  // namespace tavik::compress
