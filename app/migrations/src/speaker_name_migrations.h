#pragma once
// The one-shot migrations that bring speaker names to the per-run layout of
// meta.json (speaker_maps: run id -> cluster key -> name):
//
// - migrate_diarized_sessions_run: a session that shows speakers (labels in
//   its manifest, speakers in its transcript, or names under the old single
//   "speaker_map" key of meta.json) but has no run id gets a new one.
// - migrate_meta_speaker_maps: the old "speaker_map" and "diarization_id"
//   keys of meta.json are folded into speaker_maps under their run, and
//   removed. Entries of the old map that do not read stay under the old key
//   (never dropped), so a bad entry does not cost the good names.
// - migrate_table_names_to_meta: the names of each speakers.json are copied
//   under the session's current run; names already in meta.json win.
//
// Each takes the session meta lock for one folder at a time, never across
// folders. A sessions folder that exists but cannot be listed fails the
// migration (it stays pending) instead of passing as done.
//
// Thread contract: any thread (the runner's).

#include <expected>
#include <filesystem>

#include "tavik/foundation/app_error.h"

namespace tavik::migrations {

// Error: Recording "{n} session(s) got no run".
std::expected<void, foundation::AppError> migrate_diarized_sessions_run(const std::filesystem::path& profile);

// Errors: Recording "{n} file(s) with names have no run", or the session
// store error that stopped it.
std::expected<void, foundation::AppError> migrate_meta_speaker_maps(const std::filesystem::path& profile);

// Error: Recording with the session store error that stopped it.
std::expected<void, foundation::AppError> migrate_table_names_to_meta(const std::filesystem::path& profile);

}  // namespace tavik::migrations
