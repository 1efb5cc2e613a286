#pragma once
// The small records inside other session files, read where their outer
// readers meet them: the track, kind and words of a live transcript line,
// the text runs and annotations of the notes, the speech levels of each
// device, and the chunk flags of the manifest probe.
//
// Each reader starts before its value (whitespace not yet skipped) and
// consumes it whole. Unknown members are read over and dropped. The records
// with an array form take their members in declaration order.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/recording/live_transcript_line.h"

namespace tavik::recording {

// Why a level was measured, in declaration order.
enum class LevelSource : std::uint8_t { Meeting, Calibration };

// One measurement of a device's speech level.
struct LevelSample {
  std::int64_t at_unix = 0;
  std::optional<std::string> session_id;  // the session it was taken in
  LevelSource source = LevelSource::Meeting;
  float speech_dbfs = 0;  // dB relative to full scale
  std::optional<float> residue_dbfs;
  bool voice_processed = false;
  bool operator==(const LevelSample&) const = default;
};

// The levels kept for one device.
struct DeviceLevels {
  std::vector<LevelSample> history;
  std::optional<float> override_dbfs;
  bool operator==(const DeviceLevels&) const = default;
};

// A stretch of note text, stamped with its moment on the session timeline.
struct NoteRun {
  std::string text;
  std::optional<std::uint32_t> stamp_ms;
  bool operator==(const NoteRun&) const = default;
};

// A note tied to a moment and a speaker.
struct NoteAnnotation {
  std::uint32_t at_ms = 0;
  std::optional<std::string> speaker;
  std::string text;
  bool operator==(const NoteAnnotation&) const = default;
};

// A chunk as the manifest probe reads it.
struct ProbeChunk {
  bool mic_voice_processed = false;
  bool operator==(const ProbeChunk&) const = default;
};

const json::UnitEnum<LevelSource>& json_enum(json::Tag<LevelSource>);
const json::Record<LevelSample>& json_record(json::Tag<LevelSample>);
const json::Record<DeviceLevels>& json_record(json::Tag<DeviceLevels>);
const json::Record<NoteRun>& json_record(json::Tag<NoteRun>);
const json::Record<NoteAnnotation>& json_record(json::Tag<NoteAnnotation>);
const json::Record<ProbeChunk>& json_record(json::Tag<ProbeChunk>);

json::Result<std::vector<LevelSample>> read_level_history(json::Reader& reader);
// Device key to its levels; a key given twice keeps its later value.
json::Result<std::map<std::string, DeviceLevels>> read_device_levels_map(json::Reader& reader);
json::Result<LevelSource> read_level_source(json::Reader& reader);
json::Result<LiveTrack> read_track(json::Reader& reader);
json::Result<LiveLineKind> read_line_kind(json::Reader& reader);
json::Result<std::vector<LiveWord>> read_live_words(json::Reader& reader);
json::Result<std::vector<NoteRun>> read_note_runs(json::Reader& reader);
json::Result<std::vector<NoteAnnotation>> read_annotations(json::Reader& reader);
// The mic_voice_processed flag of each chunk, in file order.
json::Result<std::vector<bool>> read_probe_chunks(json::Reader& reader);

}  // namespace tavik::recording
