#pragma once
// speech_levels.json: how loud the user's speech and the room's residual
// noise are on each capture device, learned from finished meetings and
// explicit calibrations, or pinned by the user. Live gating and the dead-air
// watchdog are set from it when a recording starts.
//
// The file lives in the profile folder, plain (never sealed), pretty
// printed with members in the order of the structs below. Reading is
// tolerant: one sample or device that does not decode is skipped with a
// warning and the rest of the file still loads; only a file that is not
// JSON at all (or whose top level is damaged) loads as the empty store, and
// the next save keeps such a file aside as "speech_levels.json.corrupt"
// before it writes the new one.
//
//   update_speech_levels(profile_dir, [&](SpeechLevels& levels) {
//     return record_level_sample(levels, device, sample);
//   });
//
// Thread contract: the store is a plain value. update_speech_levels holds
// one process-wide lock across its load, change and save, so two writers
// never lose each other's change; every writer should go through it.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/json/json.h"
#include "tavik/recording/nested_session_records.h"

namespace tavik::live_pipeline {

inline constexpr std::string_view SPEECH_LEVELS_FILE = "speech_levels.json";
// At most this many samples are kept per device, newest last.
inline constexpr std::size_t SPEECH_LEVEL_HISTORY_LIMIT = 10;

// One measurement (at_unix, session_id, source, speech_dbfs, residue_dbfs,
// voice_processed) and a device's history (oldest first) with its pinned
// level: the session records of the recording library.
using recording::DeviceLevels;
using recording::LevelSample;
using recording::LevelSource;

struct SpeechLevels {
  std::uint32_t schema_version = 0;  // 1 once changed
  std::map<std::string, DeviceLevels> devices;
  bool operator==(const SpeechLevels&) const = default;
};

// Where an effective speech level comes from.
enum class SpeechLevelOrigin : std::uint8_t { Override, Calibration, Learned };
// "override", "calibration", "learned".
std::string_view speech_level_origin_name(SpeechLevelOrigin origin);

struct DeviceSpeechLevel {
  SpeechLevelOrigin origin = SpeechLevelOrigin::Learned;
  float dbfs = 0;
  bool operator==(const DeviceSpeechLevel&) const = default;
};

const json::Record<SpeechLevels>& json_record(json::Tag<SpeechLevels>);

// The store as the file holds it; the empty store when the file is
// missing, unreadable or not a store at all. Never fails.
SpeechLevels load_speech_levels(const std::filesystem::path& profile_dir);

// The file's text: pretty, no line feed after the closing brace.
std::string serialize_speech_levels(const SpeechLevels& levels);
// Reads a file's text: bad samples and devices are skipped (and counted in
// `skipped` when given); an error only when the text as a whole is not a
// store.
json::Result<SpeechLevels> parse_speech_levels(std::string_view text, std::size_t* skipped = nullptr);

// Writes the whole store atomically. A file already there that does not
// read as a store is first renamed to "speech_levels.json.corrupt"
// (replacing an older one), so what it held can still be looked at.
base::IoResult<void> save_speech_levels(const SpeechLevels& levels, const std::filesystem::path& profile_dir);

// Adds a sample: a sample of the same session replaces the earlier one of
// that session on the device, the history keeps its 10 newest. A sample
// whose speech or residue level is not a finite number is refused (false,
// nothing changed): the file could not hold it.
bool record_level_sample(SpeechLevels& levels, const std::string& device, LevelSample sample);

// Pins or clears (none) a device's level; a level that is not finite is
// refused (false, nothing changed).
bool set_speech_level_override(SpeechLevels& levels, const std::string& device, std::optional<float> dbfs);

// The device's effective speech level for the voice-processing state: its
// override, else the median of its matching samples (the upper middle one
// for an even count), with the origin of the newest matching sample.
std::optional<DeviceSpeechLevel> device_speech_level(const SpeechLevels& levels, std::string_view device,
                                                     bool voice_processed);

// The median residue level of the device's matching samples that have one.
std::optional<float> device_residue_level(const SpeechLevels& levels, std::string_view device, bool voice_processed);

// Load, change and save under the process-wide speech levels lock. The
// change returns whether anything changed; nothing is written otherwise.
base::IoResult<void> update_speech_levels(const std::filesystem::path& profile_dir,
                                          const std::function<bool(SpeechLevels&)>& change);

}  // namespace tavik::live_pipeline
