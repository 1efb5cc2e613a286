#pragma once
// The transcript stages of a finalize run, in the order the cascade calls
// them, each skipping work whose output is already on disk, so a run cut
// short anywhere is finished by simply running again:
//
//   ensure_transcript   a valid transcript.json is kept; else the live
//                       transcript is promoted and its gaps patched; else a
//                       full transcription pass runs (resuming from the
//                       per-chunk checkpoints of an earlier pass); with no
//                       speech model installed there is none, and the
//                       session is finished as audio only
//   ensure_dedup        a valid transcript.dedup.json is kept; else dedup
//
// Only a failed full pass and a failed dedup are errors; the cascade turns
// them into its "error" status. Everything else is logged and the run goes
// on.
//
// Thread contract: blocking; call them on the finalize run's background
// worker (run_background_job), one session at a time per process.

#include <string_view>

#include "tavik/finalize/chunk_transcription.h"
#include "tavik/finalize/finalize_context.h"
#include "tavik/finalize/finalize_error.h"

namespace tavik::finalize {

// Where the session's transcript came from in this run.
enum class TranscriptSource : std::uint8_t {
  Kept,      // transcript.json was already valid
  Promoted,  // the live transcript, nothing to patch (or patching was not possible)
  Patched,   // the live transcript with its gaps transcribed
  FullPass,  // every chunk transcribed
  None,      // no speech model is installed: audio only, until a later pass
};

// `progress` is told the full pass's chunks as they finish; the cascade
// passes the status-file callback (transcription_progress).
FinalizeResult<TranscriptSource> ensure_transcript(const FinalizeContext& context, std::string_view session_id,
                                                   const ChunkProgress& progress);

// True when dedup ran, false when transcript.dedup.json was kept.
FinalizeResult<bool> ensure_dedup(const FinalizeContext& context, std::string_view session_id);

}  // namespace tavik::finalize
