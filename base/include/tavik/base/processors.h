#pragma once
// How many logical processors this process may run on: its affinity mask
// (sched_getaffinity), which taskset, a container's CPU set or a user's
// choice narrows below the machine's count. Every thread count and model
// pool of the program is sized from here.
//
// Thread contract: any thread; nothing is cached.

#include <optional>

namespace tavik::base {

// The logical processors of the process's affinity mask; none when the
// system does not say.
std::optional<unsigned> allowed_processors();

// The same, at least 1: the machine's count when the mask cannot be read.
unsigned usable_processors();

}  // namespace tavik::base
