/*
 * Plain value types with a Manifest at the root, which owns its chunks, attendees, speakers and
 * spans by value, so copying one copies the whole tree. The structs hold no logic. The tagged
 * functions at the end give the JSON layer a description for each enum and struct, and
 * make_manifest returns a filled tree of roughly the asked size.
 */
#pragma once
// A record shaped like a session manifest: forty members at the top, a
// list of chunk entries with sixteen members each, speaker labels with
// kept unknown members, and small array-form records.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::bench {

enum class Aec : std::uint8_t { Disabled, Always, Capture, Unknown };
enum class Role : std::uint8_t { Self, Other };

struct Chunk {
  std::uint32_t index = 0;
  std::int64_t started_at_unix_seconds = 0;
  // An empty optional keeps "absent" apart from a real zero: a duration_seconds of 0 is a value,
  // nullopt is none.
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
};

struct Attendee {
  std::string display_name;
  // The default is not the zero enumerator, which is Self, so zeroed bytes and a default Attendee
  // differ.
  Role role = Role::Other;
};

struct Speaker {
  std::uint32_t cluster_id = 0;
  std::string display_name;
  std::optional<std::string> email;
  std::optional<std::string> voiceprint_id;
  std::optional<float> match_confidence;
  json::Object extra;
  // Declared after extra, so a positional initializer must give extra before contact_id.
  std::optional<std::string> contact_id;
};

struct Spans {
  std::uint32_t cluster_id = 0;
  // Both halves are 32-bit while the sample counts in Chunk are 64-bit: a count of 4,294,967,296
  // converted to this type becomes 0.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
};

struct Manifest {
  std::uint32_t schema_version = 0;
  std::string session_id;
  std::int64_t created_at_unix_seconds = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t mic_source_id = 0;
  std::string mic_source_node_name;
  std::string mic_source_description;
  std::uint32_t system_source_id = 0;
  std::string system_source_node_name;
  std::string system_source_description;
  Aec aec_mode = Aec::Disabled;
  std::vector<Chunk> chunks;
  std::optional<std::int64_t> finalized_at_unix_seconds;
  std::optional<std::string> title;
  std::string meeting_id;
  std::vector<std::string> tag_ids;
  std::optional<std::filesystem::path> notes_md_relative;
  std::vector<Attendee> attendees;
  std::optional<std::string> language;
  bool interrupted = false;
  // Three states: if (denoise_applied) asks whether a value is present, and is true even when that
  // value is false.
  std::optional<bool> denoise_applied;
  std::vector<Speaker> speaker_map;
  bool diarization_unavailable = false;
  // The only flag here that starts true, so a default Manifest is not all false.
  bool single_local_speaker = true;
  std::optional<std::uint32_t> expected_speakers;
  std::vector<std::string> sent_integration_ids;
  std::vector<std::uint32_t> mixed_clusters;
  std::vector<Spans> cluster_sample_spans;
  bool sample_spans_on_audio_timeline = false;
  std::optional<float> speaker_separation;
  std::optional<std::string> diarization_id;
  std::vector<std::string> dismissed_suggested_tag_ids;
  std::optional<std::string> recording_kind;
  std::optional<std::string> origin_device;
  json::Object extra;
};

// The tag argument picks the overload, since return types alone cannot. Declared in the types' own
// namespace, these are found by argument-dependent lookup through the tag's template argument.
const json::UnitEnum<Aec>& json_enum(json::Tag<Aec>);
const json::UnitEnum<Role>& json_enum(json::Tag<Role>);
const json::Record<Chunk>& json_record(json::Tag<Chunk>);
const json::Record<Attendee>& json_record(json::Tag<Attendee>);
const json::Record<Speaker>& json_record(json::Tag<Speaker>);
const json::Record<Spans>& json_record(json::Tag<Spans>);
const json::Record<Manifest>& json_record(json::Tag<Manifest>);

// A manifest of about `bytes` bytes in the pretty form.
Manifest make_manifest(std::size_t bytes);

}  // namespace tavik::bench
