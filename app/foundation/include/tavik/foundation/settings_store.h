#pragma once
// The settings store: reads the two settings files afresh on every call
// and writes them whole and atomically. Reading never fails: a missing file
// gives defaults, an unparseable one is moved aside to "<name>.corrupt" and
// defaults are used, and the older layouts (every machine inside
// settings.json, machine settings at its top level, older keys inside a
// machine record) are folded into this machine's record in memory.
//
// Writing refuses what reading could not see: a settings file that exists
// but cannot be read (an I/O failure, not a parse failure) is never
// replaced, and settings.json from a newer version is never overwritten.
//
// The functions taking a path hold no lock; AppState (app_state.h) wraps
// them in its settings locks. Any thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "tavik/base/io_error.h"
#include "tavik/foundation/machine_settings.h"
#include "tavik/foundation/settings.h"

namespace tavik::foundation {

// settings.json: defaults when absent or unreadable, when unparseable
// (moved aside) and when its schema_version is newer than ours; an older
// version reads with schema_version raised to the current one.
Settings load_settings(const std::filesystem::path& settings_json);

// settings.json for a read-modify-write: as load_settings, but a file that
// exists and cannot be read, or whose schema_version is newer, is an error
// instead of defaults, so the write that follows cannot replace it.
base::IoResult<Settings> load_settings_for_update(const std::filesystem::path& settings_json);

// "settings.<machine id>.json" beside settings.json.
std::filesystem::path machine_settings_path(const std::filesystem::path& settings_json);

// This machine's record: its own file, else its entry in the older
// `machines` map, else the older top-level keys of settings.json. Writes
// nothing except the backup rename of an unparseable file.
MachineSettings load_machine_settings(const std::filesystem::path& settings_json);

// The same for a read-modify-write: a machine file that exists but cannot
// be read is an error, so the write that follows cannot replace it with
// what the older layouts or the defaults say.
base::IoResult<MachineSettings> load_machine_settings_for_update(const std::filesystem::path& settings_json);

// Reads a machine record from JSON text: "{" first after white space, the
// record, then only white space.
json::Result<MachineSettings> machine_settings_from_json(std::string_view text);

// Writes this machine's file, then drops this host's entries from the
// older maps of settings.json (rewriting it only when there were some).
// The caller holds the machine lock; `profile_lock`, when given, is taken
// around the rewrite of settings.json.
base::IoResult<void> update_machine_settings_file(const MachineSettings& settings,
                                                  const std::filesystem::path& settings_json,
                                                  std::mutex* profile_lock = nullptr);

// Unix seconds of the next local midnight after `unix_seconds` (the
// earlier instant when midnight occurs twice; unix_seconds + 86400 when it
// does not occur).
std::int64_t local_time_from_unix(std::int64_t unix_seconds);

}  // namespace tavik::foundation
