/*
 * Runs cross_correlate on seeded noise and single impulses whose true lag is known, and checks the
 * lag and score it reports. Most signals come from noise, and delayed shifts one to make the pair.
 * A positive lag means that the first argument is the later one. The remaining tests cover inputs
 * without a result, the transform size, ties and use from several threads.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "tavik/audio_engine/xcorr.h"

namespace tavik::audio_engine {
namespace {

// A fixed seed makes a run repeatable, and different seeds give unrelated signals. The exact
// values depend on the standard library's normal_distribution, so tests should not rely on them.
std::vector<float> noise(std::size_t n, unsigned seed, float amplitude = 0.3f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, amplitude);
  std::vector<float> out(n);
  for (auto& v : out) v = dist(rng);
  return out;
}

// a[n + shift] = b[n]: a lags b by shift samples.
std::vector<float> delayed(const std::vector<float>& b, std::int64_t shift) {
  // Samples shifted past either end are dropped and the gap stays zero: with shift -5 the first
  // five of b are lost and the last five of a are 0.
  std::vector<float> a(b.size(), 0.0f);
  for (std::size_t n = 0; n < b.size(); ++n) {
    const std::int64_t i = static_cast<std::int64_t>(n) + shift;
    if (i >= 0 && i < static_cast<std::int64_t>(a.size())) a[static_cast<std::size_t>(i)] = b[n];
  }
  return a;
}


class KnownLag : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(KnownLag, IsFoundInNoise) {
  const std::int64_t shift = GetParam();
  const auto b = noise(4000, 1);
  auto a = delayed(b, shift);
  // Independent noise on top, at a third of the signal's level.
  const auto extra = noise(a.size(), 2, 0.1f);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += extra[i];
  const auto r = cross_correlate(a, b, 200, true, 0.01f);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->lag, shift);
  EXPECT_GT(r->score, 10.0f);
}

INSTANTIATE_TEST_SUITE_P(Shifts, KnownLag, ::testing::Values(-137, -5, 0, 5, 64, 199));

TEST(CrossCorrelate, IdenticalInputsGiveLagZero) {
  const auto a = noise(1000, 3);
  const auto r = cross_correlate(a, a, 50, false, 0.0f);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->lag, 0);
}

TEST(CrossCorrelate, DelayOutsideTheWindowIsNeverReported) {
  const auto b = noise(2000, 4);
  const auto a = delayed(b, 10);
  const auto r = cross_correlate(a, b, 3, false, 0.0f);
  ASSERT_TRUE(r.has_value());
  EXPECT_GE(r->lag, -3);
  EXPECT_LE(r->lag, 3);
  // The score is the peak over the mean of the window, so it is at least about 1. A low score is
  // how a caller can tell that no lag stands out.
  EXPECT_LT(r->score, 3.0f);
}

TEST(CrossCorrelate, QuietOrEmptyInputGivesNoResult) {
  const std::vector<float> zeros(1000, 0.0f);
  const auto b = noise(1000, 5);
  EXPECT_FALSE(cross_correlate(zeros, b, 10, true, 0.01f).has_value());
  // Without the gate the all-zero input reaches the peak search and still
  // gives nothing, since every magnitude is zero.
  EXPECT_FALSE(cross_correlate(zeros, b, 10, false, 0.01f).has_value());
  EXPECT_FALSE(cross_correlate({}, {}, 10, false, 0.0f).has_value());
  // A maximum lag of 0 gives no result even for identical inputs.
  EXPECT_FALSE(cross_correlate(b, b, 0, false, 0.0f).has_value());
  EXPECT_FALSE(cross_correlate({}, b, 10, true, 0.01f).has_value());
}

TEST(CrossCorrelate, FftSizeIsThePowerOfTwoAboveLengthPlusLag) {
  // 1200 + 100 = 1300 rounds up to 2048, while 1000 + 24 is already a power of two and stays 1024.
  EXPECT_EQ(xcorr_fft_size(1000, 1200, 100), 2048u);
  EXPECT_EQ(xcorr_fft_size(1, 0, 0), 1u);
  EXPECT_EQ(xcorr_fft_size(1000, 24, 24), 1024u);
}

TEST(CrossCorrelate, EqualPeaksReportTheMoreNegativeLag) {
  // b holds two equal impulses; a one impulse: lags −2 and +3 match equally.
  std::vector<float> a(64, 0.0f);
  std::vector<float> b(64, 0.0f);
  // A lag is the index in a minus the index in b: 20 - 22 = -2 and 20 - 17 = 3.
  a[20] = 1.0f;
  b[22] = 1.0f;
  b[17] = 1.0f;
  const auto r = cross_correlate(a, b, 8, false, 0.0f);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->lag, -2);
}

TEST(CrossCorrelate, ThreadsCorrelateAtTheSameTimeWithTheirOwnPlans) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  // The shifts are -10, -3, 4 and 11, so a result mixed up between threads would show as a wrong
  // lag.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &ok] {
      const auto b = noise(3000, 10 + static_cast<unsigned>(t));
      const auto a = delayed(b, t * 7 - 10);
      int good = 0;
      for (int i = 0; i < 20; ++i) {
        const auto r = cross_correlate(a, b, 100, false, 0.0f);
        if (r && r->lag == t * 7 - 10) ++good;
      }
      // Each thread writes only its own int, and the main thread reads them after the joins, so no
      // lock is needed.
      ok[static_cast<std::size_t>(t)] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (const int good : ok) EXPECT_EQ(good, 20);
}

}  // namespace
}  // namespace tavik::audio_engine
