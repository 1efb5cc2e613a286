#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavik/audio_engine/resampler16k.h"
#include "tavik/testing/captured_log.h"

namespace tavik::audio_engine {
namespace {

std::vector<float> sine(std::size_t frames, std::uint16_t channels, std::uint32_t rate, float hz) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v =
        0.5f * std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(i) / static_cast<float>(rate));
    for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

TEST(Resampler16k, PassesThrough16kSampleForSample) {
  Resampler16k r(16000, 1);
  std::vector<Frame> frames;
  std::vector<float> in(640);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) / 1000.0f;
  r.push(in, frames);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1][5], float_to_i16(325.0f / 1000.0f));
  r.push(std::vector<float>(100, 0.1f), frames);
  EXPECT_EQ(frames.size(), 2u);
  r.push(std::vector<float>(220, 0.1f), frames);
  EXPECT_EQ(frames.size(), 3u);
}

TEST(Resampler16k, ConvertsFloatsByTheFixedRules) {
  EXPECT_EQ(float_to_i16(1.0f), 32767);
  EXPECT_EQ(float_to_i16(1.5f), 32767);
  EXPECT_EQ(float_to_i16(-1.0f), -32767);
  EXPECT_EQ(float_to_i16(0.5f), 16384);
  EXPECT_EQ(float_to_i16(-0.5f), -16384);
  EXPECT_EQ(float_to_i16(std::nanf("")), 0);
  EXPECT_EQ(float_to_i16(0.0f), 0);
}

TEST(Resampler16k, FlushPadsPassthroughRemainderToOneFrame) {
  Resampler16k r(16000, 1);
  std::vector<Frame> frames;
  r.push(std::vector<float>(10, 0.25f), frames);
  EXPECT_TRUE(frames.empty());
  r.flush(frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][9], float_to_i16(0.25f));
  EXPECT_EQ(frames[0][10], 0);
  EXPECT_EQ(frames[0][319], 0);
  EXPECT_EQ(r.output_samples(), 320u);
}

TEST(Resampler16k, FlushWithNothingPendingGivesNoFrame) {
  for (const std::uint32_t rate : {16000u, 48000u}) {
    Resampler16k r(rate, 1);
    std::vector<Frame> frames;
    r.flush(frames);
    EXPECT_TRUE(frames.empty()) << rate;
    EXPECT_EQ(r.output_samples(), 0u);
  }
}

TEST(Resampler16k, StereoIsAveragedAndWholeBlocksProduceOutput) {
  Resampler16k r(48000, 2);
  std::vector<Frame> frames;
  r.push(sine(1023, 2, 48000, 440.0f), frames);
  EXPECT_EQ(r.input_samples(), 1023u);
  EXPECT_EQ(r.output_samples(), 0u);
  r.push(sine(1, 2, 48000, 440.0f), frames);
  EXPECT_EQ(r.output_samples(), 1024u * 16000u / 48000u);
  // A trailing incomplete group becomes the mean of what it has.
  r.push(std::vector<float>{0.2f, 0.4f, 0.6f}, frames);
  EXPECT_EQ(r.input_samples(), 1026u);
}

// Exact output counts: after k whole blocks ⌊k × 1024 × 16000 ÷ rate⌋
// samples; flush pads the last block and the last frame.
struct CountCase {
  std::uint32_t rate;
  std::uint16_t channels;
  std::size_t input_frames;
};

class ResamplerCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(ResamplerCounts, OutputLengthFollowsTheBlocksAndFlushPadsWithZeros) {
  const auto c = GetParam();
  Resampler16k r(c.rate, c.channels);
  std::vector<Frame> frames;
  const auto input = sine(c.input_frames, c.channels, c.rate, 300.0f);
  // Pushed in uneven pieces, as device packets arrive.
  std::size_t offset = 0;
  std::size_t piece = 441;
  while (offset < input.size()) {
    const std::size_t n = std::min(piece * c.channels, input.size() - offset);
    r.push(std::span(input).subspan(offset, n), frames);
    offset += n;
    piece = piece == 441 ? 97 : 441;
  }
  const std::uint64_t blocks = c.input_frames / 1024;
  const std::uint64_t due = blocks * 1024 * 16000 / c.rate;
  EXPECT_EQ(r.output_samples(), due);
  EXPECT_EQ(frames.size(), due / 320);

