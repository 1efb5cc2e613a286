#include "tavik/finalize/orphan_recovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>

#include "file_checks.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/finalize/abandoned_imports.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/platform/memory_status.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/session_store/leftover_temporaries.h"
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

bool is_finalized(const fs::path& folder) {
  const auto manifest = session_store::read_manifest_or_none(folder);
  return manifest && manifest->finalized_at_unix_seconds.has_value();
}

// Finishes one session; with `queued`, a session that carries its finalize
// stamp by the time its run would start (another road finished it since
// the scan) is left as it is.
void recover_in_app(const FinalizeApp& app, const std::string& id, bool queued) {
  const fs::path folder = app.context.session_dir(id);
  std::optional<FinalizeResult<FinalizeOutcome>> result;
  {
    auto guard = claim_finalize_run(folder, id);
    if (!guard) {
      TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: a finalize of {} is already running; skipping", id);
      return;
    }
    const FinalizeRequest request{id, std::nullopt, std::nullopt, true};
    // Looked at when the run may start, behind whatever background job
    // held it up: a finalize by another road may have stamped it meanwhile.
    bool already_finalized = false;
    run_background_job([&] {
      if (queued && is_finalized(folder)) {
        already_finalized = true;
        return;
      }
      const transcript::FinalizeCpuBracket section;
      result.emplace(finalize_session_for_recovery(app.context, request));
    });
    if (already_finalized) {
      TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: {} is finalized already; skipping", id);
      clear_finalize_recovery(folder);
      return;
    }
    if (!*result) take_live_diarize_result(id);
  }
  if (!*result) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "orphan recovery: in-app finalize failed for {}: {}", id,
                   result->error().display());
  } else {
    TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: finalized {} in-app", id);
  }
  const bool finished = is_finalized(folder);
  if (finished) clear_finalize_recovery(folder);
  // Only a session that now carries its finalize stamp is announced as
  // finalized; a failed run leaves it unfinished, and the library shows it so.
  app.library_changed(finished ? "finalized" : "updated", id);
}

// Each session keeps its place in the queue until its run has ended, so no
// later scan counts or queues it meanwhile.
void run_orphan_queue(const std::shared_ptr<const FinalizeApp>& app, std::vector<FinalizeSlot> queue) {
  for (FinalizeSlot& place : queue) {
    const FinalizeSlot held(std::move(place));
    recover_in_app(*app, held.session_id(), true);
  }
  TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: finished");
}

// A session this process is working on is no orphan, whatever its files
// say: it records here, its finalize (or a resume of it) runs, a scan has
// queued it, or its stopped recording waits for its finalize. A scan may
// come at any moment of a run (a change of the held keys, a look again),
// not only at start.
bool worked_on_here(const FinalizeApp& app, const std::string& id) {
  if (is_finalize_running(id) || is_resume_running(id) || is_recovery_queued(id) || is_pending_finalize(id)) {
    return true;
  }
  if (!app.recording_session_id) return false;
  const auto recording = app.recording_session_id();
  return recording && *recording == id;
}

// Chunk audio on disk to finish, or a recording that kept no sound at all
// (killed before its first chunk or before its first audio reached the
// disk), which the cascade finishes as one without audio. A session whose
// audio is only missing is neither.
bool has_audio_to_finish_or_none_at_all(const fs::path& folder, const recording::SessionManifest& manifest) {
  return has_chunk_audio(folder, manifest) || session_store::chunks_hold_no_audio(folder, manifest);
}

// When an unfinished session that is younger than a minute becomes a
// candidate; none for any other session.
std::optional<std::int64_t> of_age_at(const fs::path& folder, const recording::SessionManifest& manifest,
                                      std::int64_t now) {
  if (manifest.finalized_at_unix_seconds || manifest.created_at_unix_seconds > now) return std::nullopt;
  if (now - manifest.created_at_unix_seconds >= ORPHAN_MIN_AGE_SECONDS) return std::nullopt;
  if (!has_audio_to_finish_or_none_at_all(folder, manifest)) return std::nullopt;
  return manifest.created_at_unix_seconds + ORPHAN_MIN_AGE_SECONDS;
}

