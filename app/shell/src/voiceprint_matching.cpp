/*
 * Copies the enrolled voices out of the unlocked vault, gives them to the diarization matcher for
 * one session folder, and then writes the session id back to the voices the matcher reports. The
 * key lock is taken once for the copy and once for the update, and is not held while matching
 * runs, so the vault can change or be locked in between. The sweep sends each listed session
 * through the same path as a background job and renders the transcript again where clusters were
 * matched.
 */
#include "voiceprint_matching.h"

#include <algorithm>
#include <vector>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/diarization/voiceprint_matching.h"
#include "tavik/editing/diarize_app_error.h"
#include "tavik/editing/speaker_clusters.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/json.h"
#include "tavik/library/session_folders.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::shell {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

// Adds the session to the session list of every voice found in it; one
// save when a list changed. A locked vault remembers nothing.
void remember_session(const fs::path& profile, vault::VaultState& vault, std::string_view session_id,
                      const std::vector<std::string>& found_in) {
  if (found_in.empty()) return;
  bool changed = false;
  {
    // The guard ends with this block, so the lock is released before save_vault_keys gets the same
    // vault.
    auto keys = vault.lock_keys();
    // The vault may have been locked since the voices were copied; the ids are then dropped
    // without an error.
    if (!keys.slot) return;
    for (vault::Voiceprint& voiceprint : keys.slot->voiceprints) {
      // Walking the vault's current voices means an id whose voice was removed during matching is
      // simply never met.
      if (std::find(found_in.begin(), found_in.end(), voiceprint.id) == found_in.end()) continue;
      auto& sessions = voiceprint.session_ids;
      // Matching the same session again adds no duplicate and leaves changed false, so nothing is
      // saved.
      if (std::find(sessions.begin(), sessions.end(), session_id) != sessions.end()) continue;
      sessions.emplace_back(session_id);
      changed = true;
    }
  }
  if (!changed) return;
  if (auto saved = vault::save_vault_keys(profile, vault); !saved) {
    TAVIK_LOG_WARN(log_target::VOICEPRINTS, "voiceprint match: saving the voices found in session {}: {}", session_id,
                   foundation::display_app_error(saved.error()));
  }
}

}  // namespace

MatchResult match_session_with_vault(const fs::path& profile, vault::VaultState& vault, std::string_view session_id) {
  std::vector<diarization::EnrolledVoice> voices;
  {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    for (const vault::Voiceprint& voiceprint : keys.slot->voiceprints) {
      voices.push_back({voiceprint.id, voiceprint.display_name, voiceprint.email,
                        vault::current_model_vectors(voiceprint), voiceprint.contact_id});
    }
  }
  std::vector<std::string> found_in;
  auto matched = diarization::match_session_voiceprints(foundation::session_dir(profile, session_id), session_id,
                                                        voices, found_in);
  // Matches applied before an error stay written, so their voices learn of
  // the session either way.
  remember_session(profile, vault, session_id, found_in);
  if (!matched) return std::unexpected(editing::to_app_error(matched.error()));
  return *matched;
}

MatchResult run_voiceprint_matching(const fs::path& profile, vault::VaultState& vault, std::string_view session_id) {
  // The lambda borrows its arguments by reference, which holds because this call blocks until the
  // job is done.
  return finalize::run_background_job([&] { return match_session_with_vault(profile, vault, session_id); });
}

RematchSummary rematch_all_sessions_body(const fs::path& profile, vault::VaultState& vault) {
  RematchSummary summary;
  auto folders = library::list_session_folders(foundation::sessions_path(profile));
  // A listing that fails counts as an empty library, and the summary stays at zero.
  for (const fs::path& folder : folders ? *folders : std::vector<fs::path>{}) {
    const std::string name = folder.filename().string();
    if (!base::is_valid_utf8(name)) continue;
    // Counted before the run, so a failing session is included: three folders, of which one fails,
    // one matches nothing and one matches 2 clusters, give 3 scanned and 2 matched.
    ++summary.sessions_scanned;
    auto matched = run_voiceprint_matching(profile, vault, name);
    if (!matched) {
      TAVIK_LOG_WARN(log_target::VOICEPRINTS, "rematch sweep: session {}: {}", name,
                     foundation::display_app_error(matched.error()));
      continue;
    }
    if (*matched == 0) continue;
    summary.clusters_matched += *matched;
    // The matches are already counted and stay so when rendering fails.
    if (auto rendered = editing::rerender_after_speaker_change(profile, name); !rendered) {
      TAVIK_LOG_WARN(log_target::VOICEPRINTS, "rerender after rematch for {}: {}", name,
                     foundation::display_app_error(rendered.error()));
    }
  }
  TAVIK_LOG_INFO(log_target::VOICEPRINTS, "rematch sweep: scanned {} session(s), matched {} cluster(s)",
                 summary.sessions_scanned, summary.clusters_matched);
  return summary;
}

std::string rematch_summary_json(const RematchSummary& summary) {
  json::Writer writer;
  writer.begin_object();
  writer.key("sessions_scanned");
  writer.u64(summary.sessions_scanned);
  writer.key("clusters_matched");
  writer.u64(summary.clusters_matched);
  writer.end_object();
  return writer.take_text();
}

}  // namespace tavik::shell
