#pragma once
// Reading a history store: the folder's "current.jsonl" first, then its
// older files named with a number and ".jsonl", highest number first. The
// records of each file are taken from its last line to its first, so the
// result runs newest first. The first `skip` records are passed over, then
// records are collected until there are `limit` of them; no further file is
// opened once `limit` is reached.
//
// A file that cannot be read, or is not UTF-8 text, gives no records; a
// missing folder gives an empty list. Nothing here fails.
//
// Blocking file reads: call from a blocking task, not the UI thread.

#include <cstddef>
#include <filesystem>
#include <vector>

#include "tavik/commands/integration_history_records.h"
#include "tavik/commands/workflow_history_records.h"

namespace tavik::commands {

// The store folders inside the profile folder.
inline constexpr std::string_view WORKFLOW_HISTORY_FOLDER = "workflow_history";
inline constexpr std::string_view INTEGRATION_HISTORY_FOLDER = "integration_history";

// The files of a store in reading order: current.jsonl (when present), then
// the numbered files from the highest number down.
std::vector<std::filesystem::path> history_files_newest_first(const std::filesystem::path& folder);

std::vector<WorkflowRunRecord> read_workflow_history(const std::filesystem::path& folder, std::size_t limit,
                                                     std::size_t skip);
std::vector<HistoryEntry> read_integration_history(const std::filesystem::path& folder, std::size_t limit,
                                                   std::size_t skip);

}  // namespace tavik::commands
