/*
 * Counts the processors the scheduler lets the caller run on, falling back to the standard
 * library's figure when the affinity mask cannot be read.
 */
#include "tavik/base/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tavik::base {

std::optional<unsigned> allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<unsigned>(count);
}

// hardware_concurrency() may return 0, hence the floor of 1.
unsigned usable_processors() { return allowed_processors().value_or(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace tavik::base
