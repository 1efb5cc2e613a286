#pragma once
// Appending to a history store folder: one line at the end of current.jsonl,
// after a line feed when the file's last line was cut short, and a rotation
// once the file reaches HISTORY_ROTATE_BYTES: current.jsonl becomes the next
// numbered archive (0001.jsonl, 0002.jsonl, ...) and only the newest
// HISTORY_ARCHIVES_KEPT archives stay.
//
// Thread contract: any thread; blocking file work. Appends open the file in
// append mode, so two appends never overwrite each other.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tavik/commands/workflow_history_records.h"
#include "tavik/foundation/app_error.h"

namespace tavik::commands {

inline constexpr std::uint64_t HISTORY_ROTATE_BYTES = 409'600;
inline constexpr std::size_t HISTORY_ARCHIVES_KEPT = 4;

// Appends `line` (one compact JSON object, without its line feed) to
// <folder>/current.jsonl, creating the folder and the file when missing, and
// rotates the file when it has grown to the threshold. Errors: Io (a
// rotation that fails is reported although the line was written).
std::expected<void, foundation::AppError> append_history_line(const std::filesystem::path& folder,
                                                              std::string_view line);

// The numbered archives of a folder, newest (highest number) first, each as
// <folder>/NNNN.jsonl rebuilt from its number.
std::vector<std::filesystem::path> list_history_archives(const std::filesystem::path& folder);

// Moves current.jsonl to the next archive number and prunes the archives
// past the newest four. A missing current.jsonl is success. Error: Io.
std::expected<void, foundation::AppError> rotate_history_file(const std::filesystem::path& folder);

// One line of <profile>/workflow_history for the run. Error: Io.
std::expected<void, foundation::AppError> append_workflow_history(const std::filesystem::path& profile,
                                                                  const WorkflowRunRecord& record);

}  // namespace tavik::commands
