#pragma once
// Decoded mono audio as the transcript rules use it.

#include <cstdint>
#include <vector>

namespace tavik::transcript {

// Mono signed 16-bit samples at the file's own rate.
struct WavAudio {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
  // Whole milliseconds: samples × 1000 / max(rate, 1).
  std::uint64_t duration_ms() const;
};

// Mono floats: integer sources in [−1, 1), float sources as stored.
struct WavAudioF32 {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

}  // namespace tavik::transcript
