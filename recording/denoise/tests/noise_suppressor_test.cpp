// The RNNoise wrapper: block size, and the latency the denoiser takes off.

#include "tavik/denoise/noise_suppressor.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tavik::denoise {
namespace {

// Input and output lengths are checked separately, each with a block one sample short. The last
// call passes one buffer as both input and output, so it also shows that processing in place is
// accepted after two refusals.
TEST(NoiseSuppressor, RefusesBlocksOfAnyOtherLength) {
  auto suppressor = NoiseSuppressor::create();
  ASSERT_TRUE(suppressor) << suppressor.error();
  std::vector<float> block(480);
  std::vector<float> shorter(479);
  EXPECT_FALSE(suppressor->process(shorter, block));
  EXPECT_FALSE(suppressor->process(block, shorter));
  EXPECT_TRUE(suppressor->process(block, block));
}

TEST(NoiseSuppressor, OutputTrailsTheInputByItsStatedLatency) {
  // Broadband noise with a slow swell: the cross-correlation of output and
  // input peaks at the suppressor's delay.
  auto suppressor = NoiseSuppressor::create();
  ASSERT_TRUE(suppressor) << suppressor.error();
  std::mt19937 gen(11);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  std::vector<float> in(48000 * 2);
  // The gain changes every 4800 samples, from 3.0 for samples 0 to 4799 to 0.2 for the next 4800.
  // The fixed seed repeats the same noise on each run.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = dist(gen) * (((i / 4800) % 2 == 0) ? 3.0f : 0.2f);
  std::vector<float> out(in.size());
  for (std::size_t k = 0; k < in.size(); k += NoiseSuppressor::BLOCK_SAMPLES) {
    ASSERT_TRUE(suppressor->process(std::span<const float>(in).subspan(k, NoiseSuppressor::BLOCK_SAMPLES),
                                    std::span<float>(out).subspan(k, NoiseSuppressor::BLOCK_SAMPLES)));
  }
  std::size_t best_lag = 0;
  double best = -1;
  for (std::size_t lag = 0; lag <= 2000; ++lag) {
    double sum = 0;
    // The first 24000 samples are left out of the sum. The highest index read is 71999 + 2000 =
    // 73999, inside the 96000 samples of output.
    for (std::size_t i = 24000; i < 72000; ++i) sum += static_cast<double>(in[i]) * out[i + lag];
    if (sum > best) {
      best = sum;
      best_lag = lag;
    }
  }
  EXPECT_EQ(best_lag, NoiseSuppressor::LATENCY_SAMPLES);
}

}  // namespace
}  // namespace tavik::denoise
