#pragma once
// The sealing pass, the background migration "2026-11-seal-sessions": once
// the profile has a content key, every session folder's files are sealed
// in place (plain folders from before the vault, folders a sync tool
// copied in, files a crash left half done) and moved onto their session
// keys, with the progress announced per folder. It is handed over at every
// unlock; with nothing to do it selects no folder and returns 0.
//
// Steps of other subsystems (the sync inbox's staged uploads and the phone
// imports cut short) are hooks; an empty hook skips its step.
//
// Log lines use the target "migrations".
//
// Thread contract: any thread (the background migration's); the progress
// callback runs on it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "tavik/foundation/app_error.h"
#include "tavik/migrations/migration_set.h"
#include "tavik/vault/content_key_hooks.h"

namespace tavik::migrations {

struct SealPassHooks {
  // Seals the inbox's staged uploads that are still plain; the number
  // sealed.
  std::function<std::expected<std::uint64_t, foundation::AppError>(const std::filesystem::path& inbox)>
      seal_staged_inbox_files;
  // Removes the staging folders of phone imports cut short that are older
  // than the given number of seconds.
  std::function<void(const std::filesystem::path& sessions, std::uint64_t min_age_seconds)> remove_cut_short_imports;
};

struct SealPass {
  std::filesystem::path profile;
  std::filesystem::path sessions;
  std::filesystem::path inbox;
  SealPassHooks hooks;
  std::function<void(vault::SealProgress)> progress;
};

// The number of folders sealed. Errors: Config "the content key is not
// open"; "the vault locked with {n} session(s) to seal"; "{w} session(s)
// wait to be sealed, {s} stopped ({n} sealed)"; "stopped: the application
// is closing"; Io when the sessions folder cannot be listed.
std::expected<std::uint64_t, foundation::AppError> migrate_seal_sessions(const SealPass& pass,
                                                                         std::stop_token stop = {});

// The job of the migration: waits until none of the background migrations
// that read or rewrite session files (the speech levels backfill, this
// machine's sample timeline, the phone chunk conversion and the transcript
// regrouping) runs, then runs the pass, so no file is sealed while one of
// them rewrites it or reads its neighbours.
BackgroundMigration sealing_migration(SealPassHooks hooks);

}  // namespace tavik::migrations
