#pragma once
// Small measurements of captured 16 kHz audio for the capture tests.

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavik::audio_engine::testing {

inline constexpr std::size_t WINDOW = 320;  // 20 ms

inline double window_rms(const std::vector<std::int16_t>& s, std::size_t begin) {
  double sum = 0;
  for (std::size_t i = begin; i < begin + WINDOW && i < s.size(); ++i) sum += double(s[i]) * double(s[i]);
  return std::sqrt(sum / WINDOW);
}

// Sample index of the first 20 ms window louder than `rms`.
inline std::optional<std::size_t> first_loud_window(const std::vector<std::int16_t>& s, double rms = 1500) {
  for (std::size_t b = 0; b + WINDOW <= s.size(); b += WINDOW) {
    if (window_rms(s, b) > rms) return b;
  }
  return std::nullopt;
}

inline std::size_t loud_windows(const std::vector<std::int16_t>& s, double rms = 1500) {
  std::size_t n = 0;
  for (std::size_t b = 0; b + WINDOW <= s.size(); b += WINDOW) n += window_rms(s, b) > rms ? 1 : 0;
  return n;
}

// Share of a stretch's energy at `hz` (Goertzel), 0 … 1 (a pure tone at
// that frequency gives about 0.5 by this measure's scaling, others ~0).
inline double tone_share(const std::vector<std::int16_t>& s, std::size_t begin, std::size_t count, double hz) {
  const double w = 2.0 * M_PI * hz / 16000.0;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (std::size_t i = begin; i < begin + count && i < s.size(); ++i) {
    const double x = s[i];
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x * x;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return energy > 0 ? power / (energy * double(count)) : 0;
}

}  // namespace tavik::audio_engine::testing
