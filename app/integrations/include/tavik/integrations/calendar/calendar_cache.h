#pragma once
// The calendar event cache: "calendar/events.json" in the profile, a
// CalendarCache sealed under the vault passphrase in a compact Envelope.
// There is no in-memory copy; each read opens the file again.
//
// Writers that read, change and write the cache (refresh, dismissal,
// deletion) hold `calendar_cache_lock()` for the whole round, so one of
// them never writes back an event another has just removed.
//
// Thread contract: any thread but the UI thread (each read and each write
// derives a key from the passphrase).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/commands/calendar_event_records.h"
#include "tavik/json/json.h"
#include "tavik/vault/vault_state.h"

namespace tavik::integrations {

struct CalendarCache {
  std::uint32_t schema_version = 1;
  std::int64_t fetched_at_unix_seconds = 0;
  std::vector<commands::CalendarEvent> events;
  bool operator==(const CalendarCache&) const = default;
};

const json::Record<CalendarCache>& json_record(json::Tag<CalendarCache>);

std::filesystem::path calendar_cache_path(const std::filesystem::path& profile);

// The process-wide lock of the cache's read-change-write rounds.
std::mutex& calendar_cache_lock();

// None for a missing, damaged, foreign or differently sealed file, and
// while no passphrase is held. Logs nothing.
std::optional<CalendarCache> read_calendar_cache(const std::filesystem::path& profile, vault::VaultState& vault);

// Seals and writes through "events.json.tmp" and a rename; when the rename
// fails the bytes are written in place (a sync client may hold the file).
base::IoResult<void> write_calendar_cache(const std::filesystem::path& profile, vault::VaultState& vault,
                                          const CalendarCache& cache);

}  // namespace tavik::integrations
