// Segmentation windows over a track: the stream's windows whatever the
// slice sizes, the powerset decoding, and the model outputs it refuses.

#include "tavik/voiceprints/segmentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "segmentation_run.h"
#include "test_models.h"

namespace tavik::voiceprints {
namespace {

using testing::load_segmenter;
using testing::pulsed_voice;
using testing::samples_of_ms;
using testing::TONE_HZ;

// Voices taking turns every `turn_ms`: voice 0, voice 1, voice 0, …
std::vector<float> alternating(std::size_t total_ms, std::size_t turn_ms) {
  std::vector<float> track;
  for (std::size_t at = 0, turn = 0; at < total_ms; at += turn_ms, ++turn) {
    const auto voice = pulsed_voice(TONE_HZ[turn % 2], std::min(turn_ms, total_ms - at));
    track.insert(track.end(), voice.begin(), voice.end());
  }
  return track;
}

TEST(SegmentationStream, StepsInSamplesAndFrames) {
  const SegmentationStream second = new_segmentation_stream(1.0f);
  EXPECT_EQ(second.step_samples, 16000u);
  EXPECT_DOUBLE_EQ(second.tally.hop_frames, 1.0 / 0.016875);
  EXPECT_EQ(second.buffer.capacity(), SEGMENTATION_WINDOW_SAMPLES);
  EXPECT_EQ(new_segmentation_stream(0.0f).step_samples, 1u);
  EXPECT_EQ(new_segmentation_stream(-2.0f).step_samples, 1u);
  EXPECT_EQ(new_segmentation_stream(std::nanf("")).step_samples, 1u);
  const SegmentationStream long_step = new_segmentation_stream(25.0f);
  EXPECT_EQ(long_step.step_samples, SEGMENTATION_WINDOW_SAMPLES) << "a step past the window is the window";
  EXPECT_DOUBLE_EQ(long_step.tally.hop_frames, 10.0 / 0.016875);
}

struct PushCase {
  std::string name;
  std::size_t samples;
  std::uint64_t windows_during_push;
  std::size_t buffered;
};

class SegmentationPush : public ::testing::TestWithParam<PushCase> {};

TEST_P(SegmentationPush, RunsEveryCompleteWindow) {
  SegmentationModel model = load_segmenter("good");
  SegmentationStream stream = new_segmentation_stream(1.0f);
  const std::vector<float> audio = pulsed_voice(TONE_HZ[0], GetParam().samples / 16);
  ASSERT_TRUE(segmentation_push(stream, model, audio));
  EXPECT_EQ(stream.tally.windows_seen, GetParam().windows_during_push);
  EXPECT_EQ(stream.buffer.size(), GetParam().buffered);
  EXPECT_EQ(stream.samples_pushed, GetParam().samples);
  const double duration_s = static_cast<double>(GetParam().samples) / 16000.0;
  const auto turns = segmentation_finish(std::move(stream), model, duration_s);
  ASSERT_TRUE(turns) << turns.error().to_string();
  if (GetParam().samples == 0) {
    EXPECT_EQ(*turns, TurnSet{});
  } else {
    ASSERT_EQ(turns->turns.size(), 1u) << "one voice pausing briefly is one turn";
    EXPECT_NEAR(turns->turns.front().start_s, 0.0, 0.05);
    EXPECT_LE(turns->turns.front().end_s, duration_s);
    EXPECT_GT(turns->turns.front().end_s, duration_s - 0.25);
  }
}

INSTANTIATE_TEST_SUITE_P(Segmentation, SegmentationPush,
                         ::testing::Values(PushCase{"NoAudio", 0, 0, 0}, PushCase{"OneSecond", 16000, 0, 16000},
                                           PushCase{"OneWindow", 160000, 1, 144000},
                                           PushCase{"TwoWindows", 176000, 2, 144000},
                                           PushCase{"AlmostTwo", 170000, 1, 154000}),
                         [](const auto& info) { return info.param.name; });

TEST(SegmentationStream, SliceSizesChangeNothing) {
  SegmentationModel model = load_segmenter("good");
  const std::vector<float> track = alternating(25000, 5000);
  const double duration_s = static_cast<double>(track.size()) / 16000.0;

  SegmentationStream whole = new_segmentation_stream(1.0f);
  ASSERT_TRUE(segmentation_push(whole, model, track));
  const FrameTally whole_tally = whole.tally;
  const auto whole_turns = segmentation_finish(std::move(whole), model, duration_s);
  ASSERT_TRUE(whole_turns);
  ASSERT_GE(whole_turns->turns.size(), 5u);

  for (const std::size_t slice : {std::size_t{1}, std::size_t{320}, std::size_t{160000}}) {
    SegmentationStream stream = new_segmentation_stream(1.0f);
    for (std::size_t at = 0; at < track.size(); at += slice) {
      const std::size_t count = std::min(slice, track.size() - at);
      ASSERT_TRUE(segmentation_push(stream, model, std::span<const float>(track).subspan(at, count)));
    }
    EXPECT_EQ(stream.tally, whole_tally) << slice;
    const auto turns = segmentation_finish(std::move(stream), model, duration_s);
    ASSERT_TRUE(turns);
    EXPECT_EQ(*turns, *whole_turns) << slice;
  }
}

TEST(SegmentationStream, AModelServesStreamsOneAfterAnother) {
  SegmentationModel model = load_segmenter("good");
  const std::vector<float> track = alternating(12000, 4000);
  TurnSet first;
  for (int round = 0; round < 2; ++round) {
    SegmentationStream stream = new_segmentation_stream(1.0f);
    ASSERT_TRUE(segmentation_push(stream, model, track));
    const auto turns = segmentation_finish(std::move(stream), model, 12.0);
    ASSERT_TRUE(turns);
    if (round == 0) first = *turns;
    EXPECT_EQ(*turns, first);
  }
}

TEST(SegmentationStream, AWrongOutputShapeStopsThePushWithTheWindowKept) {
  SegmentationModel model = load_segmenter("last-dim-3");
  SegmentationStream stream = new_segmentation_stream(1.0f);
  const std::vector<float> audio = pulsed_voice(TONE_HZ[0], 10625);  // 170,000 samples
  const auto pushed = segmentation_push(stream, model, audio);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().kind(), VoiceprintError::Kind::Decode);
  EXPECT_EQ(pushed.error().to_string(), "decode: segmentation output shape [1, 589, 3]");
  EXPECT_EQ(stream.buffer.size(), SEGMENTATION_WINDOW_SAMPLES);
  EXPECT_EQ(stream.samples_pushed, 170000u);
  EXPECT_EQ(stream.tally.windows_seen, 0u);
  const auto finished = segmentation_finish(std::move(stream), model, 10.625);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().to_string(), "decode: segmentation output shape [1, 589, 3]");
}

