#pragma once
// Rate conversion of a whole signal with libsoxr (the resampler the audio
// engine uses), aligned so that the output starts with the input's first
// sample. The output holds ceil(length × to / from) samples.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik::denoise {

std::expected<std::vector<float>, std::string> resample_signal(std::span<const float> samples,
                                                               std::uint32_t from_rate_hz, std::uint32_t to_rate_hz);

}  // namespace tavik::denoise
