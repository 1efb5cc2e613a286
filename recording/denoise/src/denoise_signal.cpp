/*
 * Removes noise from a mono signal held in memory. The samples are brought to the model's rate if
 * they have another one, padded to whole blocks, passed through one NoiseSuppressor in order,
 * shifted back by its latency and returned at the input's rate and length.
 */
#include "tavik/denoise/denoise_signal.h"

#include <algorithm>
#include <cmath>

#include "signal_resampler.h"
#include "tavik/denoise/noise_suppressor.h"

namespace tavik::denoise {

float i16_to_float(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }

// Scales by 32767 and cuts towards zero, so 0.5 becomes 16383 and -1.0 becomes -32767. NaN has to
// be caught first, because clamp lets it through and converting it to an integer is undefined.
std::int16_t float_to_i16_truncating(float x) {
  if (std::isnan(x)) return 0;
  const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::trunc(std::clamp(scaled, -32768.0f, 32767.0f)));
}

std::expected<std::vector<float>, DenoiseError> denoise_samples(std::span<const float> samples,
                                                                std::uint32_t sample_rate_hz) {
  if (samples.empty()) return std::unexpected(DenoiseError::denoise("empty input"));
  // A new suppressor for each call keeps one chunk's noise estimate from leaking into the next.
  auto suppressor = NoiseSuppressor::create();
  if (!suppressor) return std::unexpected(DenoiseError::denoise("model init: " + suppressor.error()));

  constexpr std::uint32_t MODEL_RATE = NoiseSuppressor::SAMPLE_RATE_HZ;
  constexpr std::size_t BLOCK = NoiseSuppressor::BLOCK_SAMPLES;
  const bool convert = sample_rate_hz != MODEL_RATE;

  std::vector<float> signal;
  if (convert) {
    auto up = resample_signal(samples, sample_rate_hz, MODEL_RATE);
    if (!up) return std::unexpected(DenoiseError::denoise("resample up: " + up.error()));
    signal = std::move(*up);
  } else {
    signal.assign(samples.begin(), samples.end());
  }
  // Rounds up to whole blocks, which process insists on: with blocks of 480, 1000 samples become
  // 1440.
  signal.resize((signal.size() + BLOCK - 1) / BLOCK * BLOCK, 0.0f);

  std::vector<float> output(signal.size(), 0.0f);
  for (std::size_t k = 0; k < signal.size(); k += BLOCK) {
    auto done = suppressor->process(std::span<const float>(signal).subspan(k, BLOCK),
                                    std::span<float>(output).subspan(k, BLOCK));
    if (!done) return std::unexpected(DenoiseError::denoise("process: " + done.error()));
  }
  signal = {};

  // The suppressor's output trails its input; drop the lead so the result
  // lines up with the input.
  output.erase(output.begin(),
               output.begin() + static_cast<std::ptrdiff_t>(std::min(NoiseSuppressor::LATENCY_SAMPLES, output.size())));

  if (convert) {
    auto down = resample_signal(output, MODEL_RATE, sample_rate_hz);
    if (!down) return std::unexpected(DenoiseError::denoise("resample down: " + down.error()));
    output = std::move(*down);
  }
  // Padding, the dropped lead and rate rounding all change the count; this restores the input's.
  output.resize(samples.size(), 0.0f);
  return output;
}

}  // namespace tavik::denoise
