/*
 * Reads the system clock as whole milliseconds since the Unix epoch, with 0 for a clock set before
 * 1970.
 */
#include "tavik/recorder_services/wall_clock.h"

#include <chrono>

namespace tavik::recorder_services {
std::uint64_t now_unix_ms() {
  const auto count =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace tavik::recorder_services
