/*
 * Counts the processors in the calling thread's affinity mask, which can be fewer than the machine
 * has online.
 */
#include "tavik/platform/machine_resources.h"

#include <sched.h>

namespace tavik::platform {

std::optional<unsigned> logical_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<unsigned>(count);
}

}  // namespace tavik::platform
