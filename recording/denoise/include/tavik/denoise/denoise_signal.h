#pragma once
// Noise suppression of a whole signal held in memory: up to the
// suppressor's 48 kHz, block by block through a fresh suppressor, the
// suppressor's latency taken off, back down to the input's rate, and cut
// or padded to exactly the input's length.
//
// Thread contract: pure apart from the suppressor each call makes for
// itself; any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tavik/denoise/denoise_error.h"

namespace tavik::denoise {

// Samples are floats at full scale ±1.0 at `sample_rate_hz`. Errors (all
// of kind Denoise): "empty input", "model init: {}", "resample up: {}",
// "process: {}", "resample down: {}".
std::expected<std::vector<float>, DenoiseError> denoise_samples(std::span<const float> samples,
                                                                std::uint32_t sample_rate_hz);

// 16-bit sample to float: v / 32768.
float i16_to_float(std::int16_t v);
// Float to 16-bit: clamped to ±1.0, times 32767, truncated toward zero; a
// NaN becomes 0.
std::int16_t float_to_i16_truncating(float x);

}  // namespace tavik::denoise
