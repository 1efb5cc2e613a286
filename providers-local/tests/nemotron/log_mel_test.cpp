// The log-mel front end against a reference computed here from the
// front end's definition (pre-emphasis, 400-point Hann window centred in a
// 512-point DFT, power spectrum, Slaney mel triangles, log with a 2^-24
// guard) in double precision with a plain DFT, and the block invariance of
// the streaming computation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "nemotron/log_mel.h"

namespace tavik::providers_local::nemotron {
namespace {

// Noise over every band and a 440 Hz tone, deterministic.
std::vector<float> test_signal(std::size_t samples) {
  // The generator is a linear congruence that wraps modulo 2^32, so each run gets the same
  // samples. Its top 24 bits scale to [-0.05, 0.05), and with the tone no sample goes beyond
  // ±0.35.
  std::vector<float> out(samples);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < samples; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 0.1;
    out[i] =
        static_cast<float>(noise + 0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000));
  }
  return out;
}

// Inverse Slaney scale: linear below mel 15, exponential above. The branches meet at 1000 Hz (15 ×
// 200 / 3), and 27 mels further up the frequency is 6.4 times higher.
double hz_of_mel(double mel) {
  return mel < 15.0 ? mel * 200.0 / 3.0 : 1000.0 * std::exp((mel - 15.0) * std::log(6.4) / 27.0);
}

