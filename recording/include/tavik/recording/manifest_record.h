#pragma once
// The session manifest: the record held in every session folder's
// manifest.json, its chunks, its one written form and its reader.
//
// There is one written form. Every writer of manifest.json goes through
// encode_manifest, and every reader through parse_session_manifest, so a
// manifest written anywhere reads back identically and older manifests
// read with defaults for the members they lack.
//
// All functions are pure apart from the warning lines of the chunk-order
// step (target "recording::manifest") and may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/recording/attendee_records.h"
#include "tavik/recording/manifest_values.h"

namespace tavik::recording {

// Echo-cancellation mode of a recording, in declaration order. Every text
// the reader does not know reads as Unknown.
enum class AecMode : std::uint8_t { Disabled, Always, Capture, Unknown };

// One chunk of the recording; its two WAV files lie in the chunk's folder.
struct ChunkManifest {
  std::uint32_t index = 0;
  std::int64_t started_at_unix_seconds = 0;
  std::optional<std::int64_t> ended_at_unix_seconds;
  std::optional<std::uint64_t> duration_seconds;
  std::filesystem::path mic_wav_relative;
  std::filesystem::path system_wav_relative;
  std::optional<std::filesystem::path> mic_aec_wav_relative;
  std::optional<std::filesystem::path> mic_dn_wav_relative;
  std::optional<std::uint64_t> mic_host_ns;
  std::optional<std::uint64_t> system_host_ns;
  std::optional<std::uint64_t> mic_samples;
  std::optional<std::uint64_t> system_samples;
  bool mic_voice_processed = false;
  std::optional<std::uint64_t> mic_zero_samples;
  std::optional<std::uint64_t> mic_longest_zero_run;
  std::optional<std::uint64_t> audio_samples;
  json::Object extra;
  bool operator==(const ChunkManifest&) const = default;
};

// The manifest a recording starts with carries this layout version.
inline constexpr std::uint32_t MANIFEST_SCHEMA_VERSION = 4;

struct SessionManifest {
  std::uint32_t schema_version = MANIFEST_SCHEMA_VERSION;
  std::string session_id;
  std::int64_t created_at_unix_seconds = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 1;
  std::uint32_t mic_source_id = 0;
  std::string mic_source_node_name;
  std::string mic_source_description;
  std::uint32_t system_source_id = 0;
  std::string system_source_node_name;
  std::string system_source_description;
  AecMode aec_mode = AecMode::Disabled;
  std::vector<ChunkManifest> chunks;
  std::optional<std::int64_t> finalized_at_unix_seconds;
  std::optional<std::string> title;
  std::string meeting_id;
  std::vector<std::string> tag_ids;
  std::optional<std::filesystem::path> notes_md_relative;
  std::vector<Attendee> attendees;
  std::optional<CalendarLink> calendar;
  std::vector<RecordingSegment> recording_segments;
  std::optional<std::string> language;
  bool interrupted = false;
  std::optional<bool> denoise_applied;
  std::vector<SpeakerLabel> speaker_map;
  bool diarization_unavailable = false;
  bool single_local_speaker = true;
  std::optional<std::uint32_t> expected_speakers;
  std::vector<std::string> sent_integration_ids;
  std::vector<ClusterSide> cluster_sides;
  std::vector<std::uint32_t> mixed_clusters;
  std::vector<ClusterSampleSpan> cluster_sample_spans;
  bool sample_spans_on_audio_timeline = false;
  std::optional<float> speaker_separation;  // null when none or not finite
  std::optional<DiarizeCount> diarize_count;
  std::optional<std::string> diarization_id;
  std::vector<std::string> dismissed_suggested_tag_ids;
  std::optional<std::string> recording_kind;
  std::optional<std::string> origin_device;
  json::Object extra;  // top-level members this version does not name
  bool operator==(const SessionManifest&) const = default;
};

const json::UnitEnum<AecMode>& json_enum(json::Tag<AecMode>);
const json::Record<ChunkManifest>& json_record(json::Tag<ChunkManifest>);
const json::Record<SessionManifest>& json_record(json::Tag<SessionManifest>);

// A fresh random meeting id: a version-4 UUID, 36 lower-case characters.
std::string new_meeting_id();

// The meeting id of a manifest that was written without one. It is made
// from the session id alone, so every read of the same file sees the same
// id until a write stores it.
std::string meeting_id_for_session(std::string_view session_id);

// A chunk whose index was already taken by an earlier chunk of the list.
struct RenumberedChunk {
  std::uint32_t old_index = 0;
  std::uint32_t new_index = 0;
  bool operator==(const RenumberedChunk&) const = default;
};

// Puts the chunk list in ascending index order (stable). A later chunk
// repeating an index is kept, numbered after the highest index, and logged
// as a warning, so its audio stays part of the session. Returns those
// chunks in the order they were renumbered; an ordered list is untouched.
std::vector<RenumberedChunk> normalize_chunk_list(SessionManifest& manifest);

// Reads the bytes of manifest.json. Errors end in " at line L column C".
json::Result<SessionManifest> parse_session_manifest(std::string_view text);

// The text of manifest.json: two-space pretty JSON, no final line break.
// The chunk list is written in order (normalised on a copy when needed).
json::Result<std::string> encode_manifest(const SessionManifest& manifest);

// Writes the manifest as one object through `writer`, members in order.
void serialize_session_manifest(const SessionManifest& manifest, json::Writer& writer);

// The manifest as a generic value: objects ordered by key bytes, floats
// widened to 64 bits, the chunk list in its current order.
json::Result<json::Value> manifest_to_value(const SessionManifest& manifest);

}  // namespace tavik::recording
