#pragma once
// manifest.json of a session folder: reading it into a SessionFolder,
// creating a new session folder with its first manifest, and every change
// to an existing one.
//
// Every change goes through update_manifest, the one read-change-write:
//
//   SessionFolder session = TRY(read_manifest(folder));
//   TRY(update_manifest(session, [&](recording::SessionManifest& m) {
//     m.chunks.push_back(chunk);             // change what was just read from disk
//   }));                                     // session.manifest now holds what was written
//
// It holds the session folder's lock from its read to its write and
// applies the change to the file as it is on disk, never to the copy the
// caller holds, so the recorder, pause and resume, the meta mirror,
// finalize and the library's edits never lose each other's changes. The
// change function must not take the session folder's lock or call back
// into this header; it may run more than once in future versions, so it
// only changes the manifest it is given.
//
// The manifest layer below (tavik/recording/manifest_files.h) has functions
// of the same names returning its own error; call these by their qualified
// names (session_store::update_manifest), which argument lookup would
// otherwise find both of.
//
// Thread contract: any thread; blocking file work. Callers must not hold
// the session folder's path lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/recording/manifest_record.h"
#include "tavik/session_store/recording_error.h"
#include "tavik/session_store/session_layout.h"

namespace tavik::session_store {

using ManifestChange = std::function<void(recording::SessionManifest&)>;

// A failure of the manifest layer below as the store's error, text kept.
RecordingError from_manifest_error(const std::filesystem::path& folder, const recording::ManifestError& error);

// A manifest operation of the layer below, its failure as the store's error.
template <class Operation>
RecordingResult<void> through_manifest_layer(const std::filesystem::path& folder, Operation&& operation) {
  auto done = std::forward<Operation>(operation)();
  if (!done) return std::unexpected(from_manifest_error(folder, done.error()));
  return {};
}

// The folder's manifest.json, plain or sealed. Errors: SessionDirNotFound
// (no folder, or not a folder), Io with the manifest's path (missing,
// unreadable, a sealed file that does not open or was cut short), Json.
RecordingResult<SessionFolder> read_manifest(const std::filesystem::path& folder);

// The manifest, or none on any failure. Never logs.
std::optional<recording::SessionManifest> read_manifest_or_none(const std::filesystem::path& folder);

// The bytes of manifest.json: two-space pretty JSON, no final line break,
// chunks in index order (normalised on a copy). Error: Json.
RecordingResult<std::string> encode_manifest(const recording::SessionManifest& manifest);

// The one read-change-write of a manifest (see above). Writes only when the
// encoded text differs from what was read. On success, and when only the
// write failed, session.manifest holds the changed manifest. Errors: those
// of read_manifest (nothing is written), Json, Io.
RecordingResult<void> update_manifest(SessionFolder& session, const ManifestChange& change);
// The same for a folder path; the changed manifest is returned.
RecordingResult<recording::SessionManifest> update_manifest_at(const std::filesystem::path& folder,
                                                               const ManifestChange& change);

// Stores manifest bytes the caller made whole (never a changed copy of a
// manifest it read: that is update_manifest's job), sealed in a session
// folder, durably and atomically, under the folder's lock. Error: Io with
// the manifest's path.
RecordingResult<void> write_manifest(const SessionFolder& session, std::string_view encoded);

// A new session folder with its "chunks" folder and its first manifest.
// Errors: SessionDirExists when anything is at the path, Io with the folder
// path when it cannot be made, and those of encode_manifest and
// write_manifest.
RecordingResult<SessionFolder> create_session_dir(const std::filesystem::path& folder,
                                                  recording::SessionManifest manifest);

// Appends an open recording segment starting at `now_unix_seconds` to the
// manifest in memory and returns its first chunk index (one past the
// largest last_chunk_index of the earlier segments, 1 for none). Use it
// inside an update_manifest change.
std::uint32_t begin_recording_segment(recording::SessionManifest& manifest, std::int64_t now_unix_seconds);

// The chunk rotation's undo when the next chunk could not be opened: the
// last chunk entry loses its end and duration again.
RecordingResult<void> reopen_last_chunk(SessionFolder& session);

// Closes what a recording that ended without a stop (or failed to start)
// left open: open chunks get their end from their audio length (or the
// files' modification times), open segments are closed at their last
// chunk, or at the fallback end when allowed and not before their start.
// False, with nothing read or written, when nothing was open.
RecordingResult<bool> close_interrupted_manifest(SessionFolder& session, bool fallback_allowed,
                                                 std::int64_t fallback_end_unix_seconds);

// Stamps a recorded session as finalized: finalized_at (kept when set),
// interrupted, every open chunk and segment closed; then removes each
// chunk's live echo-cancelled microphone file (a failure is a warning).
RecordingResult<void> finish_manifest(SessionFolder& session, bool interrupted);

// Deletes the live echo-cancelled microphone file (mic_live_aec.wav) of
// every chunk of the list; chunks without one are skipped, and a failed
// removal is a WARN line before the next chunk is tried. Never fails.
void remove_live_aec_wav(const std::filesystem::path& session_folder,
                         const std::vector<recording::ChunkManifest>& chunks);

// Corrects chunk timing from the audio files (sample count, duration when
// it is missing or off by more than a second, missing ends). Reads and
// writes nothing when the audio confirms the manifest.
RecordingResult<void> repair_manifest(SessionFolder& session);

// The current time in whole Unix seconds (0 before 1970).
std::int64_t now_unix_seconds();

}  // namespace tavik::session_store
