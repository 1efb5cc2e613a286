/*
 * Renders the stored transcript of each session anew, one folder at a time, and notes the settled
 * ones in a progress file. regroup_session takes the session's slots and lock, checks that the
 * session is finished and returns one of four outcomes. The walk turns these into progress or a
 * count of waiting sessions. A single waiting session makes the whole pass an error, and the next
 * pass leaves out what the progress file already lists.
 */
#include "regroup_migration.h"

#include <fmt/format.h>

#include <algorithm>

#include "listed_sessions.h"
#include "log_targets.h"
#include "session_progress.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/library/session_folders.h"
#include "tavik/migrations/background_migrations.h"
#include "tavik/recording/manifest_files.h"

namespace tavik::migrations {

namespace {

namespace fs = std::filesystem;
using foundation::AppError;

// Rendered and Skipped settle a session, so it is not looked at again while the progress is kept.
// Waits asks for another pass, and NoTranscript neither settles the session nor holds up the
// migration.
enum class Regrouped : std::uint8_t { Rendered, Skipped, Waits, NoTranscript };

// A finalize that ended in an error or stands waiting for labels also counts as finished, though
// the manifest has no finalize time. Otherwise such a session could keep the migration waiting for
// as long as it stays in that state.
bool finished(const recording::SessionManifest& manifest, const fs::path& folder) {
  if (manifest.finalized_at_unix_seconds) return true;
  const auto status = finalize::read_finalize_status_file(folder);
  return status && (status->stage == finalize::stage::ERROR || status->stage == finalize::stage::AWAITING_LABELS);
}

Regrouped still_busy(const fs::path& folder) {
  TAVIK_LOG_INFO(log_target::MIGRATIONS, "regroup: {} waits: still recording or finalizing", folder.string());
  return Regrouped::Waits;
}

// Decides and renders under the session's finalize and resume slots, the
// two a cut takes: a finalize (or the tail a resume runs) writes
// transcript.md and then transcript.dedup.json, so a render between its
// check and its write could put the raw transcript back beside the
// dedup's marker. The transcript is read and rendered under the session's
// transcript lock, which every other writer of its transcripts takes (a
// speaker rename's render, the diarizer's write-back): none lands between
// the read and the write to be overwritten by an older transcript.md.
Regrouped regroup_session(const fs::path& folder) {
  // A first look without claims, so that a folder with no transcript does not take the slots.
  if (!library::best_transcript_path(folder)) return Regrouped::NoTranscript;
  const std::string id = folder.filename().string();
  // Both slots and the lock are held by local objects until the function returns, so the early
  // returns below need no release of their own. A slot that is taken gives Waits rather than
  // blocking.
  const std::optional<finalize::FinalizeSlot> slot = finalize::claim_finalize_slot(id);
  if (!slot) return still_busy(folder);
  const std::optional<finalize::FinalizeSlot> resume_slot = finalize::claim_resume_slot(id);
  if (!resume_slot) return still_busy(folder);
  const auto transcript_lock = finalize::lock_session_transcript(folder);

  // Asked again because the transcript may have gone or another may have become the best one
  // before the lock was taken.
  const auto stored = library::best_transcript_path(folder);
  if (!stored) return Regrouped::NoTranscript;
  const auto manifest = recording::read_manifest(folder);
  if (!manifest) {
    // A manifest that does not parse would most likely fail the same way next time, so the session
    // is settled as skipped. A read error may pass, so it leaves the switch and waits.
    switch (manifest.error().kind) {
      case recording::ManifestError::Kind::SessionNotFound: return Regrouped::NoTranscript;
      case recording::ManifestError::Kind::Decode:
        TAVIK_LOG_WARN(log_target::MIGRATIONS, "regroup: {} skipped: its manifest does not parse", folder.string());
        return Regrouped::Skipped;
      case recording::ManifestError::Kind::Io: break;
    }
    TAVIK_LOG_INFO(log_target::MIGRATIONS, "regroup: {} waits: its manifest does not read ({})", folder.string(),
                   manifest.error().message);
    return Regrouped::Waits;
  }
  const auto& chunks = manifest->manifest.chunks;
  // One chunk without an end time is enough: with three chunks of which the last is still open,
  // the session waits even if the manifest has a finalize time.
  const bool open_chunk =
      std::any_of(chunks.begin(), chunks.end(), [](const auto& chunk) { return !chunk.ended_at_unix_seconds; });
  if (open_chunk || !finished(manifest->manifest, folder)) return still_busy(folder);

  auto document = finalize::read_transcript_file(*stored);
  // Config is taken as a transcript that does not parse and settles the session. Other read errors
  // go on to the next step.
  if (!document && document.error().kind() == finalize::FinalizeErrorKind::Config) {
    TAVIK_LOG_WARN(log_target::MIGRATIONS, "regroup: {} skipped: its transcript does not parse: {}",
                   folder.string(), document.error().display());
    return Regrouped::Skipped;
  }
  // A read error is carried over as if the render had failed, so both kinds of failure end in the
  // one Waits branch below.
  auto written = document ? finalize::render_transcript_md(folder, *document)
                          : finalize::FinalizeResult<void>(std::unexpected(document.error()));
  if (!written) {
    TAVIK_LOG_WARN(log_target::MIGRATIONS, "regroup: {} waits: {}", folder.string(), written.error().display());
    return Regrouped::Waits;
  }
  return Regrouped::Rendered;
}

}  // namespace

std::expected<std::uint64_t, AppError> migrate_regroup_by_sentence(const fs::path& sessions,
                                                                   const fs::path& progress_file,
                                                                   std::stop_token stop) {
  const auto folders = TRY(listed_sessions(sessions));
  SessionProgress progress(progress_file);
  std::uint64_t waiting = 0;
  std::uint64_t rendered = 0;
  for (const fs::path& folder : folders) {
    if (stop.stop_requested()) {
      // Keeps what this pass has settled, so that the next one goes on from there.
      progress.save();
      return std::unexpected(stopped_error());
    }
    std::string name = folder.filename().string();
    if (progress.finished(name)) continue;
    switch (regroup_session(folder)) {
      case Regrouped::Rendered:
        ++rendered;
        progress.finish(std::move(name));
        break;
      case Regrouped::Skipped: progress.finish(std::move(name)); break;
      case Regrouped::Waits: ++waiting; break;
      // Left out of the progress, so a transcript that appears before a later pass is still picked
      // up.
      case Regrouped::NoTranscript: break;
    }
  }
  // The rendered count covers this pass alone. If 7 of 10 sessions were settled earlier, 2 render
  // now and 1 waits, the error reads "1 session(s) wait to regroup (2 rendered)".
  if (waiting > 0) {
    progress.save();
    return std::unexpected(
        AppError::config(fmt::format("{} session(s) wait to regroup ({} rendered)", waiting, rendered)));
  }
  // With no session waiting the pass is complete, and the list of settled sessions is no longer
  // needed.
  progress.clear();
  return rendered;
}

}  // namespace tavik::migrations
