/*
 * Drives clip_gain_step with made-up times and sample blocks and checks how the gain follows the
 * share of clipped samples. The first call opens a window; later calls add samples until 1500 ms
 * have passed, when the window is judged and the gain may change. The return value says whether
 * the gain changed. All memory between calls lies in ClipGainState, so each test starts with a
 * state of its own.
 */
#include <gtest/gtest.h>

#include "tavik/audio_engine/clip_gain.h"

namespace tavik::audio_engine {
namespace {

// 1000 samples of which `clipped` are at full scale.
std::vector<std::int16_t> window(std::size_t clipped) {
  std::vector<std::int16_t> s(1000, 1000);
  for (std::size_t i = 0; i < clipped; ++i) s[i] = (i % 2 == 0) ? 32767 : -32768;
  return s;
}

TEST(ClipGainStep, FirstCallOnlyOpensTheWindow) {
  auto state = ClipGainState::starting_at(0.8f, 0.8f);
  EXPECT_FALSE(clip_gain_step(state, window(1000), 0));
  EXPECT_TRUE(state.window_open);
  EXPECT_EQ(state.window_samples, 1000u);
}

TEST(ClipGainStep, WindowIsEvaluatedFrom1500ms) {
  auto state = ClipGainState::starting_at(0.8f, 0.8f);
  clip_gain_step(state, window(500), 0);
  EXPECT_FALSE(clip_gain_step(state, window(500), 1499));
  EXPECT_FLOAT_EQ(state.gain, 0.8f);
  EXPECT_TRUE(clip_gain_step(state, window(500), 1500));
  EXPECT_FLOAT_EQ(state.gain, 0.64f);
}

// 10 clipped samples in 1000 are exactly 1% and leave the gain alone; 11 are 1.1% and lower it.
// The empty first call opens the window without adding samples that would shift the share.
TEST(ClipGainStep, ExactlyOnePercentDoesNotLower) {
  auto state = ClipGainState::starting_at(0.8f, 0.8f);
  clip_gain_step(state, {}, 0);
  EXPECT_FALSE(clip_gain_step(state, window(10), 1500));
  auto state2 = ClipGainState::starting_at(0.8f, 0.8f);
  clip_gain_step(state2, {}, 0);
  EXPECT_TRUE(clip_gain_step(state2, window(11), 1500));
}

TEST(ClipGainStep, OnlySamplesAbove32439CountAsClipped) {
  auto state = ClipGainState::starting_at(0.8f, 0.8f);
  clip_gain_step(state, {}, 0);
  std::vector<std::int16_t> s(100, 32439);
  s[0] = 32440;
  s[1] = -32440;
  // At 10 ms the window is still open, so its count can be read before any judgement. Of the 100
  // samples only 32440 and -32440 count.
  clip_gain_step(state, s, 10);
  EXPECT_EQ(state.window_clipped, 2u);
}

// A scripted run of windows: (time, clipped samples per 1000) → expected
// gain after the call.
struct Step {
  std::uint64_t now_ms;
  std::size_t clipped;
  float gain_after;
  bool changed;
};

struct SequenceCase {
  const char* name;
  float start_gain;
  float max_gain;
  std::vector<Step> steps;
};

class GainSequence : public ::testing::TestWithParam<SequenceCase> {};

// Calls lie at least 1500 ms apart, so each one judges a window. The small tolerance allows for
// float rounding over repeated multiplication.
TEST_P(GainSequence, FollowsTheRule) {
  const auto& c = GetParam();
  auto state = ClipGainState::starting_at(c.start_gain, c.max_gain);
  clip_gain_step(state, {}, 0);
  for (const auto& step : c.steps) {
    const bool changed = clip_gain_step(state, window(step.clipped), step.now_ms);
    EXPECT_EQ(changed, step.changed) << "at " << step.now_ms;
    EXPECT_NEAR(state.gain, step.gain_after, 1e-5) << "at " << step.now_ms;
  }
}

// Lowering multiplies by 0.8 and raising by 1.12, held between 0.2 and max_gain: 0.22 would fall
// to 0.176 and stops at 0.2, 0.95 would rise to 1.064 and stops at 1.0. The wait for a raise runs
// from the first clean window, not from the last lowering: after clipping at 20000 the clean wait
// starts at 21500, so 50000 is too early and 51500 raises 0.4 to 0.448.
INSTANTIATE_TEST_SUITE_P(
    Cases, GainSequence,
    ::testing::Values(
        SequenceCase{"floor_is_0_2", 0.22f, 1.0f, {{1500, 500, 0.2f, true}, {4500, 500, 0.2f, false}}},
        SequenceCase{"lowered_at_most_every_3s",
                     1.0f,
                     1.0f,
                     {{1500, 500, 0.8f, true},
                      {3000, 500, 0.8f, false},
                      {4500, 500, 0.64f, true},
                      {6000, 500, 0.64f, false},
                      {7500, 500, 0.512f, true}}},
        SequenceCase{"raised_after_30_clean_seconds",
                     0.5f,
                     1.0f,
                     {{1500, 0, 0.5f, false},
                      {31500, 0, 0.56f, true},
                      {33000, 0, 0.56f, false},
                      {61500, 0, 0.6272f, true}}},
        SequenceCase{"clipping_restarts_the_clean_wait",
                     0.5f,
                     1.0f,
                     {{1500, 0, 0.5f, false},
                      {20000, 500, 0.4f, true},
                      {21500, 0, 0.4f, false},
                      {50000, 0, 0.4f, false},
                      {51500, 0, 0.448f, true}}},
        SequenceCase{"raise_stops_at_max_gain", 0.95f, 1.0f, {{1500, 0, 0.95f, false}, {31500, 0, 1.0f, true}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::audio_engine
