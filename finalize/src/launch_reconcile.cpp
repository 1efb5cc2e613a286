#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

bool has_open_segment(const recording::SessionManifest& manifest) {
  for (const auto& segment : manifest.recording_segments) {
    if (!segment.stopped_at_unix_seconds) return true;
  }
  return false;
}

// The heartbeat proves that the process that recorded on this machine is
// gone. Any doubt (no heartbeat, another machine, an unknown host name,
// this process, a process still running) leaves the session alone.
std::optional<recorder_services::Heartbeat> dead_local_heartbeat(const fs::path& folder) {
  auto heartbeat = recorder_services::read_heartbeat(folder / session_store::HEARTBEAT_FILE);
  if (!heartbeat) return std::nullopt;
  const recorder_services::LivenessProbe probe = recorder_services::current_liveness_probe();
  if (probe.host.empty() || !heartbeat->host || *heartbeat->host != probe.host) return std::nullopt;
  if (heartbeat->pid == probe.own_pid) return std::nullopt;
  if (recorder_services::heartbeat_is_live(*heartbeat, probe)) return std::nullopt;
  return std::move(*heartbeat);
}

}  // namespace

std::vector<ReconciledSession> launch_reconcile(const FinalizeApp& app) {
  std::vector<ReconciledSession> result;
  for (const fs::path& folder : app.session_folders()) {
    const auto manifest = session_store::read_manifest_or_none(folder);
    if (!manifest || !has_open_segment(*manifest)) continue;
    if (app.recording_starting && app.recording_starting()) continue;
    if (app.recording_session_id) {
      if (const auto running = app.recording_session_id(); running && *running == manifest->session_id) continue;
    }
    const auto heartbeat = dead_local_heartbeat(folder);
    if (!heartbeat) continue;
    const std::string& id = manifest->session_id;

    // A start that kept nothing of the user's: the recorder writes the
    // title into its first manifest, so a start with one is finished as a
    // meeting without audio instead.
    if (!manifest->finalized_at_unix_seconds && manifest->chunks.empty() && !manifest->title &&
        session_store::session_folder_is_empty(folder)) {
      if (auto removed = syncsafe::syncsafe_remove_dir_all(folder)) {
        TAVIK_LOG_INFO(log_target::FINALIZE, "launch reconcile: removed {} (its start never opened a chunk)", id);
        result.push_back({id, false});
        continue;
      } else {
        TAVIK_LOG_WARN(log_target::FINALIZE, "launch reconcile: removing {}: {}", id, removed.error().to_string());
      }
    }
    auto session = session_store::read_manifest(folder);
    if (!session) {
      TAVIK_LOG_WARN(log_target::FINALIZE, "launch reconcile: closing {}: {}", id, session.error().to_string());
      continue;
    }
    if (auto closed =
            session_store::close_interrupted_manifest(*session, true, static_cast<std::int64_t>(heartbeat->written_at));
        !closed) {
      TAVIK_LOG_WARN(log_target::FINALIZE, "launch reconcile: closing {}: {}", id, closed.error().to_string());
      continue;
    }
    (void)syncsafe::syncsafe_remove_file(folder / session_store::HEARTBEAT_FILE);
    TAVIK_LOG_INFO(log_target::FINALIZE, "launch reconcile: closed the open segment of {}", id);
    result.push_back({id, true});
  }
  return result;
}

}  // namespace tavik::finalize
