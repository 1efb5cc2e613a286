#pragma once
// The machine's memory status, read from /proc/meminfo.
//
// Thread contract: any thread; nothing is cached.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tavik/platform/process.h"

namespace tavik::platform {

// The physical memory available for new work without swapping
// ("MemAvailable"), in bytes; nothing when it cannot be read.
std::optional<std::uint64_t> available_memory_bytes(const std::filesystem::path& proc_root = PROC_ROOT);

// The same read from the text of a meminfo file.
std::optional<std::uint64_t> meminfo_available_bytes(std::string_view meminfo);

}  // namespace tavik::platform
