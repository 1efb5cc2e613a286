#pragma once
// The passes that bring an inbox written in an earlier form to the present
// one; the migrations run them after the vault is unlocked.
//
// seal_staged_inbox_files seals, in place, every staged file and received
// record still stored plain, bound to its place in the inbox, and proves
// each sealed copy (read back, opened, compared, the plain file unchanged
// meanwhile) before it replaces the plain file. A run cut short leaves
// every file plain and whole or sealed; a leftover "<name>.seal.tmp" is
// removed by the next run.
//
// relink_imported_sessions drops staged sessions that belong to no device
// and moves imported markers and refusals lying directly in their folders
// into the folder of their device (a marker's device is the origin_device
// of the library session it names, a refusal's its own device_id).
//
// Both keep no state and take no lock: what is left in the old places is
// what a later run does.
//
// Thread contract: the migration threads; blocking file I/O.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "tavik/foundation/app_error.h"

namespace tavik::sync {

// The number sealed in this run. Each file's failure is logged and
// counted; the only error is Config "{n} staged file(s) did not seal ({m}
// sealed)".
std::expected<std::uint64_t, foundation::AppError> seal_staged_inbox_files(const std::filesystem::path& root);

// The number of markers and refusals moved in this run; the first failure
// ends it as Io ("read the origin of {}: {}", "drop {}: {}", "create {}:
// {}", "move {}: {}").
std::expected<std::uint64_t, foundation::AppError> relink_imported_sessions(const std::filesystem::path& root,
                                                                            const std::filesystem::path& sessions);

}  // namespace tavik::sync
