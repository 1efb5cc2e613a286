#pragma once
// The process table, read from /proc: this process's id and the executable
// name of a running process.
//
// Thread contract: any thread; nothing is cached.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavik::platform {

inline constexpr const char* PROC_ROOT = "/proc";

std::uint32_t current_process_id();

// The executable's file name of a running process (the last component of
// its /proc/<pid>/exe link, without the " (deleted)" mark the kernel adds
// after the file was replaced, as it is after a rebuild), falling back to
// /proc/<pid>/comm when the link cannot be read. Nothing when no such
// process runs. The bytes are as the system gives them.
std::optional<std::string> process_name(std::uint32_t pid,
                                        const std::filesystem::path& proc_root = PROC_ROOT);

}  // namespace tavik::platform
