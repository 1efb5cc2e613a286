#pragma once
// The temporary files of meeting.opus exports: "meeting.opus.<pid>.<n>.tmp"
// in the session folder, <pid> the exporting process and <n> its count of
// exports. An export cut short by the death of its process (a kill, a
// crash, a power loss) leaves its file behind, and the next export takes a
// new name. The sweep removes such a file once no living export can own
// it, by the rule of every writer's temporaries (leftover_temporaries.h):
//   - it is not the file of an export running in this process;
//   - no process of this program that started before the file was written
//     runs under <pid> on this machine;
//   - it has not been written to for EXPORT_TEMPORARY_QUIET_SECONDS, since
//     an export of another machine that shares the profile writes to its
//     file all along, and that machine's clock may differ from this one.
//
//   auto sweep = remove_abandoned_export_temporaries(folder, now);
//   if (sweep.look_again_at) ...  // a file left only for its recent writes
//
// Thread contract: any thread; blocking file work. An export of this
// process never starts on a file while the sweep removes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik/session_store/leftover_temporaries.h"

namespace tavik::compress {

inline constexpr std::int64_t EXPORT_TEMPORARY_QUIET_SECONDS = session_store::LEFTOVER_TEMPORARY_QUIET_SECONDS;

std::filesystem::path export_temporary_path(const std::filesystem::path& session_folder, std::uint32_t pid,
                                            std::uint64_t sequence);

struct ExportTemporaryName {
  std::uint32_t pid = 0;
  std::uint64_t sequence = 0;
  bool operator==(const ExportTemporaryName&) const = default;
};

// The parts of a temporary file's name; none for any other name.
std::optional<ExportTemporaryName> parse_export_temporary_name(std::string_view file_name);

struct ExportTemporarySweep {
  std::vector<std::filesystem::path> removed;
  // The earliest unix time at which a file left only because it was
  // written to recently may be removed.
  std::optional<std::int64_t> look_again_at;
};

// Removes the abandoned temporary files of the folder itself (not of its
// sub-folders); a file that cannot be removed stays for the next sweep.
ExportTemporarySweep remove_abandoned_export_temporaries(const std::filesystem::path& session_folder,
                                                         std::int64_t now_unix_seconds);

}  // namespace tavik::compress