TEST(SegmentationStream, AModelWithoutOutputIsRefused) {
  SegmentationModel model = load_segmenter("no-output");
  SegmentationStream stream = new_segmentation_stream(1.0f);
  ASSERT_TRUE(segmentation_push(stream, model, pulsed_voice(TONE_HZ[0], 1000)));
  const auto finished = segmentation_finish(std::move(stream), model, 1.0);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().to_string(), "decode: the segmentation model has no output");
}

TEST(SegmentationStream, NanScoresFindNoSpeech) {
  SegmentationModel model = load_segmenter("nan");
  SegmentationStream stream = new_segmentation_stream(1.0f);
  ASSERT_TRUE(segmentation_push(stream, model, alternating(12000, 4000)));
  const auto turns = segmentation_finish(std::move(stream), model, 12.0);
  ASSERT_TRUE(turns) << turns.error().to_string();
  EXPECT_EQ(*turns, TurnSet{});
}

TEST(PowersetFrames, ASoftmaxOverTheSevenClasses) {
  std::vector<ActivityFrame> frames;
  decode_powerset_frames(std::vector<float>(7, 0.25f), frames);
  ASSERT_EQ(frames.size(), 1u);
  for (const float activity : frames[0]) EXPECT_NEAR(activity, 3.0f / 7.0f, 1e-6f);

  decode_powerset_frames(std::vector<float>{0, 0, 0, 0, 30, 0, 0, -5, -5, -5, 40, -5, -5, -5, 1, 2}, frames);
  ASSERT_EQ(frames.size(), 2u) << "a remainder of fewer than seven scores is ignored";
  EXPECT_NEAR(frames[0][0], 1.0f, 1e-6f);
  EXPECT_NEAR(frames[0][1], 1.0f, 1e-6f);
  EXPECT_NEAR(frames[0][2], 0.0f, 1e-6f);
  EXPECT_NEAR(frames[1][2], 1.0f, 1e-6f);
  EXPECT_NEAR(frames[1][0], 0.0f, 1e-6f);

  decode_powerset_frames(std::vector<float>(6, 1.0f), frames);
  EXPECT_TRUE(frames.empty());
  decode_powerset_frames(std::vector<float>{1e30f, 1e30f, 0, 0, 0, 0, 0}, frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NEAR(frames[0][0], 0.5f, 1e-6f) << "the largest score is taken out before exp";
}

}  // namespace
}  // namespace tavik::voiceprints
