/*
 * Finds which derived files a finalized session lacks and makes them again from what is still in
 * its folder. Planning and doing are split: one step looks at the folder and lists actions,
 * another carries out a single action and reports its error. The callers run a plan front to back
 * and go on after a failure, so one broken artifact does not hold up the others. They differ in
 * when they run and in whether summaries and chapters may be made; only repair_session_body can
 * ask for those.
 */
#include "tavik/finalize/integrity.h"

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/compress/meeting_export.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/chunk_audio.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

// Present: metadata reads and the entry is neither a folder nor a link.
bool is_present(const fs::path& path) {
  // symlink_status does not follow links, so a link to a real file still counts as absent, as does
  // an entry whose status cannot be read.
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status) && !fs::is_symlink(status);
}

// A manifest path joined to the folder piece by piece ("/" and "\" split).
fs::path resolve_relative(const fs::path& folder, const fs::path& relative) {
  // Splitting on both separators makes a manifest path work whichever of them it was written with;
  // empty pieces vanish, so a\b//c becomes folder/a/b/c. '..' is not checked here: callers test
  // the paths first.
  fs::path out = folder;
  std::string piece;
  for (const char c : relative.string()) {
    if (c == '/' || c == '\\') {
      if (!piece.empty()) out /= piece;
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) out /= piece;
  return out;
}

// Turns away absolute paths and any '..' piece. Whole pieces are compared, so a/../b fails while
// a..b/mic.wav passes; an empty path passes too.
bool path_is_safe(const fs::path& relative) {
  if (relative.is_absolute()) return false;
  const std::string text = relative.string();
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) return false;
  std::string piece;
  // The added slash closes the last piece, so a path ending in '..' is caught as well.
  for (const char c : text + "/") {
    if (c == '/' || c == '\\') {
      if (piece == "..") return false;
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  return true;
}

std::vector<fs::path> chunk_wavs(const fs::path& folder, const recording::ChunkManifest& chunk) {
  std::vector<fs::path> wavs{resolve_relative(folder, chunk.mic_wav_relative),
                             resolve_relative(folder, chunk.system_wav_relative)};
  if (chunk.mic_aec_wav_relative) wavs.push_back(resolve_relative(folder, *chunk.mic_aec_wav_relative));
  return wavs;
}

// Tells whether an export is worth planning: the chunk paths must be acceptable, at least one mic
// or system WAV must exist, and each WAV present must open. A mic_aec WAV alone does not count as
// audio, but one that will not open still blocks the plan.
bool opus_can_be_built(const fs::path& folder, const recording::SessionManifest& manifest) {
  if (!chunk_paths_are_relative(manifest.chunks)) return false;
  bool any_audio = false;
  for (const auto& chunk : manifest.chunks) {
    if (is_present(resolve_relative(folder, chunk.mic_wav_relative)) ||
        is_present(resolve_relative(folder, chunk.system_wav_relative))) {
      any_audio = true;
    }
    for (const fs::path& wav : chunk_wavs(folder, chunk)) {
      // A sealed file whose key is not held fails here, so no export that
      // must fail is planned.
      if (is_present(wav) && !sealfile::open_session_file_reader(wav)) return false;
    }
  }
  // A recording that kept no sound has nothing to build from.
  return any_audio && !session_store::chunks_hold_no_audio(folder, manifest);
}

// Reads the manifest and checks its paths again rather than relying on a plan, since
// rebuild_session_artifact can be called with this action directly. The export's returned size is
// not used.
FinalizeResult<void> build_opus(const FinalizeContext& context, std::string_view session_id) {
  const fs::path folder = context.session_dir(session_id);
  auto text = sealfile::read_session_file_text(folder / "manifest.json");
  if (!text) return std::unexpected(FinalizeError::io(text.error().to_string()));
  auto manifest = recording::parse_session_manifest(*text);
  if (!manifest) return std::unexpected(FinalizeError::config(manifest.error().to_string()));
  if (!chunk_paths_are_relative(manifest->chunks)) {
    return std::unexpected(FinalizeError::config("manifest chunk path is absolute or contains '..'"));
  }
  if (auto size = compress::export_meeting_opus(folder, *manifest, MEETING_OPUS_KBPS); !size) {
    return std::unexpected(FinalizeError::config("build meeting.opus: " + size.error().to_string()));
  }
  return {};
}

}  // namespace

std::string_view repair_action_name(RepairAction action) {
  switch (action) {
    case RepairAction::Dedup: return "Dedup";
    case RepairAction::RerenderMd: return "RerenderMd";
    case RepairAction::BuildOpus: return "BuildOpus";
    case RepairAction::Summary: return "Summary";
    case RepairAction::Chapters: return "Chapters";
  }
  return "Unknown";
}

// One unacceptable path turns down the whole list; an empty list passes.
bool chunk_paths_are_relative(std::span<const recording::ChunkManifest> chunks) {
  for (const auto& chunk : chunks) {
    if (!path_is_safe(chunk.mic_wav_relative) || !path_is_safe(chunk.system_wav_relative)) return false;
    if (chunk.mic_aec_wav_relative && !path_is_safe(*chunk.mic_aec_wav_relative)) return false;
  }
  return true;
}

// Only plans; nothing is written. The list's order is the run order, so the deduplicated
// transcript comes before the Markdown, and both before the AI parts. A finalized folder with just
// a manifest and transcript.json yields Dedup and RerenderMd, followed by Summary and Chapters
// when `ai_allowed` is set.
std::vector<RepairAction> repair_session_artifacts(const fs::path& folder, bool ai_allowed) {
  std::vector<RepairAction> plan;
  auto text = sealfile::read_session_file_text(folder / "manifest.json");
  if (!text) return plan;
  auto manifest = recording::parse_session_manifest(*text);
  // An unreadable manifest or a session not yet finalized gives an empty plan, so such folders are
  // left alone.
  if (!manifest || !manifest->finalized_at_unix_seconds) return plan;
  const bool transcript = is_present(folder / "transcript.json");
  const bool dedup = is_present(folder / "transcript.dedup.json");
  if (transcript && !dedup) plan.push_back(RepairAction::Dedup);
  const bool markdown = is_present(folder / "transcript.md");
  if (!markdown && (dedup || transcript)) plan.push_back(RepairAction::RerenderMd);
  // Existence is tested first, which spares opening the chunk WAVs when meeting.opus is there.
  if (!is_present(folder / "meeting.opus") && opus_can_be_built(folder, *manifest)) {
    plan.push_back(RepairAction::BuildOpus);
  }
  // Any form of the transcript will do: with only transcript.md present, both AI files can still
  // be planned.
  if (ai_allowed && (markdown || (dedup || transcript))) {
    if (!is_present(folder / "summary.json")) plan.push_back(RepairAction::Summary);
    if (!is_present(folder / "chapters.json")) plan.push_back(RepairAction::Chapters);
  }
  return plan;
}

// Carries out one action whether or not the artifact is already there, and keeps only success or
// error: counts and AI results are dropped.
FinalizeResult<void> rebuild_session_artifact(const FinalizeContext& context, std::string_view session_id,
                                              RepairAction action) {
  const AiRequest request{std::string(session_id), std::nullopt, std::nullopt};
  switch (action) {
    case RepairAction::Dedup: {
      auto counts = dedup_session(context, session_id);
      if (!counts) return std::unexpected(std::move(counts).error());
      return {};
    }
    case RepairAction::RerenderMd: return rerender_transcript_md(context, session_id);
    case RepairAction::BuildOpus: return build_opus(context, session_id);
    case RepairAction::Summary: {
      // The AI hooks are optional; an unset one becomes a config error instead of a call.
      if (!context.services.summarize) {
        return std::unexpected(FinalizeError::config("no summary engine is available in this build"));
      }
      auto summary = context.services.summarize(request);
      if (!summary) return std::unexpected(std::move(summary).error());
      return {};
    }
    case RepairAction::Chapters: {
      if (!context.services.extract_chapters) {
        return std::unexpected(FinalizeError::config("no chapter engine is available in this build"));
      }
      auto chapters = context.services.extract_chapters(request);
      if (!chapters) return std::unexpected(std::move(chapters).error());
      return {};
    }
  }
  return {};
}

// Leaves summaries and chapters out by passing false. Returns how many actions worked: a plan of 3
// with one failure returns 2, and the failure is only logged.
std::uint32_t check_session_integrity(const FinalizeContext& context, std::string_view session_id) {
  std::uint32_t rebuilt = 0;
  for (const RepairAction action : repair_session_artifacts(context.session_dir(session_id), false)) {
    if (auto done = rebuild_session_artifact(context, session_id, action); done) {
      TAVIK_LOG_INFO(log_target::INTEGRITY, "integrity: rebuilt {} for {} after edit", repair_action_name(action),
                     session_id);
      ++rebuilt;
    } else {
      TAVIK_LOG_WARN(log_target::INTEGRITY, "integrity: {} for {} after edit: {}", repair_action_name(action),
                     session_id, done.error().display());
    }
  }
  return rebuilt;
}

std::uint32_t repair_session_body(const FinalizeApp& app, std::string_view session_id) {
  const bool ai = app.context.services.ai_available && app.context.services.ai_available();
  std::uint32_t rebuilt = 0;
  for (const RepairAction action : repair_session_artifacts(app.context.session_dir(session_id), ai)) {
    if (auto done = rebuild_session_artifact(app.context, session_id, action); done) {
      ++rebuilt;
    } else {
      TAVIK_LOG_WARN("tavik_app", "repair_session {} {}: {}", session_id, repair_action_name(action),
                     done.error().display());
    }
  }
  // One notice for the session after all its actions, and none if nothing was rebuilt.
  if (rebuilt > 0) app.library_changed("updated", session_id);
  return rebuilt;
}

void run_integrity_at_startup(const std::shared_ptr<const FinalizeApp>& app) {
  // The folders are listed only after this job, so the scan sees what recovery left behind.
  run_background_job([&] { recover_orphan_sessions(app); });
  std::uint64_t files = 0;
  std::uint64_t sessions = 0;
  for (const fs::path& folder : app->session_folders()) {
    // Planned outside the background job, so a session that needs nothing does not take the lock.
    const auto plan = repair_session_artifacts(folder, false);
    if (plan.empty()) continue;
    const std::string id = folder.filename().string();
    if (id.empty() || !base::is_valid_utf8(id)) continue;
    // One background job per session: the background-work lock is let go
    // between sessions, so a finalize the user started does not wait for
    // the whole library.
    const std::uint64_t repaired = run_background_job([&] {
      std::uint64_t count = 0;
      for (const RepairAction action : plan) {
        if (auto done = rebuild_session_artifact(app->context, id, action); done) {
          TAVIK_LOG_INFO(log_target::INTEGRITY, "integrity: repaired {} for {}", repair_action_name(action), id);
          ++count;
        } else {
          TAVIK_LOG_WARN(log_target::INTEGRITY, "integrity: {} for {}: {}", repair_action_name(action), id,
                         done.error().display());
        }
      }
      return count;
    });
    if (repaired == 0) continue;
    app->library_changed("updated", id);
    files += repaired;
    ++sessions;
  }
  if (files > 0) {
    TAVIK_LOG_INFO("commands::finalize", "integrity: repaired {} artifact(s) across {} session(s)", files, sessions);
  }
}

}  // namespace tavik::finalize
