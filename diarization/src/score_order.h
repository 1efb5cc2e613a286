#pragma once
// The order in which scores are ranked, best first: higher numbers first,
// NaN after every number (a NaN never wins a ranking), NaNs equal among
// themselves. A strict weak order, so sorts stay well defined whatever the
// audio or the model gave.

#include <cmath>

namespace tavik::diarization {

inline bool ranks_before(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return a > b;
}

}  // namespace tavik::diarization
