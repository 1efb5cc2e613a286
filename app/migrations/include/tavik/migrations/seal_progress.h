#pragma once
// How far the sealing pass has come, per profile, for the encryption
// status: one process-wide table from a profile directory to (done, total)
// folders. Profile paths are compared component by component ("/" is the
// separator; repeated and trailing separators do not count; "\" is an
// ordinary character of a name here). Entries are never removed: a
// profile keeps its last pair until the next pass writes it.
//
// Thread contract: any thread. The table's mutex is held only for the map
// operation; the progress callback runs after it is released, so it may
// read the table itself.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tavik/vault/content_key_hooks.h"

namespace tavik::migrations {

// Stores (done, total) for the profile, then calls `progress` with them.
void record_seal_progress(const std::filesystem::path& profile, std::uint64_t done, std::uint64_t total,
                          const std::function<void(vault::SealProgress)>& progress);

// The pair stored for the profile, or (0, 0) when none was.
vault::SealProgress seal_progress(const std::filesystem::path& profile);

}  // namespace tavik::migrations
