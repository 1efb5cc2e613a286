// Filter-bank features: frame counts, the floor, the mean normalisation,
// the fixed tables, and every row against a plain DFT computed here.

#include "tavik/voiceprints/fbank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>

#include "fbank_tables.h"
#include "lanes.h"

namespace tavik::voiceprints {
namespace {

// The natural log of the energy floor 1.1920929e-7, which is 2^-23: -23 × 0.693147 = -15.942385.
constexpr float FLOOR_LOG = -15.942385f;

// `scale` is the standard deviation of the samples. The seed is fixed, so a failure repeats with
// the same input.
std::vector<float> noise(std::size_t count, float scale, unsigned seed = 5) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, scale);
  std::vector<float> out(count);
  for (float& x : out) x = normal(random);
  return out;
}

std::vector<float> tone(double hz, std::size_t count, float amplitude) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
  }
  return out;
}

struct RowCase {
  std::size_t samples;
  std::size_t rows;
};

class FbankRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(FbankRows, FramesNeverRunPastTheInput) {
  const FbankMatrix matrix = compute_fbank(noise(GetParam().samples, 1000.0f));
  EXPECT_EQ(matrix.rows, GetParam().rows);
  EXPECT_EQ(matrix.values.size(), GetParam().rows * FBANK_BANDS);
}

// Frames are 400 samples long and start 160 apart, so the count is 1 + (n - 400) / 160 rounded
// down, and 0 below 400. 559 samples still give one row, 560 give two, and 16000 give 1 + 97 = 98.
INSTANTIATE_TEST_SUITE_P(Fbank, FbankRows,
                         ::testing::Values(RowCase{0, 0}, RowCase{399, 0}, RowCase{400, 1}, RowCase{559, 1},
                                           RowCase{560, 2}, RowCase{16000, 98}),
                         [](const auto& info) { return std::to_string(info.param.samples) + "Samples"; });

// 450 samples form a single row, which is its own mean, so subtracting the mean leaves exact
// zeros.
TEST(Fbank, OneRowNormalisesToZero) {
  const FbankMatrix matrix = compute_fbank(noise(450, 3000.0f));
  ASSERT_EQ(matrix.rows, 1u);
  for (const float value : matrix.values) EXPECT_EQ(value, 0.0f);
}

TEST(Fbank, SilenceAndConstantsSitAtTheFloor) {
  for (const float level : {0.0f, 1234.0f, -32768.0f}) {
    // The frame's mean is removed first, so a constant of any level turns into silence and its
    // energy falls to the floor. 1600 samples give 1 + 1200 / 160 = 8 rows.
    const std::vector<float> constant(1600, level);
    const FbankMatrix rows = log_mel_rows(constant);
    ASSERT_EQ(rows.rows, 8u);
    for (const float value : rows.values) EXPECT_FLOAT_EQ(value, FLOOR_LOG) << level;
    // The mean is summed row by row in f32, so it may miss the value by a
    // rounding step.
    for (const float value : compute_fbank(constant).values) EXPECT_NEAR(value, 0.0f, 2e-6f) << level;
  }
}

TEST(Fbank, ScalingShiftsEveryBandByTwiceTheLogOfTheGain) {
  const std::vector<float> quiet = noise(4000, 500.0f);
  std::vector<float> loud = quiet;
  for (float& x : loud) x *= 4.0f;
  const FbankMatrix a = log_mel_rows(quiet);
  const FbankMatrix b = log_mel_rows(loud);
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    // A gain of 4 multiplies the power by 16, which adds 2 ln 4, about 2.77, to each log. This
    // holds only for energies above the floor, hence noise as input.
    EXPECT_NEAR(b.values[i] - a.values[i], 2.0f * std::log(4.0f), 2e-3f) << i;
  }
  const FbankMatrix na = compute_fbank(quiet);
  const FbankMatrix nb = compute_fbank(loud);
  // The shift is the same in all rows, so it goes away with the band's mean and both loudnesses
  // give the same features.
  for (std::size_t i = 0; i < na.values.size(); ++i) EXPECT_NEAR(na.values[i], nb.values[i], 2e-3f) << i;
}

TEST(Fbank, EachBandLosesItsMeanOverTheRows) {
  const FbankMatrix matrix = compute_fbank(noise(16000, 2000.0f));
  for (std::size_t j = 0; j < FBANK_BANDS; ++j) {
    double sum = 0.0;
    for (std::size_t r = 0; r < matrix.rows; ++r) sum += matrix.values[r * FBANK_BANDS + j];
    EXPECT_NEAR(sum / static_cast<double>(matrix.rows), 0.0, 1e-4) << j;
  }
}

// Uses the rows before mean normalisation: a steady tone is equally loud in all rows, so
// subtracting the mean would remove the peak.
TEST(Fbank, AToneIsLoudestInItsOwnBand) {
  // 1 kHz is mel 1000.0: the centre of band 27 lies at mel 1002.5.
  const FbankMatrix rows = log_mel_rows(tone(1000.0, 4000, 8000.0f));
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const float* row = rows.values.data() + r * FBANK_BANDS;
    EXPECT_EQ(std::max_element(row, row + FBANK_BANDS) - row, 27) << r;
  }
}

