#include "tavik/recording_control/session_state.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "tavik/finalize/finalize_app.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"

namespace tavik::recording_control {
namespace {

namespace fs = std::filesystem;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

bool worked_on_here(const std::string& id) {
  return finalize::is_finalize_running(id) || finalize::is_resume_running(id) || finalize::is_recovery_queued(id) ||
         finalize::is_pending_finalize(id);
}

// A live heartbeat of another process or machine. This process's own
// heartbeat names no recording once its recording is not the one running
// here (which is asked first): the stop removes it.
bool recorded_elsewhere(const fs::path& folder) {
  auto heartbeat = recorder_services::read_heartbeat(folder / session_store::HEARTBEAT_FILE);
  if (!heartbeat) return false;
  const auto probe = recorder_services::current_liveness_probe();
  if (!probe.host.empty() && heartbeat->host == probe.host && heartbeat->pid == probe.own_pid) return false;
  return recorder_services::heartbeat_is_live(*heartbeat, probe);
}

}  // namespace

std::string_view session_state_name(SessionState state) {
  switch (state) {
    case SessionState::Recording: return "recording";
    case SessionState::AwaitingRecovery: return "awaiting-recovery";
    case SessionState::Finalizing: return "finalizing";
    case SessionState::LabelGate: return "label-gate";
    case SessionState::Finished: return "finished";
    case SessionState::NoAudio: return "no-audio";
    case SessionState::AudioOnly: return "audio-only";
    case SessionState::Unfinished: return "unfinished";
  }
  return "unfinished";
}

std::optional<SessionState> read_session_state(const finalize::FinalizeApp& app, std::string_view session_id) {
  // An id from outside that names no folder of the sessions folder is no
  // session: its command answers for it.
  if (!is_valid_session_id(session_id)) return std::nullopt;
  const fs::path folder = app.context.session_dir(session_id);
  const auto manifest = session_store::read_manifest_or_none(folder);
  if (!manifest) return std::nullopt;
  const std::string id(session_id);
  if (app.recording_session_id) {
    if (const auto recording = app.recording_session_id(); recording && *recording == id) {
      return SessionState::Recording;
    }
  }
  if (worked_on_here(id)) return SessionState::Finalizing;
  const auto status = finalize::read_finalize_status_file(folder);
  if (manifest->finalized_at_unix_seconds) {
    if (status && status->stage == finalize::stage::DONE && status->message == finalize::NO_AUDIO_DONE) {
      return SessionState::NoAudio;
    }
    const bool transcribed = is_file(folder / "transcript.json") || is_file(folder / "transcript.md");
    return transcribed ? SessionState::Finished : SessionState::AudioOnly;
  }
  if (recorded_elsewhere(folder)) return SessionState::Recording;
  // Only one copy of the program opens a profile: what this run began or
  // said of the session is its own word, and the orphan scan of this run
  // leaves it to the roads of this run.
  const std::optional<std::int64_t> run_start =
      app.run_started_at ? std::optional(unix_seconds(*app.run_started_at)) : std::nullopt;
  const bool said_this_run = status && run_start && static_cast<std::int64_t>(status->updated_at_unix) >= *run_start;
  if (said_this_run && status->stage == finalize::stage::AWAITING_LABELS) return SessionState::LabelGate;
  if (said_this_run) return SessionState::Unfinished;
  // Once an orphan scan of this run has looked, the recovery is still to come only for what it
  // left for a later look (in its minute); what it queued is finalizing, what it gave up on or
  // never saw (a folder written since) waits for nothing.
  if (app.orphan_scans && app.orphan_scans->has_scanned()) {
    return app.orphan_scans->leaves_for_later(id) ? SessionState::AwaitingRecovery : SessionState::Unfinished;
  }
  // Before the first scan, what it will take. A recording or an import of this run begins once
  // the vault is open, never in the second the run began; one created in that second is a killed
  // start of the run before, restarted at once.
  if (run_start && manifest->created_at_unix_seconds > *run_start) return SessionState::Unfinished;
  if (finalize::read_finalize_recovery(folder).failed) return SessionState::Unfinished;
  const auto now = unix_seconds(std::chrono::system_clock::now());
  if (!finalize::is_orphan_candidate_once_of_age(folder, *manifest, now)) return SessionState::Unfinished;
  return SessionState::AwaitingRecovery;
}

}  // namespace tavik::recording_control
