#pragma once
// Renders transcript.md again, in today's sentence-grouped layout, for every
// session with a stored transcript that is finished (finalized, or its
// finalize stopped in "error" or "awaiting-labels", every chunk closed). A
// session still recorded or finalized waits; the run then fails with
// Config "{waiting} session(s) wait to regroup ({rendered} rendered)" so it
// runs again at the next unlock. Nothing but transcript.md is written.
// The same job runs under a second id for profiles whose transcript.md
// files were laid out by an earlier grouping.
//
// Thread contract: its own background thread; stops between folders when
// asked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>

#include "tavik/foundation/app_error.h"

namespace tavik::migrations {

// The number of sessions rendered. Errors: Io when the sessions folder
// cannot be listed; Config as above; the stop error.
std::expected<std::uint64_t, foundation::AppError> migrate_regroup_by_sentence(const std::filesystem::path& sessions,
                                                                               std::stop_token stop = {});

}  // namespace tavik::migrations
