// Noise suppression of a signal in memory: lengths at every rate, the
// alignment of the output with the input, and what it takes out.

#include "tavik/denoise/denoise_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "echo_fixture.h"

namespace tavik::denoise {
namespace {

std::vector<float> noise(std::size_t n, float amplitude, unsigned seed = 3) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> dist(0.0f, amplitude);
  std::vector<float> out(n);
  for (float& x : out) x = dist(gen);
  return out;
}

double energy_db(std::span<const float> x, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(sum / static_cast<double>(to - from) + 1e-20);
}

struct LengthCase {
  std::uint32_t rate;
  std::size_t samples;
};

class DenoiseLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(DenoiseLength, GivesExactlyAsManySamplesAsWentIn) {
  const auto input = noise(GetParam().samples, 0.05f);
  auto out = denoise_samples(input, GetParam().rate);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->size(), input.size());
}

INSTANTIATE_TEST_SUITE_P(Rates, DenoiseLength,
                         ::testing::Values(LengthCase{16000, 1}, LengthCase{16000, 161}, LengthCase{16000, 16000},
                                           LengthCase{16000, 16001}, LengthCase{48000, 480}, LengthCase{48000, 48007},
                                           LengthCase{8000, 8001}, LengthCase{44100, 44100}),
                         [](const auto& info) {
                           return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.samples);
                         });

TEST(DenoiseSamples, RefusesAnEmptySignal) {
  auto out = denoise_samples({}, 16000);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "denoise: empty input");
}

TEST(DenoiseSamples, ABlockShorterThanTheLatencyAt48kHzComesOutAsSilence) {
  const auto input = noise(300, 0.2f);
  auto out = denoise_samples(input, 48000);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::vector<float>(300, 0.0f));
}

TEST(DenoiseSamples, TakesStationaryNoiseDownAndKeepsSpeechInPlace) {
  // The fixture's near voice (16 kHz) over steady noise.
  const auto& voice = testing::echo_fixture().near;
  auto hiss = noise(voice.size(), 0.01f);
  std::vector<float> input(voice.size());
  for (std::size_t i = 0; i < voice.size(); ++i) input[i] = i16_to_float(voice[i]) + hiss[i];
  auto out = denoise_samples(input, 16000);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->size(), input.size());

  // Noise-only seconds 1-9 lose most of their energy; the voice (10-14 s) mostly stays.
  const std::size_t s = 16000;
  EXPECT_LT(energy_db(*out, 1 * s, 9 * s), energy_db(input, 1 * s, 9 * s) - 15.0);
  EXPECT_NEAR(energy_db(*out, 10 * s, 14 * s), energy_db(input, 10 * s, 14 * s), 3.0);

  // The output lines up with the input: the cross-correlation over the
  // voice peaks within half a millisecond of lag 0. (The suppressor's pitch
  // filter blurs the peak by a few samples; a missing or doubled latency
  // compensation would put it 160 samples away.)
  int best_lag = 0;
  double best = -std::numeric_limits<double>::infinity();
  for (int lag = -400; lag <= 400; ++lag) {
    double sum = 0;
    for (std::size_t i = 10 * s; i < 14 * s; ++i) sum += static_cast<double>(input[i]) * (*out)[i + lag];
    if (sum > best) {
      best = sum;
      best_lag = lag;
    }
  }
  EXPECT_LE(std::abs(best_lag), 8);
}

TEST(SampleConversion, ClampsTruncatesAndZeroesNaN) {
  EXPECT_EQ(i16_to_float(-32768), -1.0f);
  EXPECT_EQ(i16_to_float(16384), 0.5f);
  EXPECT_EQ(float_to_i16_truncating(1.5f), 32767);
  EXPECT_EQ(float_to_i16_truncating(-1.5f), -32767);
  EXPECT_EQ(float_to_i16_truncating(0.5f), 16383);
  EXPECT_EQ(float_to_i16_truncating(-0.99999f), -32766);
  EXPECT_EQ(float_to_i16_truncating(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace tavik::denoise
