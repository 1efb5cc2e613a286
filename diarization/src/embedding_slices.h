#pragma once
// How a stretch of speech is cut into slices of about three seconds before
// each is embedded: floor(n / 48000) slices (at least one) of equal length,
// the last taking the remainder; one slice of everything when they would be
// under one second.

#include <cstdint>
#include <span>
#include <vector>

namespace tavik::diarization {

std::vector<std::span<const std::int16_t>> three_second_slices(std::span<const std::int16_t> samples);

}  // namespace tavik::diarization
