#pragma once
// The one entry through which session diarization starts, for the finalize
// pipeline and for the diarize_session command. The work runs as a
// background job (finalize::run_background_job): one heavy job at a time
// in the process, on a worker thread lowered to the background priority,
// inside the finalize CPU bracket. A caller that already is such a worker
// (a finalize run) diarizes in place, without waiting for the lock it
// holds. A successful diarization clears the session's
// diarization_unavailable mark.
//
//   DiarizeOutcome outcome = TRY(run_diarization(request));
//
// Thread contract: blocks; callers are threads that may block (never the
// UI thread). Logs under "commands::voiceprints".

#include "tavik/diarization/session_diarization.h"

namespace tavik::diarization {

// diarize_session_core's result, unchanged. A failure leaves the manifest's
// mark as it was; a problem clearing it never fails the call (WARN
// "clearing diarization_unavailable for {id}: {text}").
DiarizeResult<DiarizeOutcome> run_diarization(const DiarizeRequest& request);

}  // namespace tavik::diarization
