/*
 * Cuts samples into views of the caller's buffer without copying, so the buffer must outlive the
 * slices.
 */
#include "embedding_slices.h"

#include <algorithm>

namespace tavik::diarization {

namespace {

constexpr std::size_t PIECE_SAMPLES = 48000;
constexpr std::size_t MIN_PIECE_SAMPLES = 16000;

}  // namespace

std::vector<std::span<const std::int16_t>> three_second_slices(std::span<const std::int16_t> samples) {
  const std::size_t n = samples.size();
  const std::size_t count = std::max<std::size_t>(1, n / PIECE_SAMPLES);
  const std::size_t length = n / count;
  if (length < MIN_PIECE_SAMPLES) return {samples};
  std::vector<std::span<const std::int16_t>> pieces;
  pieces.reserve(count);
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t from = p * length;
    // With 150001 samples there are 3 slices of 50000, and the last is widened to 50001 so that no
    // sample is lost.
    pieces.push_back(samples.subspan(from, p + 1 == count ? n - from : length));
  }
  return pieces;
}

}  // namespace tavik::diarization
