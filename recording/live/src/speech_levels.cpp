/*
 * Keeps a store of measured levels per device as JSON in the profile folder and answers lookups
 * from it. Decoding forgives at two depths: a bad sample costs only itself and a bad device only
 * its entry, while broken syntax fails the whole text. update_speech_levels is the path for a
 * change: it loads the store, lets the caller alter it and saves it, all under one mutex. The
 * speech lookup prefers an override and otherwise takes a median; the residue lookup knows no
 * override.
 */
#include "tavik/live_pipeline/speech_levels.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::live_pipeline {
namespace {

// Counts what the tolerant readers below skip during one parse. Parsing
// happens on one thread at a time per call, so a thread-local counter
// carries the count out of the codecs without widening their interface.
thread_local std::size_t t_skipped = 0;

// Reads the value at the reader's place on its own: the reader moves over
// it (a syntax error still fails the whole text), and the value's text is
// decoded as a T, which may fail without touching the reader.
template <class T>
json::Result<std::optional<T>> read_isolated(json::Reader& reader) {
  const std::size_t begin = reader.offset();
  TRY(reader.skip_value());
  const std::string_view slice = reader.text().substr(begin, reader.offset() - begin);
  auto element = json::read<T>(slice);
  if (!element) {
    ++t_skipped;
    TAVIK_LOG_WARN(log_target::SPEECH_LEVELS, "speech levels: skipped an entry that does not decode: {}",
                   element.error().to_string());
    return std::optional<T>();
  }
  return std::optional<T>(std::move(*element));
}

template <class T>
json::Result<std::optional<T>> read_isolated_value(const json::Value& value, json::ValueMode mode) {
  T element{};
  if (auto read = json::Codec<T>::read_value(value, element, mode); !read) {
    ++t_skipped;
    TAVIK_LOG_WARN(log_target::SPEECH_LEVELS, "speech levels: skipped an entry that does not decode: {}",
                   read.error().to_string());
    return std::optional<T>();
  }
  return std::optional<T>(std::move(element));
}

// A device's history in which a sample that does not decode is left out.
struct TolerantHistory {
  using List = std::vector<LevelSample>;
  static json::Status read(json::Reader& reader, List& out) {
    // Only elements are forgiven: a history that is not a list fails here, and TolerantDevices
    // then leaves out the whole device.
    if (reader.peek() != '[') return std::unexpected(reader.invalid_type("a sequence"));
    TRY(reader.enter());
    reader.bump();
    out.clear();
    bool first = true;
    while (TRY(reader.next_element(first))) {
      if (auto sample = TRY(read_isolated<LevelSample>(reader))) out.push_back(std::move(*sample));
    }
    reader.end_array();
    reader.leave();
    return {};
  }
  static json::Status read_value(const json::Value& value, List& out, json::ValueMode mode) {
    if (!value.is_array()) return json::Codec<List>::read_value(value, out, mode);
    out.clear();
    for (const json::Value& element : value.as_array()) {
      if (auto sample = TRY(read_isolated_value<LevelSample>(element, mode))) out.push_back(std::move(*sample));
    }
    return {};
  }
  static void write(json::Writer& writer, const List& value) { json::Codec<List>::write(writer, value); }
};

// A device's levels as read: the members of the recording library's
// DeviceLevels record, with a history that leaves bad samples out.
struct DeviceLevelsRead {
  std::vector<LevelSample> history;
  std::optional<float> override_dbfs;
};

const json::Record<DeviceLevelsRead>& json_record(json::Tag<DeviceLevelsRead>) {
  using D = DeviceLevelsRead;
  static const json::Record<D> record("DeviceLevels",
                                      {
                                          json::field<&D::history>("history").defaulted().with<TolerantHistory>(),
                                          json::field<&D::override_dbfs>("override_dbfs").defaulted(),
                                      });
  return record;
}

DeviceLevels from_read(DeviceLevelsRead&& read) { return DeviceLevels{std::move(read.history), read.override_dbfs}; }

// The devices map in which a device that does not decode is left out; of a
// key given twice the later entry wins (unless it is the one left out).
struct TolerantDevices {
  using Map = std::map<std::string, DeviceLevels>;
  static json::Status read(json::Reader& reader, Map& out) {
    if (reader.peek() != '{') return std::unexpected(reader.invalid_type("a map"));
    TRY(reader.enter());
    reader.bump();
    out.clear();
    bool first = true;
    while (TRY(reader.next_member(first))) {
      std::string key(TRY(reader.read_key()));
      if (auto device = TRY(read_isolated<DeviceLevelsRead>(reader))) {
        out.insert_or_assign(std::move(key), from_read(std::move(*device)));
      }
    }
    reader.end_object();
    reader.leave();
    return {};
  }
  static json::Status read_value(const json::Value& value, Map& out, json::ValueMode mode) {
    if (!value.is_object()) return json::Codec<Map>::read_value(value, out, mode);
    out.clear();
    for (const auto& [key, member] : value.as_object()) {
      if (auto device = TRY(read_isolated_value<DeviceLevelsRead>(member, mode))) {
        out.insert_or_assign(key, from_read(std::move(*device)));
      }
    }
    return {};
  }
  static void write(json::Writer& writer, const Map& value) { json::Codec<Map>::write(writer, value); }
};

// An absent value passes, so a sample may come without a residue and an override can be cleared.
bool finite_or_none(const std::optional<float>& value) { return !value || std::isfinite(*value); }

// The element at index n/2 of the values in ascending IEEE total order.
float median_of(std::vector<float> values) {
  // std::sort needs a strict weak ordering, which plain < does not give once a NaN is among the
  // values; the total order places NaN too.
  std::sort(values.begin(), values.end(),
            [](float a, float b) { return std::strong_order(a, b) == std::strong_ordering::less; });
  // An even count gives the upper middle: for -40, -30, -20, -10 index 2 holds -20. The values
  // must not be empty; both callers return earlier in that case.
  return values[values.size() / 2];
}

std::filesystem::path levels_path(const std::filesystem::path& profile_dir) { return profile_dir / SPEECH_LEVELS_FILE; }

std::mutex& speech_levels_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Renames a present file that does not read as a store out of the way.
void keep_unreadable_aside(const std::filesystem::path& path) {
  auto text = syncsafe::syncsafe_read(path);
  if (!text) return;  // missing, or unreadable: the atomic write replaces it
  // A store with skipped entries still parses, so it stays in place and the save replaces it.
  if (parse_speech_levels(*text)) return;
  std::filesystem::path aside = path;
  aside += ".corrupt";
  if (auto moved = syncsafe::syncsafe_rename(path, aside); !moved) {
    TAVIK_LOG_WARN(log_target::SPEECH_LEVELS, "speech levels: could not keep the unreadable {} aside: {}",
                   path.string(), moved.error().to_string());
    return;
  }
  TAVIK_LOG_WARN(log_target::SPEECH_LEVELS, "speech levels: kept the unreadable file aside as {}", aside.string());
}

}  // namespace

