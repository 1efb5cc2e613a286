#pragma once
// Sums on the 32-bit millisecond clock of transcripts: a sum past its end
// stays at the end instead of wrapping to the start of the chunk.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavik::transcript::detail {

inline std::uint32_t saturating_add_ms(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(a + b, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace tavik::transcript::detail
