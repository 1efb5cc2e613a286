/*
 * Runs the sealing pass over a profile's sessions. It clears leftovers and handles staged uploads
 * first, then picks the folders with work, so the total is known before the first progress report,
 * and seals them one by one. A folder that fails or must wait does not end the pass but turns its
 * final result into an error. sealing_migration wraps this as a background job that first waits
 * for four other migrations.
 */
#include "tavik/migrations/seal_sessions.h"

#include <fmt/format.h>

#include "log_targets.h"
#include "seal_file_ops.h"
#include "seal_names.h"
#include "session_sealing.h"
#include "tavik/base/log.h"
#include "tavik/library/session_folders.h"
#include "tavik/migrations/migration_ids.h"
#include "tavik/migrations/seal_progress.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/sealing_pass.h"
#include "tavik/sealfile/session_key_maintenance.h"

namespace tavik::migrations {

namespace {

constexpr std::string_view CALIBRATION_LEFTOVER = ".calibrate.tmp.wav";
constexpr std::uint64_t CUT_SHORT_IMPORT_AGE_SECONDS = 3600;

using foundation::AppError;

// Goes from cheap to costly and stops at the first reason found: a plain file or leftover, then a
// key to rewrap, and last the files that may need another key, each of which has to be examined.
bool folder_needs_work(const std::filesystem::path& folder) {
  const std::vector<SessionFileEntry> entries = list_session_files(folder);
  for (const SessionFileEntry& entry : entries) {
    if (needs_sealing(entry.path, entry.relative) || is_seal_leftover(entry.path, entry.relative)) return true;
  }
  // Without a session key there is nothing to rewrap or rekey, and the listing above found no
  // plain file either.
  if (!sealfile::session_key_for_folder(folder)) return false;
  if (sealfile::session_key_needs_rewrap(folder)) return true;
  // The folder's own files were just listed: its conflict copies of
  // key.json are among them, so the candidates need no second listing.
  std::vector<std::string> own_files;
  for (const SessionFileEntry& entry : entries) {
    if (entry.relative.find('/') == std::string::npos) own_files.push_back(entry.relative);
  }
  // With no candidate key no file can need rekeying, which spares a look into each file of an
  // ordinary, finished folder.
  if (sealfile::session_key_candidates(folder, own_files).empty()) return false;
  for (const SessionFileEntry& entry : entries) {
    if (is_excluded_from_sealing(entry.relative) || is_seal_leftover(entry.path, entry.relative)) continue;
    if (sealfile::file_needs_rekey(entry.path)) return true;
  }
  return false;
}

}  // namespace

std::expected<std::uint64_t, AppError> migrate_seal_sessions(const SealPass& pass, std::stop_token stop) {
  if (!sealfile::has_content_key()) return std::unexpected(AppError::config("the content key is not open"));
  remove_seal_leftover(pass.profile / CALIBRATION_LEFTOVER);
  if (pass.hooks.remove_cut_short_imports) pass.hooks.remove_cut_short_imports(pass.sessions, CUT_SHORT_IMPORT_AGE_SECONDS);

  std::uint64_t stopped = 0;
  if (pass.hooks.seal_staged_inbox_files) {
    auto staged = pass.hooks.seal_staged_inbox_files(pass.inbox);
    if (!staged) {
      TAVIK_LOG_WARN(log_target::MIGRATIONS, "seal: staged uploads: {}", staged.error());
      // Counted with the stopped folders, so the run ends in an error even when every folder gets
      // sealed: three sealed folders then give "0 session(s) wait to be sealed, 1 stopped (3
      // sealed)".
      stopped = 1;
    } else if (*staged > 0) {
      TAVIK_LOG_INFO(log_target::MIGRATIONS, "seal: {} staged upload(s) sealed", *staged);
    }
  }

  auto folders = library::list_session_folders(pass.sessions);
  if (!folders) return std::unexpected(foundation::io_error_from(folders.error()));
  std::vector<std::filesystem::path> selected;
  for (const std::filesystem::path& folder : *folders) {
    if (stop.stop_requested()) return std::unexpected(stopped_error());
    if (folder_needs_work(folder)) selected.push_back(folder);
  }

  const std::uint64_t total = selected.size();
  // Reported even when the total is 0, so that the pair of an earlier run does not linger.
  record_seal_progress(pass.profile, 0, total, pass.progress);
  std::uint64_t sealed = 0;
  std::uint64_t waiting = 0;
  for (std::uint64_t handled = 0; handled < total; ++handled) {
    const std::filesystem::path& folder = selected[handled];
    if (stop.stop_requested()) return std::unexpected(stopped_error());
    // The vault can lock while a folder is being sealed, so the key is asked for again before each
    // one. The count includes the current folder: with 10 selected and 4 handled the message says
    // 6.
    if (!sealfile::has_content_key()) {
      return std::unexpected(
          AppError::config(fmt::format("the vault locked with {} session(s) to seal", total - handled)));
    }
    auto outcome = seal_session_folder(folder, stop);
    if (!outcome) {
      // One folder's error is logged and counted and the loop goes on, whereas the Stopped state
      // below means a stop was asked for and ends the pass at once.
      ++stopped;
      TAVIK_LOG_WARN(log_target::MIGRATIONS, "seal: {} stopped: {}", folder.string(), outcome.error());
    } else if (outcome->state == FolderOutcome::State::Stopped) {
      return std::unexpected(stopped_error());
    } else if (outcome->state == FolderOutcome::State::Waits) {
      ++waiting;
      TAVIK_LOG_INFO(log_target::MIGRATIONS, "seal: {} waits: {}", folder.string(), outcome->reason);
    } else {
      ++sealed;
    }
    // Waiting and failed folders advance the count too, so progress can reach the total in a run
    // that still returns an error.
    record_seal_progress(pass.profile, handled + 1, total, pass.progress);
  }
  if (waiting + stopped > 0) {
    return std::unexpected(AppError::config(
        fmt::format("{} session(s) wait to be sealed, {} stopped ({} sealed)", waiting, stopped, sealed)));
  }
  return sealed;
}

BackgroundMigration sealing_migration(SealPassHooks hooks) {
  // Each call copies the hooks into its own pass, so the same migration can build jobs for several
  // contexts.
  return [hooks = std::move(hooks)](const MigrationContext& context) -> BackgroundMigrations::Job {
    SealPass pass{.profile = context.profile,
                  .sessions = context.sessions,
                  .inbox = context.inbox,
                  .hooks = hooks,
                  .progress = context.report_progress};
    // The ids the job waits for before sealing. The timeline one is tied to this machine, so its
    // id is built from the host.
    std::vector<std::string> first{std::string(ids::SPEECH_LEVELS_BACKFILL),
                                   ids::per_machine_id(ids::SAMPLE_TRUE_TIMELINE, context.host),
                                   std::string(ids::PHONE_CHUNKS_TO_WAV),
                                   std::string(ids::TRANSCRIPTS_REGROUP_BY_SENTENCE)};
    // All values are captured by copy or move, because the job runs after this call has returned
    // and must not refer to the context.
    return [pass = std::move(pass), first = std::move(first), background = context.background,
            ledger = context.ledger](std::stop_token stop) -> std::expected<std::uint64_t, AppError> {
      // A false result means the wait ended without these migrations being done, so nothing is
      // sealed and the job reports a stop. With no background object the pass starts directly.
      if (background != nullptr && !background->wait_for(ledger, first, stop)) {
        return std::unexpected(stopped_error());
      }
      return migrate_seal_sessions(pass, stop);
    };
  };
}

}  // namespace tavik::migrations
