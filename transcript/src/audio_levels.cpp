/*
 * Measures how loud 16-bit audio is, in dB relative to the full scale of 32767, for a whole buffer
 * or for a stretch given in milliseconds; time is first turned into sample indexes and cut to the
 * audio that exists.
 */
#include "tavik/transcript/audio_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavik::transcript {

std::uint64_t WavAudio::duration_ms() const {
  return static_cast<std::uint64_t>(samples.size()) * 1000 / std::max<std::uint32_t>(sample_rate, 1);
}

float peak_level_dbfs(std::span<const std::int16_t> samples) {
  // The peak is an int because the magnitude of −32768 does not fit in 16 bits.
  int peak = 0;
  for (const std::int16_t x : samples) peak = std::max(peak, std::abs(static_cast<int>(x)));
  if (peak == 0) return SILENT_DBFS;
  return 20.0f * std::log10(static_cast<float>(peak) / 32767.0f);
}

std::optional<float> rms_level_dbfs(std::span<const std::int16_t> samples) {
  if (samples.empty()) return std::nullopt;
  double sum = 0.0;
  for (const std::int16_t x : samples) sum += static_cast<double>(x) * x;
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  // All-zero samples have no logarithm, so they give no level, just as an empty span does.
  if (rms < 1e-9) return std::nullopt;
  return static_cast<float>(20.0 * std::log10(rms / 32767.0));
}

std::uint64_t sample_index(std::uint32_t sample_rate, std::uint64_t ms) { return sample_rate * ms / 1000; }

std::span<const std::int16_t> span_samples(const WavAudio& audio, std::uint64_t from_ms, std::uint64_t to_ms) {
  if (to_ms <= from_ms) return {};
  const std::uint64_t first = sample_index(audio.sample_rate, from_ms);
  const std::uint64_t last = std::min<std::uint64_t>(sample_index(audio.sample_rate, to_ms), audio.samples.size());
  // A stretch that starts past the end comes out empty here; the returned span points into
  // audio.samples and must not outlive it.
  if (first >= last) return {};
  return std::span(audio.samples).subspan(first, last - first);
}

float span_level_dbfs(const WavAudio& audio, std::uint64_t from_ms, std::uint64_t to_ms) {
  return rms_level_dbfs(span_samples(audio, from_ms, to_ms)).value_or(SILENT_DBFS);
}

}  // namespace tavik::transcript