// Removes the safe writer's temporaries that a killed writer left; answers
// when one left for its recent writes may go.
std::optional<std::int64_t> remove_writer_temporaries(const fs::path& folder, session_store::TemporaryWalk walk,
                                                      std::int64_t now) {
  const auto swept = session_store::sweep_writer_temporaries(folder, walk, now);
  for (const fs::path& removed : swept.removed) {
    TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: removed {}, left by a write that no longer runs",
                   removed.string());
  }
  return swept.look_again_at;
}

}  // namespace

std::optional<std::int64_t> heartbeat_relook_at(const recorder_services::Heartbeat& heartbeat,
                                                const recorder_services::LivenessProbe& probe) {
  const auto now = static_cast<std::int64_t>(probe.now_unix_seconds);
  const bool this_machine = !probe.host.empty() && heartbeat.host == probe.host;
  if (this_machine) {
    // This process records it: its own stop finishes it.
    if (heartbeat.pid == probe.own_pid) return std::nullopt;
    return now + ORPHAN_RELOOK_POLL_SECONDS;
  }
  // Another machine's heartbeat counts as live until it is this old.
  const auto stale_at =
      static_cast<std::int64_t>(heartbeat.written_at) + static_cast<std::int64_t>(recorder_services::HEARTBEAT_FRESH_SECONDS);
  return std::max(stale_at, now + 1);
}

bool heartbeat_is_live(const recorder_services::Heartbeat& heartbeat) {
  return recorder_services::heartbeat_is_live(heartbeat, recorder_services::current_liveness_probe());
}

std::optional<std::string> low_memory_reason(std::uint64_t available_bytes) {
  if (available_bytes >= LOW_MEMORY_BYTES) return std::nullopt;
  return fmt::format("Your device was low on memory ({} MB free) — close some apps and try again.",
                     available_bytes / 1'048'576);
}

bool is_orphan_candidate_once_of_age(const fs::path& folder, const recording::SessionManifest& manifest,
                                     std::int64_t now_unix_seconds) {
  if (manifest.finalized_at_unix_seconds) return false;
  if (manifest.created_at_unix_seconds > now_unix_seconds) return false;
  if (now_unix_seconds - manifest.created_at_unix_seconds > ORPHAN_MAX_AGE_SECONDS) return false;
  return has_audio_to_finish_or_none_at_all(folder, manifest);
}

bool is_orphan_candidate(const fs::path& folder, const recording::SessionManifest& manifest,
                         std::int64_t now_unix_seconds) {
  return now_unix_seconds - manifest.created_at_unix_seconds >= ORPHAN_MIN_AGE_SECONDS &&
         is_orphan_candidate_once_of_age(folder, manifest, now_unix_seconds);
}

void recover_orphan_in_app(const FinalizeApp& app, std::string_view session_id) {
  recover_in_app(app, std::string(session_id), false);
}