  r.flush(frames);
  const std::uint64_t all_blocks = (c.input_frames + 1023) / 1024;
  const std::uint64_t resampled = all_blocks * 1024 * 16000 / c.rate;
  const std::uint64_t padded = (resampled + 319) / 320 * 320;
  EXPECT_EQ(r.output_samples(), padded);
  ASSERT_EQ(frames.size(), padded / 320);
  // The zero padding of the last frame.
  const std::size_t pad = static_cast<std::size_t>(padded - resampled);
  for (std::size_t i = 320 - pad; i < 320; ++i) EXPECT_EQ(frames.back()[i], 0) << i;
  // The signal itself came through: the middle of the output is loud.
  std::int32_t peak = 0;
  for (std::size_t f = frames.size() / 4; f < frames.size() / 2; ++f) {
    for (const auto s : frames[f]) peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
  }
  EXPECT_GT(peak, 14000);
  EXPECT_LT(peak, 18000);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerCounts,
                         ::testing::Values(CountCase{48000, 1, 48000}, CountCase{48000, 2, 48123},
                                           CountCase{44100, 1, 44100 + 77}, CountCase{44100, 2, 44100 * 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.rate) + "_ch" + std::to_string(info.param.channels) + "_" +
                                  std::to_string(info.param.input_frames);
                         });

// The last, partial block is padded with silence, not with what the block
// buffer still holds from the block before: a loud block, a few quiet
// samples and a flush must end the track quietly. The output runs behind
// the input by the resampler's delay (the leading silence), and at rates
// where that delay is shorter than a block's output the padded block's
// output is what ends the track.
TEST(Resampler16k, FlushedTailHoldsNoStaleAudio) {
  for (const std::uint32_t rate : {8000u, 22050u, 24000u}) {
    Resampler16k r(rate, 1);
    std::vector<Frame> frames;
    r.push(sine(Resampler16k::BLOCK_SAMPLES, 1, rate, 300.0f), frames);
    r.push(std::vector<float>(8, 0.0f), frames);
    r.flush(frames);
    std::vector<std::int16_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    ASSERT_EQ(out.size(), r.output_samples());

    const auto first_sound = std::find_if(out.begin(), out.end(), [](std::int16_t s) { return s != 0; });
    ASSERT_NE(first_sound, out.end()) << rate;
    // The loud block comes out over its own length after the delay; a few
    // dozen samples of filter ringing may follow it.
    const std::size_t loud_end =
        static_cast<std::size_t>(first_sound - out.begin()) + Resampler16k::BLOCK_SAMPLES * 16000 / rate + 40;
    ASSERT_LT(loud_end + 100, out.size()) << rate;
    std::int32_t tail_peak = 0;
    for (std::size_t i = loud_end; i < out.size(); ++i) {
      tail_peak = std::max(tail_peak, std::abs(static_cast<std::int32_t>(out[i])));
    }
    EXPECT_LT(tail_peak, 100) << rate;
  }
}

TEST(Resampler16k, FailedBlockIsReplacedBySilenceOfItsLength) {
  tavik::testing::CapturedLog log;
  Resampler16k healthy(48000, 1);
  Resampler16k failing(48000, 1);
  std::vector<Frame> a;
  std::vector<Frame> b;
  constexpr std::size_t BLOCKS = 16;
  const auto input = sine(1024 * BLOCKS, 1, 48000, 300.0f);
  for (std::size_t k = 0; k < BLOCKS; ++k) {
    if (k == 3) failing.fail_next_block_for_tests();
    healthy.push(std::span(input).subspan(k * 1024, 1024), a);
    failing.push(std::span(input).subspan(k * 1024, 1024), b);
  }
  EXPECT_EQ(failing.output_samples(), healthy.output_samples());
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(log.records().empty());
  EXPECT_EQ(log.records().back().level, base::LogLevel::Error);
  // Output stays aligned: samples outside the failed block's stretch are
  // identical, and a stretch of the failing stream is silent.
  std::vector<std::int16_t> sa;
  std::vector<std::int16_t> sb;
  for (const auto& f : a) sa.insert(sa.end(), f.begin(), f.end());
  for (const auto& f : b) sb.insert(sb.end(), f.begin(), f.end());
  std::size_t lead = 0;
  while (lead < sa.size() && sa[lead] == 0) ++lead;
  std::size_t silent_run = 0;
  std::size_t longest_silent = 0;
  for (std::size_t i = lead; i < sa.size(); ++i) {
    silent_run = sb[i] == 0 ? silent_run + 1 : 0;
    longest_silent = std::max(longest_silent, silent_run);
  }
  // One block's output (341 samples at 48 kHz) of silence after the signal
  // began.
  EXPECT_GE(longest_silent, 330u);
  // After the silent stretch the signal continues in its place: the tail
  // matches the healthy stream within a fraction of a sample's shift (the
  // failed block's 1024 input samples are 341⅓ output samples), where a
  // lost block would put it a whole block's length off.
  std::int32_t worst = 0;
  for (std::size_t i = sa.size() - 2000; i < sa.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<std::int32_t>(sa[i]) - sb[i]));
  }
  EXPECT_LT(worst, 1000);
}

}  // namespace
}  // namespace tavik::audio_engine
