#pragma once
// Names of files that are still being written: the safe writer's
// temporaries ("<name>.tmp.<pid>.<counter>"), anything ending in ".tmp",
// and a file-sync tool's (".syncthing." or "~syncthing~" names). Passes
// that walk folders leave them alone.
//
// Thread contract: pure; any thread.

#include <string_view>

namespace tavik::syncsafe {

bool is_transient_file_name(std::string_view name);
// Only the sync tool's temporaries (11 characters or more).
bool is_sync_tool_file_name(std::string_view name);

}  // namespace tavik::syncsafe
