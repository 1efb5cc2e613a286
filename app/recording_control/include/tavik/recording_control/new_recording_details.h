#pragma once
// What the user entered before a meeting, written into its new session
// folder once the recorder runs: meeting id, calendar event, attendees and
// the single-local-speaker answer into the manifest, the notes into
// notes.md, the title and tags into meta.json (where later edits meet them
// under last-writer-wins rules). Also the default title: the time of day.
//
// Thread contract: blocking file work; any thread but the UI thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/recording_control/start_request.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::recording_control {

// One read-change-write of the folder's manifest.json. Errors: Config
// "read manifest: ", "parse manifest: ", "encode manifest: " or "write
// manifest: " followed by the reason.
std::expected<void, foundation::AppError> change_folder_manifest(const std::filesystem::path& folder,
                                                                 const session_store::ManifestChange& change);

// "3:05 PM" (hour12) or "15:05": hours without a leading zero.
std::string format_default_title(int hour, int minute, bool hour12);
// The default title for the current local time.
std::string default_recording_title(bool hour12);
// The title a new recording starts with: the request's, trimmed, or the
// default title when it gives none. The recorder writes it into the first
// manifest, so a start killed at any later step keeps it.
std::string new_recording_title(const StartRequest& request, bool hour12);

// `title` is new_recording_title's, kept in the session meta.
// Errors: those of change_folder_manifest, Config "write notes.md: {}",
// "read meta.json: {}" (meta that exists but cannot be opened is never
// overwritten), "write meta.json: {}". What was written before a failure
// stays.
std::expected<void, foundation::AppError> apply_new_recording_details(foundation::AppState& state,
                                                                      const std::filesystem::path& folder,
                                                                      const StartRequest& request,
                                                                      const std::string& title,
                                                                      bool single_local_speaker);

// The recognition hints of a recording: the vocabulary terms of its tags
// (split at commas and line breaks), then the attendees' names; trimmed,
// empty ones dropped, a later one equal to an earlier one ignoring case
// dropped.
std::vector<std::string> recognition_hints(const std::filesystem::path& profile_dir, const StartRequest& request);

}  // namespace tavik::recording_control
