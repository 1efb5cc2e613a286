#pragma once
// The bodies of the finalize commands:
//
//   recording_finalize_and_summarize   finalize_and_summarize(app, request)
//   retry_finalize                     retry_finalize(app, session_id)
//   finalize_recovery                  finalize_recovery_json(app, session_id)
//
// Thread contract: finalize_and_summarize blocks for the whole finalize
// (it runs the launcher on a thread of its own and joins it); call it from
// a blocking task. The other two do small file work and return at once.

#include <memory>
#include <string>
#include <string_view>

#include "tavik/finalize/finalize_app.h"
#include "tavik/finalize/finalize_progress.h"

namespace tavik::finalize {

// Runs the whole finalize with the page's progress sink, then tells the
// library: "finalized" after a completed run, "updated" after one that
// stopped at the label gate or failed; a failed run also enqueues the
// "finalize_failed" workflows. A session whose finalize already runs gets
// STILL_PROCESSING and nothing else: the running finalize has not failed,
// so no event is sent and no workflow starts. A launcher thread that ended
// by an exception answers Provider "os thread panicked".
FinalizeResult<FinalizeOutcome> finalize_and_summarize(const FinalizeApp& app, const FinalizeRequest& request);

// Starts the session's finalize again in the background (removing its
// recovery record and writing "finalizing" 0.05 "retrying" first), unless
// one runs already. Returns at once.
void retry_finalize(const std::shared_ptr<const FinalizeApp>& app, std::string_view session_id);

// The session's recovery record as the page reads it: {"attempts",
// "failed", "reason" (left out when none), "updated_at_unix"}.
std::string finalize_recovery_json(const FinalizeApp& app, std::string_view session_id);

}  // namespace tavik::finalize