std::string_view speech_level_origin_name(SpeechLevelOrigin origin) {
  switch (origin) {
    case SpeechLevelOrigin::Override: return "override";
    case SpeechLevelOrigin::Calibration: return "calibration";
    case SpeechLevelOrigin::Learned: break;
  }
  return "learned";
}

const json::Record<SpeechLevels>& json_record(json::Tag<SpeechLevels>) {
  using L = SpeechLevels;
  static const json::Record<L> record("SpeechLevels",
                                      {
                                          json::field<&L::schema_version>("schema_version").defaulted(),
                                          json::field<&L::devices>("devices").defaulted().with<TolerantDevices>(),
                                      });
  return record;
}

std::string serialize_speech_levels(const SpeechLevels& levels) {
  // Nothing in the store is a path, so the write cannot fail.
  return json::write(levels, json::Style::Pretty).value_or(std::string());
}

json::Result<SpeechLevels> parse_speech_levels(std::string_view text, std::size_t* skipped) {
  // Starts at zero for this parse, or skips of an earlier parse on the same thread would be added
  // in.
  t_skipped = 0;
  auto levels = json::read<SpeechLevels>(text);
  // Filled in on failure too, with what was skipped up to then.
  if (skipped != nullptr) *skipped = t_skipped;
  return levels;
}

SpeechLevels load_speech_levels(const std::filesystem::path& profile_dir) {
  const std::filesystem::path path = levels_path(profile_dir);
  auto text = syncsafe::syncsafe_read(path);
  // A missing file gives an empty store without a warning, unlike one that does not parse.
  if (!text) return {};
  auto levels = parse_speech_levels(*text);
  if (!levels) {
    TAVIK_LOG_WARN(log_target::SPEECH_LEVELS, "speech levels: {} does not read ({}); starting from an empty store",
                   path.string(), levels.error().to_string());
    return {};
  }
  return std::move(*levels);
}

