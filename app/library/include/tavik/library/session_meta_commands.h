#pragma once
// Reading and changing what the user edits about a session after the
// recording: its title and tags (registers of meta.json, mirrored into the
// manifest by the session folder store), its attendees and date (the
// manifest), and the integrations it was sent to.
//
//   TRY(session_meta_update(state, {.session_id = id, .title = std::optional<std::string>("Standup")}));
//   TRY(assign_session_tags(state, id, {"t1", "t2"}));
//
// Every manifest change goes through the store's one locked
// read-change-write, applied to the file as it is on disk, so an edit here
// and the recorder's or finalize's changes never lose each other. Every
// meta.json change holds the session meta lock from its read to its write.
//
// Thread contract: any thread (the commands run on the dispatcher's
// thread); the caller must hold neither the session meta lock nor the
// session folder's path lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/recording/attendee_records.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/recording/session_meta.h"

namespace tavik::library {

// The argument `req` of session_meta_update (object form, or an array of
// exactly its five members in this order).
struct SessionMetaUpdate {
  std::string session_id = {};
  // Absent: unchanged; null: cleared; a text: set as given (not trimmed).
  std::optional<std::optional<std::string>> title = {};
  std::optional<std::vector<std::string>> tag_ids = {};            // absent or null: unchanged
  std::optional<std::vector<recording::Attendee>> attendees = {};  // absent or null: unchanged
  std::optional<std::int64_t> created_at_unix_seconds = {};        // absent or null: unchanged
};

const json::Record<SessionMetaUpdate>& json_record(json::Tag<SessionMetaUpdate>);

// The manifest of the session (plain or sealed). Errors: Config "read
// {path}: {error}" (a sealed manifest while its key is not held included),
// "parse manifest: {error}"; manifests below version 2 are refused:
// "session {id}: manifest schema v{n} unsupported (expected v4)".
std::expected<recording::SessionManifest, foundation::AppError> read_manifest_for_meta(
    const foundation::AppState& state, std::string_view session_id);

// Writes a whole manifest the caller made (a new session's), sealed like
// the folder's other files. Errors: Config on an encoding failure, Io with
// the writer's text.
std::expected<void, foundation::AppError> write_manifest_for_meta(const foundation::AppState& state,
                                                                  std::string_view session_id,
                                                                  const recording::SessionManifest& manifest);

// Whether a session's date lies between 2000-01-01 and two days from now:
// the dates the user may give a session and an import may carry.
bool is_plausible_session_date(std::int64_t unix_seconds);

// The one locked read-change-write of the session's manifest for the
// library's edits: read_manifest_for_meta's errors first (nothing written),
// then `change` applied to the manifest on disk under the store's lock; the
// file is written only when its text changed. A failed write is Io. Gives
// the manifest as written.
std::expected<recording::SessionManifest, foundation::AppError> update_manifest_for_meta(
    const foundation::AppState& state, std::string_view session_id,
    const std::function<void(recording::SessionManifest&)>& change);

// The reply of session_meta_get (JSON text). Errors: VaultLocked when no
// content key is held and the folder's session key cannot be had;
// read_manifest_for_meta's (without the schema refusal).
std::expected<std::string, foundation::AppError> session_meta_get(const foundation::AppState& state,
                                                                  std::string_view session_id);

// Applies an update: attendees (each also made a contact) and the date to
// the manifest, then the title and tags to meta.json. Errors: those of
// reading and writing the manifest; Config "That date doesn't look right —
// pick a date between 2000 and now."; Config "write meta.json: {error}".
std::expected<void, foundation::AppError> session_meta_update(const foundation::AppState& state,
                                                              const SessionMetaUpdate& update);

// Makes `tag_ids` the session's complete tag set (memberships switched on
// or off, never removed), with merged and deleted tags normalised. Writes
// meta.json only when something changed. Error: Config "write meta.json:
// {error}".
std::expected<void, foundation::AppError> assign_session_tags(const foundation::AppState& state,
                                                              std::string_view session_id,
                                                              const std::vector<std::string>& tag_ids);

// The one locked read-change-write of a session's meta.json for tag-set
// edits: `change` gets the meta and the current time; merged and deleted
// tags are then normalised, and the file is written only when something
// changed. Error: Config "write meta.json: {error}".
std::expected<void, foundation::AppError> change_session_tag_sets(
    const foundation::AppState& state, std::string_view session_id,
    const std::function<void(recording::SessionMeta&, std::int64_t now_unix_seconds)>& change);

// The membership rule: every membership is switched to whether its id is
// in the set (its time changes only when it switches); ids without one get
// a membership that is on. Nothing is removed.
void apply_tag_set(recording::MetaMemberships& memberships, const std::vector<std::string>& tag_ids,
                   std::int64_t at_unix_seconds);

// Records that the session was sent to an integration (once per id).
std::expected<void, foundation::AppError> record_sent_integration(const foundation::AppState& state,
                                                                  std::string_view session_id,
                                                                  std::string_view integration_id);

}  // namespace tavik::library
