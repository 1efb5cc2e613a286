#include "tavik/finalize/orphan_recovery.h"

#include <fmt/format.h>

#include <thread>

#include "file_checks.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/platform/memory_status.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/transcript/cpu_runners.h"
#include "unix_time.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

// Marks the session interrupted; the store's read-change-write holds the
// folder's lock from the read to the write and writes only a changed text.
void mark_interrupted(const fs::path& folder) {
  (void)session_store::update_manifest_at(folder,
                                          [](recording::SessionManifest& manifest) { manifest.interrupted = true; });
}

void run_orphan_queue(const std::shared_ptr<const FinalizeApp>& app, const std::vector<std::string>& queue) {
  for (const std::string& id : queue) recover_orphan_in_app(*app, id);
  TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: finished");
}

}  // namespace

bool heartbeat_is_live(const recorder_services::Heartbeat& heartbeat) {
  return recorder_services::heartbeat_is_live(heartbeat, recorder_services::current_liveness_probe());
}

std::optional<std::string> low_memory_reason(std::uint64_t available_bytes) {
  if (available_bytes >= LOW_MEMORY_BYTES) return std::nullopt;
  return fmt::format("Your device was low on memory ({} MB free) — close some apps and try again.",
                     available_bytes / 1'048'576);
}

bool is_orphan_candidate(const fs::path& folder, const recording::SessionManifest& manifest,
                         std::int64_t now_unix_seconds) {
  if (manifest.finalized_at_unix_seconds) return false;
  if (manifest.created_at_unix_seconds > now_unix_seconds) return false;
  const std::int64_t age = now_unix_seconds - manifest.created_at_unix_seconds;
  if (age < ORPHAN_MIN_AGE_SECONDS || age > ORPHAN_MAX_AGE_SECONDS) return false;
  for (const auto& chunk : manifest.chunks) {
    if (is_plain_file(folder / chunk.mic_wav_relative) || is_plain_file(folder / chunk.system_wav_relative)) {
      return true;
    }
  }
  return false;
}

void recover_orphan_in_app(const FinalizeApp& app, std::string_view session_id) {
  const std::string id(session_id);
  const fs::path folder = app.context.session_dir(id);
  std::optional<FinalizeResult<FinalizeOutcome>> result;
  {
    auto guard = claim_finalize_run(folder, id);
    if (!guard) {
      TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: a finalize of {} is already running; skipping", id);
      return;
    }
    const FinalizeRequest request{id, std::nullopt, std::nullopt, true};
    result.emplace(run_background_job([&] {
      const transcript::FinalizeCpuBracket section;
      return finalize_session_for_recovery(app.context, request);
    }));
    if (!*result) take_live_diarize_result(id);
  }
  if (!*result) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "orphan recovery: in-app finalize failed for {}: {}", id,
                   result->error().display());
  } else {
    TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: finalized {} in-app", id);
  }
  const auto manifest = session_store::read_manifest_or_none(folder);
  const bool finished = manifest && manifest->finalized_at_unix_seconds.has_value();
  if (finished) clear_finalize_recovery(folder);
  // Only a session that now carries its finalize stamp is announced as
  // finalized; a failed run leaves it unfinished, and the library shows it so.
  app.library_changed(finished ? "finalized" : "updated", id);
}

void recover_orphan_sessions(const std::shared_ptr<const FinalizeApp>& app) {
  for (const auto& reconciled : launch_reconcile(*app)) {
    app->library_changed(reconciled.closed ? "updated" : "deleted", reconciled.session_id);
  }
  const auto now = static_cast<std::int64_t>(unix_seconds_now());
  std::vector<std::string> queue;
  for (const fs::path& folder : app->session_folders()) {
    const auto manifest = session_store::read_manifest_or_none(folder);
    if (!manifest || !is_orphan_candidate(folder, *manifest, now)) continue;
    const std::string& id = manifest->session_id;
    if (auto heartbeat = recorder_services::read_heartbeat(folder / session_store::HEARTBEAT_FILE);
        heartbeat && heartbeat_is_live(*heartbeat)) {
      const auto fresh_now = unix_seconds_now();
      TAVIK_LOG_INFO(log_target::FINALIZE,
                     "orphan recovery: {} heartbeat is {}s old — likely recording (possibly on another machine); "
                     "skipping",
                     id, heartbeat->written_at < fresh_now ? fresh_now - heartbeat->written_at : 0);
      continue;
    }
    FinalizeRecovery record = read_finalize_recovery(folder);
    if (record.failed) continue;
    if (record.attempts < ORPHAN_ATTEMPT_LIMIT) {
      record.attempts += 1;
      record.updated_at_unix = static_cast<std::uint64_t>(now);
      write_finalize_recovery(folder, record);
      if (!manifest->interrupted) mark_interrupted(folder);
      queue.push_back(id);
      continue;
    }
    const std::string reason =
        low_memory_reason(platform::available_memory_bytes().value_or(0)).value_or(std::string(GIVE_UP_REASON));
    TAVIK_LOG_WARN(log_target::FINALIZE, "orphan recovery: giving up on {} after {} attempts ({})", id, record.attempts,
                   reason);
    record.failed = true;
    record.reason = reason;
    record.updated_at_unix = static_cast<std::uint64_t>(now);
    write_finalize_recovery(folder, record);
    // The session stays unfinished: the library shows it with its reason.
    app->library_changed("updated", id);
  }
  if (queue.empty()) return;
  TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: {} session(s) to finalize in-app", queue.size());
  std::thread([app, queue = std::move(queue)] { run_orphan_queue(app, queue); }).detach();
}

void spawn_orphan_recovery(const std::shared_ptr<const FinalizeApp>& app) {
  app->spawn([app] { run_background_job([&] { recover_orphan_sessions(app); }); });
}

}  // namespace tavik::finalize
