// truncate_session_after: what follows the cut goes, together with the
// shortening of the session that stays.

#include "chunk_audio_cut.h"
#include "cut_commit.h"
#include "cut_files.h"
#include "cut_guard.h"
#include "log_target.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/editing/session_cuts.h"

namespace tavik::editing {

namespace fs = std::filesystem;

// Each step works on what the earlier ones returned, and the one commit object goes through all of
// them. A TRY that fails returns at once, so an error while planning, reading or preparing never
// reaches commit.commit().
std::expected<TruncateOutcome, AppError> truncate_session_after(const EditingHost& host, std::string_view session_id,
                                                                std::uint64_t cut_ms) {
  const CutSession session = TRY(open_for_cut(host, session_id));
  const fs::path& folder = session.folder;
  CutCommit commit(folder, session.sessions_root);
  const auto [loaded, plan] = TRY(plan_cut(commit, folder, session_id, cut_ms));
  const std::vector<TrackCut> cuts = TRY(read_cut_audio(commit, folder, loaded, plan));
  // One chunk can have several folders, so they are asked for chunk by chunk.
  for (const recording::ChunkManifest& chunk : plan.after) {
    for (const fs::path& removed : chunk_folders(folder, chunk)) commit.remove(removed);
  }
  CutTranscripts transcripts = TRY(read_cut_transcripts(commit, folder));
  const KeptOutcome kept = TRY(prepare_kept_session(commit, folder, loaded, plan, cuts, std::move(transcripts)));
  // The last step that can return an error: only the log line and the result follow, so success is
  // reported only after the commit returned without one.
  TRY(commit.commit());
  TAVIK_LOG_INFO(LOG_TARGET, "truncated {} after {}ms: kept {} chunk(s), removed {}", session_id, cut_ms,
                 plan.keep.size(), plan.after.size());
  return TruncateOutcome{.chunks_removed = plan.after.size(),
                         .chunks_kept = plan.keep.size(),
                         .duration_seconds = kept.duration_seconds,
                         .untrimmed_logs = kept.untrimmed_logs};
}

}  // namespace tavik::editing
