#pragma once
// Whole seconds since 1970 of the wall clock; a clock set before 1970 reads 0.

#include <chrono>
#include <cstdint>

namespace tavik::integrations {

inline std::int64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace tavik::integrations
