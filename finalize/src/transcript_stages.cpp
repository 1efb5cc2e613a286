/*
 * Makes sure a finalize run has its transcript files, doing no more work than needed.
 * ensure_transcript keeps a valid transcript.json, else promotes the live transcript and patches
 * its gaps, else settles for audio only when no speech model is installed, else runs the full
 * pass; the TranscriptSource tells which way was taken. ensure_dedup likewise keeps a valid
 * transcript.dedup.json or makes one. Errors come only from the full pass and the dedup.
 */
#include "tavik/finalize/transcript_stages.h"

#include "file_checks.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/engine_choice.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/gap_patch.h"
#include "tavik/finalize/live_promotion.h"
#include "tavik/finalize/transcribe_pass.h"
#include "tavik/recording/manifest_files.h"

namespace tavik::finalize {
namespace {

// The promoted transcript's gaps, transcribed while the gap-patch lock is
// held. Every failure keeps the promoted transcript as it is.
TranscriptSource patch_gaps(const FinalizeContext& context, std::string_view session_id,
                            const std::filesystem::path& folder, const LivePromotion& promotion) {
  // Held until the function returns. transcribe_chunks takes the same lock around its engine, so a
  // gap patch and a full pass do not run their engines at the same time.
  std::lock_guard lock(gap_patch_lock());
  // No model is named and the hint list is empty, so gaps are transcribed without the attendee
  // names and tag words a full pass supplies.
  auto engine = select_batch_engine(context, context.current_settings(), context.models_dir(), std::nullopt, {});
  if (!engine) {
    TAVIK_LOG_WARN(log_target::FINALIZE,
                   "finalize: no engine for gap patch on {} ({}) — keeping promoted live transcript as-is", session_id,
                   engine.error().display());
    return TranscriptSource::Promoted;
  }
  auto added = gap_patch_transcript(folder, *engine, promotion.gaps, promotion.spans);
  if (!added) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "finalize: gap-patch failed for {}: {} — keeping promoted live transcript",
                   session_id, added.error().display());
    return TranscriptSource::Promoted;
  }
  TAVIK_LOG_INFO(log_target::FINALIZE, "finalize: patched {} gap(s) for {}, recovered {} seg(s) — skipped full pass",
                 promotion.gaps.size(), session_id, *added);
  // Patched means the gap pass succeeded, not that it found speech: *added may be 0.
  return TranscriptSource::Patched;
}

}  // namespace

FinalizeResult<TranscriptSource> ensure_transcript(const FinalizeContext& context, std::string_view session_id,
                                                   const ChunkProgress& progress) {
  const std::filesystem::path folder = context.session_dir(session_id);
  if (is_transcript_valid(folder / "transcript.json")) {
    TAVIK_LOG_INFO(log_target::FINALIZE, "finalize: transcript.json already on disk for {} — skipping transcribe",
                   session_id);
    return TranscriptSource::Kept;
  }
  // An unreadable manifest is not an error yet: it rules out promotion and the audio-only ending,
  // and control falls to the full pass, which reads manifest.json itself.
  const auto session = recording::read_manifest(folder);
  if (session) {
    if (auto promotion = promote_live_transcript(folder, session->manifest, session_id)) {
      // Without gaps the promoted transcript is used as it is, and neither the lock nor an engine
      // is needed.
      if (promotion->gaps.empty()) return TranscriptSource::Promoted;
      return patch_gaps(context, session_id, folder, *promotion);
    }
  }
  // No model, no pass: a recording is kept and finished as audio only, as the
  // page promises; a transcription pass adds the transcript once a model is
  // installed. A session without audio has nothing to finish that way.
  if (session && has_chunk_audio(folder, session->manifest) &&
      batch_speech_models(context, context.current_settings(), context.models_dir()).empty()) {
    TAVIK_LOG_INFO(log_target::FINALIZE,
                   "finalize: no transcription model is installed — {} is finished as audio only", session_id);
    return TranscriptSource::None;
  }
  // The job borrows the caller's session_id and progress, which stay valid because this call waits
  // for the result. The request names no model and sets resume to true; the segment count that
  // comes back is not used.
  auto segments = run_background_job([&] {
    return transcribe_chunks(context, TranscribeRequest{std::string(session_id), std::nullopt, true}, progress);
  });
  if (!segments) return std::unexpected(std::move(segments).error());
  return TranscriptSource::FullPass;
}

// True means dedup ran in this call, false that the file on disk was kept. Both are successes, so
// a caller must check the result for an error first and then read the bool inside it.
FinalizeResult<bool> ensure_dedup(const FinalizeContext& context, std::string_view session_id) {
  const std::filesystem::path folder = context.session_dir(session_id);
  if (is_transcript_valid(folder / "transcript.dedup.json")) {
    TAVIK_LOG_INFO(log_target::FINALIZE, "finalize: transcript.dedup.json already on disk for {} — skipping dedup",
                   session_id);
    return false;
  }
  auto counts = dedup_session(context, session_id);
  if (!counts) return std::unexpected(std::move(counts).error());
  return true;
}

}  // namespace tavik::finalize
