#pragma once
// The writer of the integration history store: <profile>/integration_history
// /current.jsonl (plain), one HistoryEntry per line as a compact object,
// members in the record's order. Every writer of the file holds
// integration_history_lock, so an append never interleaves with another or
// with a whole-file replacement.
//
//   TRY(append_integration_history(profile, entry));
//
// Thread contract: any thread; blocking file work.

#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>

#include "tavik/commands/integration_history_records.h"
#include "tavik/foundation/app_error.h"

namespace tavik::commands {

std::mutex& integration_history_lock();

// <profile>/integration_history/current.jsonl.
std::filesystem::path integration_history_current(const std::filesystem::path& profile);

// The entry's line, without its line break.
std::expected<std::string, foundation::AppError> integration_history_line(const HistoryEntry& entry);

// Appends one line, after a line break when the file does not end with one;
// creates the folder and the file when missing. Error: Io.
std::expected<void, foundation::AppError> append_integration_history(const std::filesystem::path& profile,
                                                                     const HistoryEntry& entry);

// Puts entries in front of the store's current file in one atomic
// replacement: the entries' lines in the order given, then the file's own
// lines less one copy of each of those lines (so a repeat after an
// interrupted earlier call adds nothing, and lines other writers appended
// stay). Errors: Io.
std::expected<void, foundation::AppError> prepend_integration_history(const std::filesystem::path& profile,
                                                                      std::span<const HistoryEntry> entries);

}  // namespace tavik::commands
