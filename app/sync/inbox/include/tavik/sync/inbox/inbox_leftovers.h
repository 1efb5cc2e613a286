#pragma once
// What a process killed in the middle of the inbox's bookkeeping leaves,
// and its sweep. Two kinds:
//   - the safe writer's temporaries ("<name>.tmp.<pid>.<n>", an import
//     record or a claim cut off before its rename), anywhere below the
//     root. One goes, as every writer's temporaries do
//     (session_store/leftover_temporaries.h), once no writer can own it:
//     <pid> is not this process (whose writes may be under way) nor a
//     process of this program that started before the file was written,
//     and nothing has written it for INBOX_TEMPORARY_QUIET_SECONDS (a
//     writer of another machine that shares the profile, whose clock may
//     differ; a write time further ahead than that is a broken clock).
//   - the staged files of a session already imported: the import writes
//     its record, then removes the claim and the staged folder; a kill
//     between the two leaves files that no pass imports or removes again.
//     A staged folder goes when its session has an import record, no
//     claim, and every staged file was written before that record. A file
//     written since is the phone uploading the session again (it may do so
//     without a hello, so without a claim): the import worker decides
//     whether that brings anything new. The check and the removal hold the
//     import record lock, as the hello's decisions do.
//
//   auto sweep = sweep_inbox_leftovers(root, now);   // the import worker, each pass
//
// Thread contract: any thread; blocking file work; takes the import record
// lock and the staged folder lock (in that order) around each staged
// folder.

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

// Removes both kinds; what cannot be removed stays for the next sweep.
// Each removal is logged at INFO (target sync::inbox).
InboxLeftoverSweep sweep_inbox_leftovers(const std::filesystem::path& root, std::int64_t now_unix_seconds);

}  // namespace tavik::sync