TEST(FbankTables, TheWindowEndsAtZeroAndTheLastBinWeighsNothing) {
  EXPECT_EQ(povey_window(0), 0.0f);
  EXPECT_EQ(povey_window(399), 0.0f);
  // The window is symmetric about 199.5, between two samples, so index 200 comes close to 1
  // without reaching it.
  EXPECT_NEAR(povey_window(200), 1.0f, 1e-4f);
  EXPECT_NEAR(povey_window(100), std::pow(0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * 100 / 399), 0.85f),
              1e-6f);
  for (std::size_t band = 0; band < FBANK_BANDS; ++band) {
    EXPECT_EQ(mel_weight(band, 256), 0.0f) << band;
    EXPECT_EQ(mel_weight(band, 0), 0.0f) << band;
  }
  EXPECT_GT(mel_weight(79, 255), 0.0f);
  // The triangles overlap: inside the bank every bin's weights add to 1.
  for (std::size_t bin = 10; bin <= 245; ++bin) {
    // Where two neighbouring triangles overlap, one falls as the other rises, as in 0.3 + 0.7.
    // Bins near the ends are left out, since the outermost slopes have no partner.
    float sum = 0.0f;
    for (std::size_t band = 0; band < FBANK_BANDS; ++band) sum += mel_weight(band, bin);
    EXPECT_NEAR(sum, 1.0f, 1e-4f) << bin;
  }
}

// One frame as the definition states it, in f64 with a plain DFT.
std::vector<double> reference_frame(const float* x) {
  std::vector<double> v(x, x + 400);
  double mean = 0.0;
  for (const double s : v) mean += s;
  mean /= 400.0;
  for (double& s : v) s -= mean;
  std::vector<double> y(400);
  // The first sample has no predecessor and stands in for it, which leaves 0.03 of its value.
  y[0] = v[0] - 0.97 * v[0];
  // Writes to a second array because the filter needs the unfiltered previous sample; in place, it
  // would read one already changed.
  for (std::size_t i = 1; i < 400; ++i) y[i] = v[i] - 0.97 * v[i - 1];
  for (std::size_t i = 0; i < 400; ++i) y[i] *= povey_window(i);
  std::vector<double> power(257);
  for (std::size_t k = 0; k < 257; ++k) {
    std::complex<double> sum = 0.0;
    // The transform has 512 points but the frame only 400 samples. The other 112 count as zeros
    // and add nothing, so the sum can stop at 400. Real input needs just bins 0 to 256.
    for (std::size_t n = 0; n < 400; ++n) sum += y[n] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * n) / 512.0);
    power[k] = std::norm(sum);
  }
  std::vector<double> out(FBANK_BANDS);
  for (std::size_t j = 0; j < FBANK_BANDS; ++j) {
    double energy = 0.0;
    for (std::size_t k = 0; k < 257; ++k) energy += power[k] * mel_weight(j, k);
    // The floor keeps the log finite when a band holds no energy.
    out[j] = std::log(std::max(energy, 1.1920929e-7));
  }
  return out;
}

TEST(Fbank, EveryRowEqualsTheDefinition) {
  std::vector<float> audio = noise(1200, 1500.0f);
  const std::vector<float> hum = tone(440.0, 1200, 3000.0f);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] += hum[i] + 700.0f;  // and a DC offset
  const FbankMatrix rows = log_mel_rows(audio);
  ASSERT_EQ(rows.rows, 6u);
  for (std::size_t r = 0; r < rows.rows; ++r) {
    // Each frame is cut afresh from the raw audio, so the offset of 700 must vanish through the
    // frame's own mean. The sixth starts at 5 × 160 = 800 and ends exactly at sample 1200.
    const std::vector<double> expected = reference_frame(audio.data() + r * 160);
    for (std::size_t j = 0; j < FBANK_BANDS; ++j) {
      EXPECT_NEAR(rows.values[r * FBANK_BANDS + j], expected[j], 1e-3) << "row " << r << " band " << j;
    }
  }
}

}  // namespace
}  // namespace tavik::voiceprints

namespace tavik::voiceprints {
namespace {

// Units in the last place between two positive floats.
std::int64_t ulps_apart(float a, float b) {
  // Neighbouring floats of one sign have bit patterns that differ by 1, so the difference counts
  // steps. Widening to 64 bits first keeps the subtraction from overflowing.
  return std::abs(static_cast<std::int64_t>(std::bit_cast<std::int32_t>(a)) - std::bit_cast<std::int32_t>(b));
}

TEST(LogInPlace, StaysWithinTwoUnitsInTheLastPlace) {
  std::vector<float> values;
  // Steps of about 0.012 percent from the energy floor up to 1e30 visit each power of two at many
  // points, and the three extra values shift the mantissa further.
  for (float x = 1.1920929e-7f; x < 1e30f; x *= 1.0001237f) {
    values.insert(values.end(), {x, std::nextafter(x, 0.0f), x * 1.5f, x * 0.75f});
  }
  std::vector<float> logs = values;
  log_in_place(logs.data(), logs.size());
  std::int64_t worst = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The reference is computed in f64 and then rounded to f32. Logs of values below 1 are
    // negative, but the step count still holds as long as both sides have the same sign.
    worst = std::max(worst, ulps_apart(logs[i], static_cast<float>(std::log(static_cast<double>(values[i])))));
  }
  EXPECT_LE(worst, 2);
  std::vector<float> edges = {1.0f, 1.1920929e-7f, 0.0f, std::numeric_limits<float>::infinity(), -1.0f, 2.0f, 4.0f, 8.0f};
  log_in_place(edges.data(), edges.size());
  EXPECT_EQ(edges[0], 0.0f);
  EXPECT_FLOAT_EQ(edges[1], -15.942385f);
  EXPECT_EQ(edges[2], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(edges[3], std::numeric_limits<float>::infinity());
  // NaN equals nothing, itself included, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(edges[4]));
  EXPECT_FLOAT_EQ(edges[5], std::log(2.0f));
}

}  // namespace
}  // namespace tavik::voiceprints
