/*
 * Runs session diarization as a background job and, once it has succeeded, clears the manifest's
 * mark that diarization is unavailable.
 */
#include "tavik/diarization/diarization_runner.h"

#include "log_target.h"
#include "tavik/base/log.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::diarization {
namespace {

// Rewrites the manifest only when it carries the mark; an unreadable one is
// left alone silently.
void clear_unavailable_mark(const DiarizeRequest& request) {
  const std::optional<recording::SessionManifest> manifest = session_store::read_manifest_or_none(request.folder);
  if (!manifest || !manifest->diarization_unavailable) return;
  auto cleared = session_store::update_manifest_at(
      request.folder, [](recording::SessionManifest& m) { m.diarization_unavailable = false; });
  // Only logged: the diarization result stands even when the mark cannot be cleared.
  if (!cleared) {
    TAVIK_LOG_WARN(LOG_TARGET, "clearing diarization_unavailable for {}: {}", request.session_id,
                   cleared.error().to_string());
  }
}

}  // namespace

DiarizeResult<DiarizeOutcome> run_diarization(const DiarizeRequest& request) {
  DiarizeResult<DiarizeOutcome> result = finalize::run_background_job([&] {
    // Lives until diarize_session_core has returned, so it spans the whole computation inside the
    // job.
    const transcript::FinalizeCpuBracket bracket;
    return diarize_session_core(request);
  });
  // A failed run leaves the mark as it was.
  if (result) clear_unavailable_mark(request);
  return result;
}

}  // namespace tavik::diarization
