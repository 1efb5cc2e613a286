#pragma once
// Names of files that are still being written: the safe writer's
// temporaries ("<name>.tmp.<pid>.<counter>"), anything ending in ".tmp",
// and a file-sync tool's (".syncthing." or "~syncthing~" names). Passes
// that walk folders leave them alone.
//
// Thread contract: pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::syncsafe {

// The writer's process id in a safe writer's temporary
// "<name>.tmp.<pid>.<counter>" (a name before ".tmp", a pid that fits 32
// bits); none for any other name.
std::optional<std::uint32_t> writer_temporary_pid(std::string_view name);

bool is_transient_file_name(std::string_view name);
// Only the sync tool's temporaries (11 characters or more).
bool is_sync_tool_file_name(std::string_view name);

}  // namespace tavik::syncsafe