// Every frame of the signal, computed straight from the definition.
std::vector<std::vector<double>> reference_frames(const std::vector<float>& signal) {
  // 256 leading zeros put sample 160t at the centre of frame t's 512 points, so frame 0 is centred
  // on the first sample.
  std::vector<double> padded(256, 0.0);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    padded.push_back(i == 0 ? signal[0] : static_cast<double>(signal[i]) - 0.97 * static_cast<double>(signal[i - 1]));
  }
  // The 400 points fill 56..455 and the rest stays zero, so frame t depends only on samples 160t -
  // 200 to 160t + 199.
  std::vector<double> window(512, 0.0);
  for (int n = 0; n < 400; ++n)
    window[56 + static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / 399.0);
  // The mel value of 8000 Hz, the upper edge of the last triangle, about 45.25.
  const double top = 15.0 + std::log(8000.0 / 1000.0) / (std::log(6.4) / 27.0);
  // 128 triangles need 130 edges, since triangle j rises from edge j to j + 1 and falls to j + 2.
  std::vector<double> edges(130);
  for (std::size_t i = 0; i < 130; ++i) edges[i] = hz_of_mel(top * static_cast<double>(i) / 129.0);

  std::vector<double> cosine(512);
  std::vector<double> sine(512);
  for (std::size_t i = 0; i < 512; ++i) {
    cosine[i] = std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 512.0);
    sine[i] = std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 512.0);
  }
  std::vector<std::vector<double>> frames;
  // A frame counts once its last windowed sample, 160t + 199, exists: 32000 samples give 31800 /
  // 160 + 1 = 199. The test against 200 also keeps the unsigned subtraction from wrapping.
  const std::size_t count = signal.size() < 200 ? 0 : (signal.size() - 200) / 160 + 1;
  for (std::size_t t = 0; t < count; ++t) {
    std::vector<double> power(257);
    for (std::size_t k = 0; k < 257; ++k) {
      double re = 0.0;
      double im = 0.0;
      for (std::size_t p = 0; p < 512; ++p) {
        const std::size_t at = 160 * t + p;
        // Reads past the end happen only at p >= 456, where the window is zero, so the substituted
        // 0.0 never changes a frame.
        const double x = (at < padded.size() ? padded[at] : 0.0) * window[p];
        // Both factors have period 512 in k × p, so the reduced product picks the same angle from
        // the table.
        re += x * cosine[k * p % 512];
        im -= x * sine[k * p % 512];
      }
      power[k] = re * re + im * im;
    }
    std::vector<double> frame(128);
    for (std::size_t j = 0; j < 128; ++j) {
      double energy = 0.0;
      for (std::size_t k = 0; k < 257; ++k) {
        const double f = static_cast<double>(k) * 16000.0 / 512.0;
        const double rise = (f - edges[j]) / (edges[j + 1] - edges[j]);
        const double fall = (edges[j + 2] - f) / (edges[j + 2] - edges[j + 1]);
        // The smaller slope is the triangle's height, and max cuts it to zero outside the
        // triangle. The factor 2 / width gives each triangle unit area in Hz, so wide high bands
        // don't outweigh narrow low ones.
        energy += std::max(0.0, std::min(rise, fall)) * 2.0 / (edges[j + 2] - edges[j]) * power[k];
      }
      frame[j] = std::log(energy + std::ldexp(1.0, -24));
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Takes windows until the stream has too few new frames for another; those stay pending in the
// stream, so callers can push more and drain again.
std::vector<std::vector<float>> drain_windows(LogMelStream& stream) {
  std::vector<std::vector<float>> windows;
  while (auto window = take_mel_window(stream)) windows.push_back(std::move(*window));
  return windows;
}

// A window is stored band by band with 65 columns each: band 1, column 0 is at index 65.
float at(const std::vector<float>& window, std::size_t band, std::size_t column) { return window[band * 65 + column]; }

TEST(LogMel, FramesMatchTheDefinitionComputedInDoublePrecision) {
  const std::vector<float> signal = test_signal(16000 * 2);  // 199 frames: three windows and 31 pending
  const auto reference = reference_frames(signal);
  ASSERT_EQ(reference.size(), 199u);
  LogMelStream stream = nemotron_log_mel();
  log_mel_push(stream, signal);
  const auto windows = drain_windows(stream);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(stream.pending_frames(), 199u - 3 * 56);
  double worst = 0.0;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    for (std::size_t c = 0; c < 65; ++c) {
      // Each window advances 56 frames and starts with nine of context: window 0 column 9 is frame
      // 0, window 1 column 0 is frame 47. The index is signed because window 0 begins at -9.
      const std::ptrdiff_t frame = static_cast<std::ptrdiff_t>(56 * w + c) - 9;
      for (std::size_t b = 0; b < 128; ++b) {
        const double expected = frame < 0 ? 0.0 : reference[static_cast<std::size_t>(frame)][b];
        if (frame < 0) {
          ASSERT_EQ(at(windows[w], b, c), 0.0f) << "the first window's context is zeros, not the log floor";
        }
        worst = std::max(worst, std::abs(at(windows[w], b, c) - expected));
      }
    }
  }
  // The bound is an absolute difference in natural-log units, taken over every band and column of
  // the three windows.
  EXPECT_LT(worst, 2e-3) << "largest difference from the reference";
}

TEST(LogMel, OneBlockAndOneSampleAtATimeGiveBitIdenticalFrames) {
  const std::vector<float> signal = test_signal(16000 * 2);
  LogMelStream whole = nemotron_log_mel();
  log_mel_push(whole, signal);
  const auto expected = drain_windows(whole);

  LogMelStream single = nemotron_log_mel();
  std::vector<std::vector<float>> one_by_one;
  for (const float sample : signal) {
    log_mel_push(single, std::span<const float>(&sample, 1));
    // Draining after every push also checks that taking a window between samples leaves the later
    // frames unchanged.
    for (auto& window : drain_windows(single)) one_by_one.push_back(std::move(window));
  }
  // Odd block sizes, an empty push among them.
  LogMelStream blocks = nemotron_log_mel();
  std::vector<std::vector<float>> in_blocks;
  // Sizes just below, at and above the 160-sample hop move the block borders across the frame
  // borders; 4000 completes many frames in one push.
  const std::size_t sizes[] = {1, 0, 7, 159, 160, 161, 333, 4000};
  for (std::size_t at = 0, i = 0; at < signal.size(); ++i) {
    const std::size_t n = std::min(sizes[i % std::size(sizes)], signal.size() - at);
    log_mel_push(blocks, std::span<const float>(signal).subspan(at, n));
    at += n;
    for (auto& window : drain_windows(blocks)) in_blocks.push_back(std::move(window));
  }

  // Without the fixed count of three, the comparisons below would also pass when no stream
  // produced a window.
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(one_by_one.size(), expected.size());
  ASSERT_EQ(in_blocks.size(), expected.size());
  for (std::size_t w = 0; w < expected.size(); ++w) {
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as different.
    EXPECT_EQ(std::memcmp(one_by_one[w].data(), expected[w].data(), expected[w].size() * sizeof(float)), 0) << w;
    EXPECT_EQ(std::memcmp(in_blocks[w].data(), expected[w].data(), expected[w].size() * sizeof(float)), 0) << w;
  }
  // The windows hold only the first 168 frames, so the totals also cover the 31 still pending.
  EXPECT_EQ(single.frames_emitted(), whole.frames_emitted());
  EXPECT_EQ(blocks.frames_emitted(), whole.frames_emitted());
}

TEST(LogMel, FrameCountFollowsTheRealSampleCount) {
  struct Case {
    std::size_t samples;
    std::uint64_t frames;
  };
  // The pairs sit on both sides of a frame's completion: the first needs 200 samples, the second
  // 360. For 16000, 15800 / 160 rounds down to 98, plus one.
  for (const Case c : {Case{0, 0}, Case{199, 0}, Case{200, 1}, Case{359, 1}, Case{360, 2}, Case{16000, 99}}) {
    LogMelStream stream = nemotron_log_mel();
    log_mel_push(stream, std::vector<float>(c.samples, 0.1f));
    EXPECT_EQ(stream.frames_emitted(), c.frames) << c.samples << " samples";
  }
}

TEST(LogMel, SilenceSitsAtTheLogFloorInEveryBand) {
  LogMelStream stream = nemotron_log_mel();
  log_mel_push(stream, std::vector<float>(16000, 0.0f));
  const auto windows = drain_windows(stream);
  ASSERT_EQ(windows.size(), 1u);
  for (std::size_t b = 0; b < 128; ++b) {
    // Columns 0 to 8 are skipped because the first window's context is zeros. Zero energy leaves
    // just the guard inside the logarithm, so equality can be exact.
    for (std::size_t c = 9; c < 65; ++c) ASSERT_EQ(at(windows[0], b, c), std::log(std::ldexp(1.0f, -24))) << b;
  }
  EXPECT_FLOAT_EQ(MEL_LOG_FLOOR, std::log(std::ldexp(1.0f, -24)));
}

TEST(LogMel, WindowsNeedFiftySixFramesAndCarryNineFramesOfContext) {
  LogMelStream stream = nemotron_log_mel();
  // 55 frames: 200 + 54 × 160 samples.
  const std::vector<float> signal = test_signal(200 + 111 * 160);
  log_mel_push(stream, std::span<const float>(signal).first(200 + 54 * 160));
  EXPECT_EQ(stream.pending_frames(), 55u);
  EXPECT_FALSE(take_mel_window(stream).has_value());
  log_mel_push(stream, std::span<const float>(signal).subspan(200 + 54 * 160));
  // Nothing was taken after the first push, so its 55 frames and the 57 new ones make exactly two
  // windows.
  EXPECT_EQ(stream.pending_frames(), 112u);
  const auto first = take_mel_window(stream);
  const auto second = take_mel_window(stream);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(take_mel_window(stream).has_value());
  for (std::size_t b = 0; b < 128; ++b) {
    for (std::size_t c = 0; c < 9; ++c) {
      EXPECT_EQ(at(*first, b, c), 0.0f);
      // The second window's context repeats the first one's last nine columns, 56 to 64, which are
      // frames 47 to 55.
      EXPECT_EQ(at(*second, b, c), at(*first, b, 56 + c)) << "band " << b << " column " << c;
    }
  }
}

TEST(LogMel, TheFiltersAreSparseTrianglesCoveringTheSpectrum) {
  const auto& filters = slaney_mel_filters();
  ASSERT_EQ(filters.size(), 128u);
  std::size_t weights = 0;
  for (const auto& filter : filters) {
    ASSERT_FALSE(filter.weights.empty());
    // Positive first and last weights show that a filter stores no zero padding, so first_bin is
    // the first bin it really uses.
    EXPECT_GT(filter.weights.front(), 0.0f);
    EXPECT_GT(filter.weights.back(), 0.0f);
    EXPECT_LE(filter.first_bin + filter.weights.size(), 257u);
    weights += filter.weights.size();
  }
  // About two bins per bin of the spectrum: neighbouring triangles overlap by half.
  EXPECT_LT(weights, 600u);
  const auto& window = mel_analysis_window();
  // Index 55 lies before the 400 points, 56 is the Hann window's own zero at n = 0, and 456 is the
  // first index after them.
  EXPECT_EQ(window[55], 0.0f);
  EXPECT_EQ(window[56], 0.0f);
  EXPECT_GT(window[57], 0.0f);
  EXPECT_EQ(window[456], 0.0f);
}

}  // namespace
}  // namespace tavik::providers_local::nemotron
