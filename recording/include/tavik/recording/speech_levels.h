#pragma once
// speech_levels.json in the profile: per microphone, the speech levels
// learned from finished meetings and measured by calibration (the newest
// ten), and an optional level the user set by hand. The level in force for
// a microphone sets how loud the user's own voice is expected to be.
//
//   update_speech_levels(profile, [&](SpeechLevels& levels) {
//     record_level_sample(levels, device, sample);
//   });
//
// Every change goes through update_speech_levels, which holds the store's
// one process-wide lock from its read to its write, so a dedup finishing
// while the user calibrates never loses either sample.
//
// Thread contract: any thread; the file work blocks.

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

namespace tavik::recording {

inline constexpr std::string_view SPEECH_LEVELS_FILE = "speech_levels.json";
inline constexpr std::size_t SPEECH_LEVEL_HISTORY = 10;

struct SpeechLevels {
  std::uint32_t schema_version = 1;
  std::map<std::string, DeviceLevels> devices;  // by device key
  bool operator==(const SpeechLevels&) const = default;
};

// LevelSample and DeviceLevels are the records of nested_session_records.h.
const json::Record<SpeechLevels>& json_record(json::Tag<SpeechLevels>);

// The store in the profile; empty when the file is absent or unreadable.
SpeechLevels load_speech_levels(const std::filesystem::path& profile_dir);
// Replaces the file atomically.
base::IoResult<void> save_speech_levels(const SpeechLevels& levels, const std::filesystem::path& profile_dir);

// Loads the store, applies `change` and saves it, all under the store's
// lock. The store is saved only when the change altered it.
base::IoResult<void> update_speech_levels(const std::filesystem::path& profile_dir,
                                          const std::function<void(SpeechLevels&)>& change);

// Appends the sample to the device's history (the entry made when
// missing); a sample of a session replaces that session's earlier ones;
// only the newest ten stay.
void record_level_sample(SpeechLevels& levels, std::string_view device_key, LevelSample sample);
// Sets or clears the device's level set by hand.
void set_speech_level_override(SpeechLevels& levels, std::string_view device_key, std::optional<float> level_dbfs);

enum class LevelOrigin : std::uint8_t { Override, Calibration, Learned };
struct DeviceSpeechLevel {
  float dbfs = 0.0f;
  LevelOrigin origin = LevelOrigin::Learned;
  bool operator==(const DeviceSpeechLevel&) const = default;
};
// The level in force: the override when set; else the middle (index n/2
// ascending) of the history samples with the same voice processing,
// labelled calibration when the newest of them came from calibration.
std::optional<DeviceSpeechLevel> device_speech_level(const SpeechLevels& levels, std::string_view device_key,
                                                     bool voice_processed);

}  // namespace tavik::recording
