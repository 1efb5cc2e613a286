#pragma once
// The wall clock in whole seconds since 1970, as the finalize files store it.

#include <chrono>
#include <cstdint>

namespace tavik::finalize {

// 0 when the clock reads earlier than 1970.
inline std::uint64_t unix_seconds_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace tavik::finalize
