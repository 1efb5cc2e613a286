#pragma once
// meta.json of a session folder: the user's edits of a meeting (title,
// tags, dismissed tag suggestions, speaker names per diarization run), each
// a last-writer-wins register, and the plain mirror of them that the
// manifest keeps for readers of the manifest alone.
//
// An editor of meta.json:
//
//   const SessionMetaLock lock = lock_session_meta();
//   SessionMeta meta = TRY(load_session_meta_for_edit(folder));   // refuses a file it cannot read
//   const SessionMeta before = meta;
//   set_meta_title(meta, title, now_unix_seconds());             // meta_edits.h
//   rewrite_meta_tag_ids(meta, tag_rewrite);
//   if (meta != before) TRY(write_session_meta(folder, meta));  // also mirrors into the manifest
//
// Readers that only show the meta call read_session_meta, which never fails.
//
// Thread contract: any thread; blocking file work. Only update_session_meta
// takes the session meta lock itself; the others expect the caller to hold
// it around a read-change-write and never take it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/recording/manifest_record.h"
#include "tavik/recording/session_meta.h"
#include "tavik/session_store/recording_error.h"

namespace tavik::session_store {

using recording::MetaCell;
using recording::MetaMembership;
using recording::MetaSpeaker;
using recording::SessionMeta;

// The folder's meta.json; when it is missing, cannot be read or is not a
// valid record, the record derived from the manifest (meta_from_manifest
// under the session's run id), or the default record when the manifest
// cannot be read either. Never fails, writes nothing.
SessionMeta read_session_meta(const std::filesystem::path& folder);

// The record an editor starts from: as read_session_meta for a missing
// meta.json or one whose content is not a valid record, but an Io error
// (with the meta file's path) when the file exists and cannot be read or
// opened (a locked content key, a damaged sealed file, another folder's
// key), so that an edit never writes a derived record over meta that is
// only unreadable for now.
RecordingResult<SessionMeta> load_session_meta_for_edit(const std::filesystem::path& folder);

// The bytes of meta.json: compact JSON, the members of every object in
// byte order of their names, title and contact_id only when present.
RecordingResult<std::string> encode_session_meta(const SessionMeta& meta);

// The record a manifest implies: schema 1; the title; every tag id and
// dismissed tag id on; with a run id, the manifest's speaker labels under
// it (later labels of a cluster win). Every register is stamped with the
// finalize time, else the creation time.
SessionMeta meta_from_manifest(const recording::SessionManifest& manifest, const std::optional<std::string>& run_id);

// Writes meta.json (sealed in a session folder), then mirrors the record
// into the manifest. A failed mirror is returned after meta.json was
// written. Errors: Json, Io with the meta file's path, and the mirror's.
RecordingResult<void> write_session_meta(const std::filesystem::path& folder, const SessionMeta& meta);

// Brings the manifest's title, tag ids, dismissed tag ids and, for the
// session's current run, its speaker labels in line with the record,
// through update_manifest; writes only when the manifest's text changes.
// A folder without a manifest is no error.
RecordingResult<void> sync_manifest_from_meta(const std::filesystem::path& folder, const SessionMeta& meta);

// For files that arrived by sync: under the session meta lock, mirrors an
// existing meta.json into the manifest (meta.json itself is not written).
RecordingResult<void> update_session_meta(const std::filesystem::path& folder);

// Ids whose membership is on, in byte order.
std::vector<std::string> active_tag_ids(const SessionMeta& meta);
std::vector<std::string> active_dismissed_tag_ids(const SessionMeta& meta);

// A cluster key read as its number: decimal digits with at most one
// leading "+", within 32 bits ("007" is 7); nothing for "", "+", "-3",
// "a1", "4294967296".
std::optional<std::uint32_t> parse_cluster_key(std::string_view key);

// The run's names as manifest speaker labels, in key order, for the keys
// that read as cluster numbers.
std::vector<recording::SpeakerLabel> speaker_labels_for_run(const SessionMeta& meta, std::string_view run_id);

}  // namespace tavik::session_store
