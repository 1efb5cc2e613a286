#pragma once
// Renders transcript.md again, in today's layout, for every session with a
// stored transcript that is finished (finalized, or its finalize stopped
// in "error" or "awaiting-labels", every chunk closed). Each session is
// decided and rendered under its finalize and resume slots, as a cut is,
// so no finalize, resumed tail or cut of it runs meanwhile; a session one
// of them holds waits. A session still recorded or finalized waits too;
// the run then fails with Config "{waiting} session(s) wait to regroup
// ({rendered} rendered)" so it runs again at the next unlock, and that run
// renders only the sessions no earlier run finished with (the progress
// file, session_progress.h). A session whose manifest or transcript never
// parses is skipped with one warning and counts as finished with. Nothing
// but transcript.md is written in the session folders. The same job runs
// under a second id (and progress file) for profiles whose transcript.md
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

// The number of sessions rendered in this run. Errors: Io when the
// sessions folder cannot be listed; Config as above; the stop error.
std::expected<std::uint64_t, foundation::AppError> migrate_regroup_by_sentence(const std::filesystem::path& sessions,
                                                                               const std::filesystem::path& progress,
                                                                               std::stop_token stop = {});

}  // namespace tavik::migrations
