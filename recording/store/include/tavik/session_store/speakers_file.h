#pragma once
// speakers.json of a session folder (the speakers a phone's diarization
// found, with their names) and the answer to which diarization run numbers
// a session's speakers: the key under which meta.json keeps their names.
//
//   std::optional<std::string> run = diarization_run_id(folder);   // never fails
//   TRY(set_diarization_run_id(folder, run_id));                    // takes the session meta lock
//
// Thread contract: any thread; blocking file work. A read-change-write
// through load/retain/set_speakers_run_id is whole only under the session
// meta lock; record_diarization_run_id expects its caller to hold it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/session_store/recording_error.h"

namespace tavik::session_store {

// The run id of a phone file that carries none, or can no longer be read.
inline constexpr std::string_view LEGACY_RUN_ID = "legacy";

// One speaker of speakers.json.
struct SpeakersFileSpeaker {
  std::uint32_t id = 0;  // the cluster number within the run
  std::optional<std::string> name;
  std::optional<std::string> name_source;
  std::optional<float> match_cosine;
  json::Object extra;  // members this version does not name, kept
  bool operator==(const SpeakersFileSpeaker&) const = default;
};

struct SpeakersFile {
  std::uint32_t schema_version = 0;
  std::optional<std::string> diarization_id;
  std::vector<SpeakersFileSpeaker> speakers;
  json::Object extra;
  bool operator==(const SpeakersFile&) const = default;
};

const json::Record<SpeakersFileSpeaker>& json_record(json::Tag<SpeakersFileSpeaker>);
const json::Record<SpeakersFile>& json_record(json::Tag<SpeakersFile>);

// The folder's speakers.json: absent when there is no such regular file
// or its content is not a valid record (logged as a warning); Io with the
// file's path when it cannot be read.
RecordingResult<std::optional<SpeakersFile>> load_speakers_file(const std::filesystem::path& folder);

// Replaces speakers.json (two-space pretty JSON), sealed in a session
// folder. Errors: Json, Io with the file's path.
RecordingResult<bool> write_speakers_file(const std::filesystem::path& folder, const SpeakersFile& file);

// The session's run id: from speakers.json when it is a regular file (its
// diarization_id, else "legacy"), otherwise the manifest's diarization_id;
// none when neither names one or the manifest cannot be read.
std::optional<std::string> diarization_run_id(const std::filesystem::path& folder);

// Keeps only the speakers with these cluster numbers; true when the file
// was rewritten, false when it is absent or nothing was removed.
RecordingResult<bool> retain_speakers(const std::filesystem::path& folder, std::span<const std::uint32_t> cluster_ids);

// Stores the run id in speakers.json; false when the file is absent or
// already holds it.
RecordingResult<bool> set_speakers_run_id(const std::filesystem::path& folder, std::string_view run_id);

// Records the run id where the session keeps it: speakers.json when that
// is a regular file, else the manifest's diarization_id (through
// update_manifest); nothing when the folder has neither. The caller holds
// the session meta lock.
RecordingResult<void> record_diarization_run_id(const std::filesystem::path& folder, std::string_view run_id);

// record_diarization_run_id under the session meta lock.
RecordingResult<void> set_diarization_run_id(const std::filesystem::path& folder, std::string_view run_id);

}  // namespace tavik::session_store
