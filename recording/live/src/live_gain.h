#pragma once
// The recognition gain both live tracks use: a slow tracker of the block
// peaks lifts quiet speech towards a target level before recognition, and
// stays out of the way for silence and for loud enough speech.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace tavik::live_pipeline::detail {

inline constexpr float GAIN_TARGET_LEVEL = 0.15F;
inline constexpr float GAIN_LEVEL_FLOOR = 0.002F;
inline constexpr float GAIN_MAX = 8.0F;

// The largest absolute sample over 32768, with -32768 counted as 32767.
inline float block_peak(std::span<const std::int16_t> samples) {
  std::int32_t peak = 0;
  for (const std::int16_t s : samples) peak = std::max(peak, std::min<std::int32_t>(std::abs(std::int32_t{s}), 32767));
  return static_cast<float>(peak) / 32768.0F;
}

// Rises fast (half way per block) and falls slowly; ignores near silence.
inline void track_level(float& level, float peak) {
  if (peak > GAIN_LEVEL_FLOOR) level += (peak - level) * (peak > level ? 0.5F : 0.05F);
}

inline float recognition_gain(float level, float peak, float gate) {
  const float target = std::clamp(GAIN_TARGET_LEVEL / std::max(level, GAIN_LEVEL_FLOOR), 1.0F, GAIN_MAX);
  if (target <= 1.0F || peak < gate || level < gate) return 1.0F;
  return target;
}

}  // namespace tavik::live_pipeline::detail
