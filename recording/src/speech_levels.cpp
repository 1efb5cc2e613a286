/*
 * Keeps speech levels per device in one file of the profile folder and picks the level to use for
 * a device. Changes go through update_speech_levels, which loads, applies a callback and saves
 * under one lock; record_level_sample and set_speech_level_override only edit the value in memory
 * and suit such a callback. device_speech_level then reads the result without touching the disk.
 */
#include "tavik/recording/speech_levels.h"

#include <algorithm>
#include <mutex>

#include "tavik/syncsafe/operations.h"

namespace tavik::recording {
namespace {

// Held across the whole load, change and save of an update, so two threads cannot overwrite each
// other's change. It is not recursive: a change callback must not call update_speech_levels.
std::mutex g_speech_levels_lock;

std::filesystem::path levels_path(const std::filesystem::path& profile_dir) { return profile_dir / SPEECH_LEVELS_FILE; }

}  // namespace

const json::Record<SpeechLevels>& json_record(json::Tag<SpeechLevels>) {
  static const json::Record<SpeechLevels> record(
      "SpeechLevels", {
                          json::field<&SpeechLevels::schema_version>("schema_version").defaulted(),
                          json::field<&SpeechLevels::devices>("devices").defaulted(),
                      });
  return record;
}

SpeechLevels load_speech_levels(const std::filesystem::path& profile_dir) {
  auto text = syncsafe::syncsafe_read_to_string(levels_path(profile_dir));
  // A file that cannot be read and one that does not parse both give default levels, so callers
  // get no error to handle.
  if (!text) return {};
  return json::read<SpeechLevels>(*text).value_or(SpeechLevels{});
}

base::IoResult<void> save_speech_levels(const SpeechLevels& levels, const std::filesystem::path& profile_dir) {
  // The text is complete before the file is touched, so a failed conversion leaves the stored
  // levels as they were.
  auto text = json::write(levels, json::Style::Pretty);
  if (!text) return std::unexpected(base::IoError::custom(std::errc::invalid_argument, text.error().to_string()));
  return syncsafe::syncsafe_write_atomic(levels_path(profile_dir), *text);
}

base::IoResult<void> update_speech_levels(const std::filesystem::path& profile_dir,
                                          const std::function<void(SpeechLevels&)>& change) {
  std::lock_guard lock(g_speech_levels_lock);
  SpeechLevels levels = load_speech_levels(profile_dir);
  // The copy lets an update that changed nothing skip the write.
  const SpeechLevels before = levels;
  change(levels);
  if (levels == before) return {};
  return save_speech_levels(levels, profile_dir);
}

void record_level_sample(SpeechLevels& levels, std::string_view device_key, LevelSample sample) {
  levels.schema_version = 1;
  auto& history = levels.devices[std::string(device_key)].history;
  // A session counts once: a new sample replaces its earlier one and moves to the end. Samples
  // without a session id replace nothing.
  if (sample.session_id) {
    std::erase_if(history, [&](const LevelSample& s) { return s.session_id == sample.session_id; });
  }
  history.push_back(std::move(sample));
  if (history.size() > SPEECH_LEVEL_HISTORY) {
    // Drops from the front, where the oldest additions are; one sample over the limit removes just
    // the first.
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(SPEECH_LEVEL_HISTORY));
  }
}

void set_speech_level_override(SpeechLevels& levels, std::string_view device_key, std::optional<float> level_dbfs) {
  levels.schema_version = 1;
  // An empty level clears the override but keeps the device's entry and history, creating the
  // entry if there was none.
  levels.devices[std::string(device_key)].override_dbfs = level_dbfs;
}

std::optional<DeviceSpeechLevel> device_speech_level(const SpeechLevels& levels, std::string_view device_key,
                                                     bool voice_processed) {
  const auto device = levels.devices.find(std::string(device_key));
  if (device == levels.devices.end()) return std::nullopt;
  // An override wins whatever voice_processed says, and even when the history is empty.
  if (device->second.override_dbfs) return DeviceSpeechLevel{*device->second.override_dbfs, LevelOrigin::Override};
  std::vector<float> values;
  const LevelSample* newest = nullptr;
  for (const LevelSample& sample : device->second.history) {
    // Levels with and without voice processing are never mixed in one median.
    if (sample.voice_processed != voice_processed) continue;
    values.push_back(sample.speech_dbfs);
    newest = &sample;
  }
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  // Takes the upper middle for an even count: -40, -35, -30, -25 gives index 2, so -30. The origin
  // comes from the matching sample added last, not from the one whose level was picked; newest is
  // set because values is not empty.
  return DeviceSpeechLevel{values[values.size() / 2], newest->source == LevelSource::Calibration
                                                          ? LevelOrigin::Calibration
                                                          : LevelOrigin::Learned};
}

}  // namespace tavik::recording
