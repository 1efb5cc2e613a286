#pragma once
// How many logical processors this process may run on (its affinity mask).
// Engines size their thread counts and model pools from it, together with
// the available memory of memory_status.h.
//
// Thread contract: any thread; nothing is cached.

#include <optional>

namespace tavik::platform {

// The logical processors of the process's affinity mask; none when the
// system does not say.
std::optional<unsigned> logical_processors();

}  // namespace tavik::platform
