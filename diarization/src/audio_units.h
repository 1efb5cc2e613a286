#pragma once
// Units of the speaker code: loudness of 16-bit audio (the root mean
// square of the samples divided by 32768, summed and rooted in double
// precision; speech gates and the 0.005 floor are on this scale), samples
// per millisecond, and millisecond sums that saturate instead of wrapping.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavik::diarization {

// One millisecond of 16 kHz audio, and one analysis frame (20 ms).
inline constexpr std::size_t SAMPLES_PER_MS = 16;
inline constexpr std::size_t FRAME_SAMPLES = 320;

// 0 for no samples.
inline double loudness(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0.0;
  double squares = 0.0;
  for (const std::int16_t x : samples) squares += static_cast<double>(x) * static_cast<double>(x);
  return std::sqrt(squares / static_cast<double>(samples.size())) / 32768.0;
}

// The sum, saturating at the largest u32 instead of wrapping.
inline std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return sum > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(sum);
}

// a − b, or 0 when b is larger.
inline std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace tavik::diarization
