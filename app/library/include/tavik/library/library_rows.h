#pragma once
// The library listing: one row per session folder, built from the folder's
// manifest and the presence of a few files, newest first, kept in one
// process-wide cache. Folders whose manifest the content keys held cannot
// open are listed as locked rows.
//
//   auto rows = TRY(list_session_rows(state));   // blocking; off the UI thread
//   notify_library_changed();                    // after any change of a session
//
// The cache is keyed by the sessions root and its last-write time, so a
// folder added or removed in the root refreshes it by itself; a change inside
// a session folder relies on notify_library_changed (the library change
// event calls it).
//
// Thread contract: any thread. The cache's mutex is held only to compare,
// copy, replace or empty it, never while folders are read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/recording/manifest_values.h"

namespace tavik::library {

struct LibraryRow {
  std::string session_id;  // the manifest's; a locked row's folder name
  std::int64_t created_at_unix_seconds = 0;
  std::optional<std::int64_t> finalized_at_unix_seconds;
  std::optional<std::uint64_t> duration_seconds;  // none when the chunks add up to 0
  std::optional<std::string> title;
  std::vector<std::string> tag_ids;
  bool has_transcript = false;  // transcript.json is a file
  bool has_dedup = false;       // transcript.dedup.json is a file
  bool has_summary = false;     // summary.md is a file
  bool interrupted = false;
  std::optional<std::string> recording_kind;
  bool locked = false;           // the manifest does not open with the keys held
  bool waiting_for_key = false;  // locked rows only: the key may still arrive
  // The manifest's calendar link for callers in the back end; never sent.
  std::optional<recording::CalendarLink> calendar;
  bool operator==(const LibraryRow&) const = default;
};

const json::Record<LibraryRow>& json_record(json::Tag<LibraryRow>);

// The rows of every session folder, newest first (a stable sort on the
// creation time: equal times keep the folders' listing order). Errors:
// VaultLocked while no content key is held (checked before the cache), Io
// when the sessions root exists but cannot be listed. No sessions root is
// an empty list. Blocks on disk I/O unless the cache answers.
std::expected<std::vector<LibraryRow>, foundation::AppError> list_session_rows(const foundation::AppState& state);

// Empties the listing cache; any thread, never fails. A listing that was
// reading while it was called does not store its older rows.
void notify_library_changed();

// How many times notify_library_changed has run: other caches of library
// contents compare it to know that something inside a session changed.
std::uint64_t library_change_count();

// The row of a folder that cannot be opened: the folder name as its id, the
// creation time from the folder name ("tavik-<secs>", "tavik-<kind>-<secs>"
// with an optional "-<n>") or else from key.json's last-write time (0 when
// that cannot be read), everything else empty.
LibraryRow locked_session_row(const std::filesystem::path& folder, bool waiting_for_key);

// The creation time a session folder's name states, for the known shapes
// "tavik-<secs>" and "tavik-<kind>-<secs>" or "tavik-<kind>-<secs>-<n>"
// (kind in lower-case ASCII letters, n from 2 to 1000); nothing otherwise.
std::optional<std::int64_t> created_at_from_folder_name(std::string_view name);

// The reply of list_sessions: the rows as a JSON array.
std::expected<std::string, foundation::AppError> list_sessions_command(const foundation::AppState& state);

}  // namespace tavik::library
