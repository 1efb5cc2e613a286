#pragma once
// Four f32 lanes (GCC vector extension). Arithmetic on them is lane by
// lane, each lane exactly the scalar IEEE operation, so a loop over lanes
// gives the bits of the plain loop whenever every lane keeps its own order
// of operations; the engine uses them to run independent sums side by side
// without reordering any one of them.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavik::voiceprints {

using Lanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));
inline constexpr std::size_t LANES = 4;

inline Lanes load_lanes(const float* at) {
  Lanes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

inline void store_lanes(float* at, Lanes v) { std::memcpy(at, &v, sizeof v); }

inline Lanes splat(float x) { return Lanes{x, x, x, x}; }

// to[i] += from[i] for i < count, four at a time: every element gets just
// its own one addition, as in the plain loop.
inline void add_into(float* to, const float* from, std::size_t count) {
  std::size_t i = 0;
  for (; i + LANES <= count; i += LANES) store_lanes(to + i, load_lanes(to + i) + load_lanes(from + i));
  for (; i < count; ++i) to[i] += from[i];
}

// The natural logarithm of every value, in place, within 2 units in the
// last place of the exact value for positive normal numbers (a polynomial
// on the mantissa reduced to [√½, √2), four values at a time). Zero,
// negative, subnormal, infinite and NaN values are answered by the C
// library's logf. `count` is a multiple of 4.
void log_in_place(float* values, std::size_t count);

}  // namespace tavik::voiceprints
