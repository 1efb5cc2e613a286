#pragma once
// Test signals for the codec: speech-like (a gliding tone with a syllable
// envelope over low-passed noise, different in every channel) and the lag
// at which a decoded channel best matches its source.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace tavik::compress {

// `values` interleaved samples of `channels` channels.
inline std::vector<std::int16_t> speech_like(std::size_t values, std::uint8_t channels = 1) {
  std::vector<std::int16_t> out(values);
  std::mt19937 gen(1234);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> smooth(channels, 0.0);
  for (std::size_t i = 0; i < values; ++i) {
    const std::size_t c = i % channels;
    const double t = static_cast<double>(i / channels) / 16000.0;
    smooth[c] = 0.7 * smooth[c] + 0.3 * noise(gen);
    // A tone gliding up by 15 kHz per second, wrapping round: its sharp
    // autocorrelation makes the lag of a short signal unambiguous.
    const double phase_t = std::fmod(t + 0.01 * static_cast<double>(c), 0.2);
    const double glide = std::sin(2 * M_PI * (300.0 * phase_t + 7500.0 * phase_t * phase_t));
    const double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 3.0 * t + static_cast<double>(c));
    out[i] = static_cast<std::int16_t>(std::lround(envelope * (6000.0 * glide + 2500.0 * smooth[c])));
  }
  return out;
}

// The lag (in samples, within ±max_lag) at which channel `channel` of the
// decoded signal best matches the source; positive when the decoded one
// comes later.
inline int best_lag(std::span<const std::int16_t> source, std::span<const std::int16_t> decoded, std::uint8_t channels,
                    std::uint8_t channel, int max_lag) {
  const auto n = static_cast<long>(std::min(source.size(), decoded.size()) / channels);
  int best = 0;
  double best_sum = -std::numeric_limits<double>::infinity();
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double sum = 0;
    for (long i = 0; i < n; ++i) {
      const long j = i + lag;
      if (j < 0 || j >= n) continue;
      sum += static_cast<double>(source[i * channels + channel]) * decoded[j * channels + channel];
    }
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}

}  // namespace tavik::compress
