#pragma once
// A phone's clock can run ahead, and a time far in the future would win
// every later merge (and outlive every deletion) until that moment passes.
// Before a phone's record takes part in a merge, each of its times later
// than now + MAX_CLOCK_AHEAD_SECONDS is set to that limit, as the times of
// a phone's transcript are.
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>

#include "tavik/commands/contacts_records.h"
#include "tavik/commands/tags_records.h"
#include "tavik/recording/session_meta.h"
#include "tavik/sync/voices_file.h"

namespace tavik::sync {

inline constexpr std::int64_t MAX_CLOCK_AHEAD_SECONDS = 300;

// Each returns how many times it moved back. `now` is unix seconds.
std::size_t clamp_future_times(commands::TagsFile& file, std::int64_t now);
std::size_t clamp_future_times(commands::ContactsFile& file, std::int64_t now);
// Voices, their samples, removal markers and tombstones.
std::size_t clamp_future_times(VoicesFile& file, std::int64_t now);
// The title, every membership and every speaker name.
std::size_t clamp_future_times(recording::SessionMeta& meta, std::int64_t now);

}  // namespace tavik::sync