base::IoResult<void> save_speech_levels(const SpeechLevels& levels, const std::filesystem::path& profile_dir) {
  const std::filesystem::path path = levels_path(profile_dir);
  keep_unreadable_aside(path);
  return syncsafe::syncsafe_write_atomic(path, serialize_speech_levels(levels));
}

bool record_level_sample(SpeechLevels& levels, const std::string& device, LevelSample sample) {
  // Both checks come before any change, so a refused sample leaves no trace, not even an empty
  // entry for a new device.
  if (!std::isfinite(sample.speech_dbfs) || !finite_or_none(sample.residue_dbfs)) return false;
  levels.schema_version = 1;
  std::vector<LevelSample>& history = levels.devices[device].history;
  if (sample.session_id) {
    // The session's new sample replaces its old ones, whatever their voice_processed flag, and
    // goes to the end. Samples without a session_id are not replaced here. This must run before
    // the move below, which hands the id away.
    std::erase_if(history, [&](const LevelSample& old) { return old.session_id == sample.session_id; });
  }
  history.push_back(std::move(sample));
  if (history.size() > SPEECH_LEVEL_HISTORY_LIMIT) {
    // Drops the entries added first. The limit spans both voice_processed settings, so many
    // samples of one setting can push out those of the other.
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(SPEECH_LEVEL_HISTORY_LIMIT));
  }
  return true;
}

// nullopt clears the override. A device not seen before gets an entry with an empty history, for
// which device_speech_level finds no level once the override is gone.
bool set_speech_level_override(SpeechLevels& levels, const std::string& device, std::optional<float> dbfs) {
  if (!finite_or_none(dbfs)) return false;
  levels.schema_version = 1;
  levels.devices[device].override_dbfs = dbfs;
  return true;
}

std::optional<DeviceSpeechLevel> device_speech_level(const SpeechLevels& levels, std::string_view device,
                                                     bool voice_processed) {
  const auto found = levels.devices.find(std::string(device));
  if (found == levels.devices.end()) return std::nullopt;
  const DeviceLevels& entry = found->second;
  if (entry.override_dbfs) return DeviceSpeechLevel{SpeechLevelOrigin::Override, *entry.override_dbfs};
  std::vector<float> values;
  const LevelSample* newest = nullptr;
  for (const LevelSample& sample : entry.history) {
    if (sample.voice_processed != voice_processed) continue;
    values.push_back(sample.speech_dbfs);
    // New samples are added at the end of the history, so the last match is the newest.
    newest = &sample;
  }
  if (newest == nullptr) return std::nullopt;
  // The origin comes from the newest match alone, while the level is the median of all matches:
  // learned -30 and -28 followed by a calibration at -20 give Calibration with -28.
  const SpeechLevelOrigin origin =
      newest->source == LevelSource::Calibration ? SpeechLevelOrigin::Calibration : SpeechLevelOrigin::Learned;
  return DeviceSpeechLevel{origin, median_of(std::move(values))};
}

std::optional<float> device_residue_level(const SpeechLevels& levels, std::string_view device, bool voice_processed) {
  const auto found = levels.devices.find(std::string(device));
  if (found == levels.devices.end()) return std::nullopt;
  std::vector<float> values;
  for (const LevelSample& sample : found->second.history) {
    if (sample.voice_processed == voice_processed && sample.residue_dbfs) values.push_back(*sample.residue_dbfs);
  }
  // Matching samples may all lack a residue, so a history that has a speech level can still end
  // here.
  if (values.empty()) return std::nullopt;
  return median_of(std::move(values));
}

base::IoResult<void> update_speech_levels(const std::filesystem::path& profile_dir,
                                          const std::function<bool(SpeechLevels&)>& change) {
  // Held from load to save, so that two updates in this process cannot overwrite each other's
  // change. The mutex is not recursive: change must not call update_speech_levels. It does not
  // cover direct calls of save_speech_levels.
  std::lock_guard lock(speech_levels_mutex());
  SpeechLevels levels = load_speech_levels(profile_dir);
  // A false from change leaves the file untouched and still counts as success, so a caller who
  // needs to know of a refusal must note it inside change.
  if (!change(levels)) return {};
  return save_speech_levels(levels, profile_dir);
}

}  // namespace tavik::live_pipeline
