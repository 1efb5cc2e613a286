#pragma once
// When each paired phone last opened a sync exchange with a current hello:
// the hellos file "sync.<machine id>.hellos.json" of the profile, one
// member per device with its Unix time in whole seconds. A missing or
// unreadable file reads as empty; changes are read-modify-writes under one
// process-wide lock; a failed write is a warning and nothing more.
//
// Thread contract: any thread; the file operations block.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tavik/sync/sync_clock.h"
#include "tavik/sync/sync_records.h"

namespace tavik::sync {

std::filesystem::path hellos_path(const std::filesystem::path& profile);
// The file's map; empty on any failure, silently.
HelloTimes read_hellos(const std::filesystem::path& path);

// Sets the device's time to the clock's now and rewrites the file.
void record_hello(const std::filesystem::path& profile, std::string_view device_id, const SyncClock& clock);

// Keeps the times of the listed devices and rewrites the file, also when
// nothing went (so pruning with no file leaves {}).
void prune_hellos(const std::filesystem::path& profile, std::span<const std::string> keep);

}  // namespace tavik::sync
