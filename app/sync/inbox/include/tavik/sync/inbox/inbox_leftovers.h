#pragma once
// What a process killed in the middle of the inbox's bookkeeping leaves,
// and its sweep: the safe writer's temporaries ("<name>.tmp.<pid>.<n>", an
// import record or a claim cut off before its rename), anywhere below the
// root. One goes, as every writer's temporaries do
// (session_store/leftover_temporaries.h), once no writer can own it: <pid>
// is not this process (whose writes may be under way) nor a process of this
// program that started before the file was written, and nothing has written
// it for INBOX_TEMPORARY_QUIET_SECONDS (a writer of another machine that
// shares the profile, whose clock may differ; a write time further ahead
// than that is a broken clock). The staged files an import left behind are
// the import worker's to sweep (tavik/sync/import/imported_leftovers.h), by
// the import record.
//
//   auto sweep = sweep_inbox_leftovers(root, now);   // the import worker, each pass
//
// Thread contract: any thread; blocking file work; no locks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tavik/session_store/leftover_temporaries.h"

namespace tavik::sync {

inline constexpr std::int64_t INBOX_TEMPORARY_QUIET_SECONDS = session_store::LEFTOVER_TEMPORARY_QUIET_SECONDS;

struct InboxLeftoverSweep {
  std::vector<std::filesystem::path> removed;
  // The earliest unix time at which a temporary left only because it was
  // written to recently may be removed.
  std::optional<std::int64_t> look_again_at;
};

// What cannot be removed stays for the next sweep.
// Each removal is logged at INFO (target sync::inbox).
InboxLeftoverSweep sweep_inbox_leftovers(const std::filesystem::path& root, std::int64_t now_unix_seconds);

}  // namespace tavik::sync
