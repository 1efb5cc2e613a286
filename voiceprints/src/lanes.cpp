#include "lanes.h"

#include <cmath>

namespace tavik::voiceprints {

namespace {

// ln 2 split so that e × LN2_HIGH is exact for every f32 exponent.
constexpr float LN2_HIGH = 6.9313812256e-01f;
constexpr float LN2_LOW = 9.0580006145e-06f;
constexpr float SQRT_HALF = 0.707106781186547524f;
// ln((1 + s) / (1 − s)) = 2s + s·(LG1·s² + LG2·s⁴ + LG3·s⁶ + LG4·s⁸), to
// f32 precision for |s| ≤ 0.1716.
constexpr float LG1 = 0.66666662693f;
constexpr float LG2 = 0.40000972152f;
constexpr float LG3 = 0.28498786688f;
constexpr float LG4 = 0.24279078841f;

// Four logarithms; lanes outside the positive normal numbers come out
// wrong and are flagged in `unusual`.
inline Lanes log_of_normal(Lanes x, IntLanes& unusual) {
  IntLanes bits;
  std::memcpy(&bits, &x, sizeof bits);
  const IntLanes exponent_field = (bits >> 23) & 0xff;
  unusual = (bits <= 0) | (exponent_field == 0) | (exponent_field == 0xff);
  // x = 2^e × m with m in [√½, √2), and f = m − 1.
  IntLanes exponent = exponent_field - 126;
  const IntLanes mantissa_bits = (bits & 0x007fffff) | 0x3f000000;  // m in [0.5, 1)
  Lanes m;
  std::memcpy(&m, &mantissa_bits, sizeof m);
  const IntLanes small = m < splat(SQRT_HALF);  // all ones where true
  exponent += small;                            // one less where m is doubled
  m = m + (Lanes)((IntLanes)m & small);
  const Lanes f = m - splat(1.0f);
  const Lanes e = __builtin_convertvector(exponent, Lanes);

  // ln m = 2·atanh(s) with s = f / (2 + f), written around f so that the
  // rounding stays below an ulp.
  const Lanes s = f / (splat(2.0f) + f);
  const Lanes z = s * s;
  const Lanes w = z * z;
  const Lanes odd = w * (splat(LG2) + w * splat(LG4));
  const Lanes even = z * (splat(LG1) + w * splat(LG3));
  const Lanes r = even + odd;
  const Lanes half_f_squared = splat(0.5f) * f * f;
  return e * splat(LN2_HIGH) - ((half_f_squared - (s * (half_f_squared + r) + e * splat(LN2_LOW))) - f);
}

}  // namespace

void log_in_place(float* values, std::size_t count) {
  // Four vectors per step: the polynomial is one long chain of dependent
  // operations, and four independent chains keep the multiplier and adder
  // busy.
  constexpr std::size_t STEP = 4 * LANES;
  std::size_t i = 0;
  for (; i + STEP <= count; i += STEP) {
    const Lanes x0 = load_lanes(values + i);
    const Lanes x1 = load_lanes(values + i + LANES);
    const Lanes x2 = load_lanes(values + i + 2 * LANES);
    const Lanes x3 = load_lanes(values + i + 3 * LANES);
    IntLanes u0, u1, u2, u3;
    Lanes l0 = log_of_normal(x0, u0);
    Lanes l1 = log_of_normal(x1, u1);
    Lanes l2 = log_of_normal(x2, u2);
    Lanes l3 = log_of_normal(x3, u3);
    const IntLanes unusual = u0 | u1 | u2 | u3;
    if ((unusual[0] | unusual[1] | unusual[2] | unusual[3]) != 0) {
      for (std::size_t l = 0; l < LANES; ++l) {
        l0[l] = std::log(x0[l]);
        l1[l] = std::log(x1[l]);
        l2[l] = std::log(x2[l]);
        l3[l] = std::log(x3[l]);
      }
    }
    store_lanes(values + i, l0);
    store_lanes(values + i + LANES, l1);
    store_lanes(values + i + 2 * LANES, l2);
    store_lanes(values + i + 3 * LANES, l3);
  }
  for (; i + LANES <= count; i += LANES) {
    const Lanes x = load_lanes(values + i);
    IntLanes unusual;
    Lanes logs = log_of_normal(x, unusual);
    if ((unusual[0] | unusual[1] | unusual[2] | unusual[3]) != 0) {
      for (std::size_t l = 0; l < LANES; ++l) logs[l] = std::log(x[l]);
    }
    store_lanes(values + i, logs);
  }
}

}  // namespace tavik::voiceprints