void recover_orphan_sessions(const std::shared_ptr<const FinalizeApp>& app) {
  for (const auto& reconciled : launch_reconcile(*app)) {
    app->library_changed(reconciled.closed ? "updated" : "deleted", reconciled.session_id);
  }
  const auto now = static_cast<std::int64_t>(unix_seconds_now());
  std::vector<FinalizeSlot> queue;
  // The sessions passed over until their minute is over: they wait for a
  // later scan of this run.
  std::set<std::string, std::less<>> passed_over;
  // The earliest time a session passed over for now may be a candidate.
  std::optional<std::int64_t> next_look;
  const auto look_again = [&next_look](std::optional<std::int64_t> at) {
    if (at && (!next_look || *at < *next_look)) next_look = at;
  };
  const auto imports = remove_abandoned_imports(app->context.sessions_dir(), now, app->run_started_at);
  for (const fs::path& removed : imports.removed) {
    if (is_import_folder_name(removed.filename().string())) {
      TAVIK_LOG_INFO(log_target::FINALIZE,
                     "orphan recovery: removed {}, an import that died before its manifest (the imported file is "
                     "untouched)",
                     removed.filename().string());
    } else {
      TAVIK_LOG_INFO(log_target::FINALIZE,
                     "orphan recovery: removed {}, a recording start that died before its manifest (nothing of the "
                     "meeting was kept yet)",
                     removed.filename().string());
    }
  }
  for (const fs::path& taken : imports.taken_up) {
    TAVIK_LOG_INFO(log_target::FINALIZE,
                   "orphan recovery: {} keeps the manifest its start wrote whole before it was killed, title and all",
                   taken.filename().string());
  }
  look_again(imports.look_again_at);
  // The profile's own records (prompts, the nonce record and the like)
  // are written beside its folders; the folders below keep their own.
  look_again(remove_writer_temporaries(app->context.profile_dir,
                                       session_store::TemporaryWalk::FolderOnly, now));
  for (const fs::path& folder : app->session_folders()) {
    look_again(remove_writer_temporaries(folder, session_store::TemporaryWalk::Below, now));
    const auto manifest = session_store::read_manifest_or_none(folder);
    if (!manifest) continue;
    const std::string& id = manifest->session_id;
    if (worked_on_here(*app, id)) continue;
    if (!is_orphan_candidate(folder, *manifest, now)) {
      const auto of_age = of_age_at(folder, *manifest, now);
      if (of_age && !read_finalize_recovery(folder).failed) passed_over.insert(id);
      look_again(of_age);
      continue;
    }
    if (auto heartbeat = recorder_services::read_heartbeat(folder / session_store::HEARTBEAT_FILE);
        heartbeat && heartbeat_is_live(*heartbeat)) {
      const auto fresh_now = unix_seconds_now();
      TAVIK_LOG_INFO(log_target::FINALIZE,
                     "orphan recovery: {} heartbeat is {}s old — likely recording (possibly on another machine); "
                     "skipping",
                     id, heartbeat->written_at < fresh_now ? fresh_now - heartbeat->written_at : 0);
      look_again(heartbeat_relook_at(*heartbeat, recorder_services::current_liveness_probe()));
      continue;
    }
    FinalizeRecovery record = read_finalize_recovery(folder);
    if (record.failed) continue;
    if (record.attempts < ORPHAN_ATTEMPT_LIMIT) {
      // Taken before the attempt is counted: a scan running beside this
      // one that queued the session first has counted it.
      auto place = claim_recovery_queue_slot(id);
      if (!place) continue;
      // A pass asked for by hand that took the session since it was looked
      // at holds it: the recovery is not queued behind it to be skipped.
      if (is_finalize_running(id) || is_resume_running(id)) continue;
      record.attempts += 1;
      record.updated_at_unix = static_cast<std::uint64_t>(now);
      write_finalize_recovery(folder, record);
      if (!manifest->interrupted) mark_interrupted(folder);
      queue.push_back(std::move(*place));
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
  if (app->orphan_scans) app->orphan_scans->record_scan(std::move(passed_over));
  if (next_look && app->look_again_at) {
    TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: looking again in {}s at what was passed over for now",
                   std::max<std::int64_t>(*next_look - now, 0));
    app->look_again_at(*next_look);
  }
  if (queue.empty()) return;
  TAVIK_LOG_INFO(log_target::FINALIZE, "orphan recovery: {} session(s) to finalize in-app", queue.size());
  std::thread([app, queue = std::move(queue)]() mutable { run_orphan_queue(app, std::move(queue)); }).detach();
}

void spawn_orphan_recovery(const std::shared_ptr<const FinalizeApp>& app) {
  app->spawn([app] { run_background_job([&] { recover_orphan_sessions(app); }); });
}

}  // namespace tavik::finalize
