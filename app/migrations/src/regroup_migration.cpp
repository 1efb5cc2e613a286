#include "regroup_migration.h"

#include <fmt/format.h>

#include <algorithm>

#include "listed_sessions.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/library/session_folders.h"
#include "tavik/migrations/background_migrations.h"

namespace tavik::migrations {

namespace {

namespace fs = std::filesystem;
using foundation::AppError;

bool finished(const recording::SessionManifest& manifest, const fs::path& folder) {
  if (manifest.finalized_at_unix_seconds) return true;
  const auto status = finalize::read_finalize_status_file(folder);
  return status && (status->stage == finalize::stage::ERROR || status->stage == finalize::stage::AWAITING_LABELS);
}

}  // namespace

std::expected<std::uint64_t, AppError> migrate_regroup_by_sentence(const fs::path& sessions, std::stop_token stop) {
  const auto folders = TRY(listed_sessions(sessions));
  std::uint64_t waiting = 0;
  std::uint64_t rendered = 0;
  for (const fs::path& folder : folders) {
    if (stop.stop_requested()) return std::unexpected(stopped_error());
    const auto stored = library::best_transcript_path(folder);
    if (!stored) continue;
    const auto manifest = library::read_manifest_in_folder(folder);
    if (!manifest) {
      TAVIK_LOG_INFO(log_target::MIGRATIONS, "regroup: {} waits: its manifest does not parse", folder.string());
      ++waiting;
      continue;
    }
    const bool open_chunk = std::any_of(manifest->chunks.begin(), manifest->chunks.end(),
                                        [](const auto& chunk) { return !chunk.ended_at_unix_seconds; });
    if (open_chunk || !finished(*manifest, folder)) {
      TAVIK_LOG_INFO(log_target::MIGRATIONS, "regroup: {} waits: still recording or finalizing", folder.string());
      ++waiting;
      continue;
    }
    auto document = finalize::read_transcript_file(*stored);
    auto written = document ? finalize::render_transcript_md(folder, *document)
                            : finalize::FinalizeResult<void>(std::unexpected(document.error()));
    if (!written) {
      TAVIK_LOG_WARN(log_target::MIGRATIONS, "regroup: {} waits: {}", folder.string(), written.error().display());
      ++waiting;
      continue;
    }
    ++rendered;
  }
  if (waiting > 0) {
    return std::unexpected(
        AppError::config(fmt::format("{} session(s) wait to regroup ({} rendered)", waiting, rendered)));
  }
  return rendered;
}

}  // namespace tavik::migrations
