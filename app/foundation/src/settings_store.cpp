/*
 * Loads and saves two records that sit side by side: the profile's settings.json and this
 * machine's own file, whose name carries the machine id. The plain loaders fall back to defaults
 * and return a record in every case, while the for_update loaders fail when existing content could
 * not be seen, so a load, change and save does not wipe it. A machine record comes from its own
 * file, else from this host's entry in settings.json, else from that file's older single-machine
 * keys. Saving one writes the machine file first and only then removes this host's entries from
 * settings.json.
 */
#include "tavik/foundation/settings_store.h"

#include <sys/stat.h>

#include "log_targets.h"
#include "settings_migrations.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/foundation/machine.h"
#include "tavik/foundation/settings_json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

using base::IoError;
using base::IoResult;

namespace {

// A read failure other than "no such file": the file is there but its
// content could not be seen.
bool is_unreadable(const IoError& error) { return !error.is(std::errc::no_such_file_or_directory); }

// Moves an unparseable file aside to "<name>.corrupt", or ".corrupt.1",
// ".corrupt.2" and so on when earlier backups are there, so a second bad
// file never replaces the first one's backup. Logs a failure; returns the
// backup's name, or none when the file stayed.
std::optional<std::string> back_up(const std::filesystem::path& path, std::string_view last_resort_name) {
  const std::string name = path.filename().native();
  // A name that is not valid UTF-8 gives way to last_resort_name, because the backup's name ends
  // up in log text.
  const std::string base_name = !name.empty() && base::is_valid_utf8(name) ? name : std::string(last_resort_name);
  // With "settings.json.corrupt" and "settings.json.corrupt.1" already there, n = 0 and n = 1 fail
  // with file_exists and n = 2 moves the file to "settings.json.corrupt.2".
  for (unsigned n = 0;; ++n) {
    const std::string backup_name = base_name + ".corrupt" + (n == 0 ? std::string() : "." + std::to_string(n));
    auto moved = syncsafe::syncsafe_rename_no_replace(path, path.parent_path() / backup_name);
    if (moved) return backup_name;
    // Only a name clash leads to the next number. Another error, or a clash at n = 1000, falls
    // through to the warning and ends the loop.
    if (moved.error().is(std::errc::file_exists) && n < 1000) continue;
    if (last_resort_name == "settings.json") {
      TAVIK_LOG_WARN(log_target::SETTINGS, "could not back up unreadable settings.json: {}", moved.error().to_string());
    } else {
      TAVIK_LOG_WARN(log_target::SETTINGS, "could not back up unreadable {}: {}", path.string(),
                     moved.error().to_string());
    }
    return std::nullopt;
  }
}

// Where the loaded record came from, which decides whether an update may replace the file.
// Defaults covers an absent file and one that did not parse; Newer and Unreadable mean the file
// still holds content that must stay.
enum class SettingsSource { Defaults, File, Newer, Unreadable };

struct LoadedSettings {
  Settings settings;
  SettingsSource source = SettingsSource::Defaults;
  // Filled for Unreadable and Newer only; the for_update loaders build their error text from it.
  std::string problem;
};

// Shared by the plain and the for_update loader. Each early return leaves `settings`
// default-constructed, so the source is the only sign of why defaults came back.
LoadedSettings load_settings_detailed(const std::filesystem::path& settings_json) {
  LoadedSettings result;
  auto text = syncsafe::syncsafe_read(settings_json);
  if (!text) {
    // A missing file is no problem to report: the source stays Defaults, and a first save can
    // create the file.
    if (is_unreadable(text.error())) {
      result.source = SettingsSource::Unreadable;
      result.problem = text.error().to_string();
    }
    return result;
  }
  auto parsed = deserialize_settings(*text);
  if (!parsed) {
    const auto backup = back_up(settings_json, "settings.json");
    TAVIK_LOG_WARN(log_target::SETTINGS, "settings.json is unreadable ({}); using defaults (old file kept as {})",
                   parsed.error().to_string(), backup.value_or("settings.json"));
    return result;
  }
  const std::uint32_t version = parsed->schema_version;
  // Checked before anything is taken from the parsed record: a newer layout may carry meanings
  // this build does not know, and writing it back could lose them.
  if (version > SETTINGS_SCHEMA_VERSION) {
    TAVIK_LOG_WARN(log_target::SETTINGS,
                   "settings.json schema_version {} is newer than this build's {}; using defaults without "
                   "touching the file",
                   version, SETTINGS_SCHEMA_VERSION);
    result.source = SettingsSource::Newer;
    result.problem =
        fmt::format("settings.json schema_version {} is newer than this build's {}", version, SETTINGS_SCHEMA_VERSION);
    return result;
  }
  if (version < SETTINGS_SCHEMA_VERSION) {
    TAVIK_LOG_INFO(log_target::SETTINGS,
                   "settings.json schema_version {} -> {}: reconciled (new properties defaulted, {} "
                   "unrecognised kept)",
                   version, SETTINGS_SCHEMA_VERSION, parsed->extra.size());
    // Raised in memory only; the file keeps its older number until the record is next saved.
    parsed->schema_version = SETTINGS_SCHEMA_VERSION;
  }
  result.settings = std::move(*parsed);
  result.source = SettingsSource::File;
  return result;
}

}  // namespace

Settings load_settings(const std::filesystem::path& settings_json) {
  return load_settings_detailed(settings_json).settings;
}

IoResult<Settings> load_settings_for_update(const std::filesystem::path& settings_json) {
  LoadedSettings loaded = load_settings_detailed(settings_json);
  switch (loaded.source) {
    case SettingsSource::Unreadable:
      return std::unexpected(IoError::custom(
          std::errc::io_error, "settings.json exists but cannot be read (" + loaded.problem + "); not replacing it"));
    case SettingsSource::Newer:
      return std::unexpected(
          IoError::custom(std::errc::operation_not_supported, loaded.problem + "; not overwriting it"));
    case SettingsSource::Defaults:
    // Both may be written: File was read in full, and Defaults has no readable content to lose.
    case SettingsSource::File: break;
  }
  return std::move(loaded.settings);
}

std::filesystem::path machine_settings_path(const std::filesystem::path& settings_json) {
  std::filesystem::path path = settings_json;
  // For machine id "ab12", "/p/settings.json" becomes "/p/settings.ab12.json". The file is named
  // by machine_id(), while the entries inside settings.json are keyed by host_key(); the two are
  // not interchangeable.
  path.replace_filename("settings." + machine_id() + ".json");
  return path;
}

json::Result<MachineSettings> machine_settings_from_json(std::string_view text) {
  return deserialize_machine_settings(text);
}

namespace {

struct LoadedMachine {
  MachineSettings settings;
  // Also set when the machine file gives no record and the fallback settings.json cannot be read.
  // A set value does not stop loading: `settings` is still filled, and only the for_update loader
  // refuses.
  std::optional<std::string> unreadable;  // the machine file exists but could not be read
};

LoadedMachine load_machine_detailed(const std::filesystem::path& settings_json) {
  LoadedMachine result;
  const std::filesystem::path path = machine_settings_path(settings_json);
  auto text = syncsafe::syncsafe_read(path);
  if (text) {
    auto parsed = machine_settings_from_json(*text);
    if (parsed) {
      migrate_legacy_asr_keys(*parsed);
      migrate_legacy_live_captions(*parsed);
      // Needs the raw text beside the parsed record, so it runs only here, where the text is the
      // machine file's own.
      keep_unknown_provider(*parsed, *text);
      result.settings = std::move(*parsed);
      return result;
    }
    const auto backup = back_up(path, "settings.machine.json");
    TAVIK_LOG_WARN(log_target::SETTINGS, "{} is unreadable ({}); using defaults (old file kept as {})", path.string(),
                   parsed.error().to_string(),
                   backup ? backup->substr(backup->find(".corrupt")) : path.filename().string());
  } else if (is_unreadable(text.error())) {
    result.unreadable = path.string() + ": " + text.error().to_string();
  }

  // Without a usable machine file the record comes from settings.json; when
  // that cannot be read either, an update would replace what it holds for
  // this machine with defaults.
  const LoadedSettings profile = load_settings_detailed(settings_json);
  // The machine file's own read error takes precedence and is not overwritten. A newer
  // settings.json does not count as unreadable here, so the record is then built from default
  // settings.
  if (profile.source == SettingsSource::Unreadable && !result.unreadable) {
    result.unreadable = "settings.json: " + profile.problem;
  }
  const Settings& settings = profile.settings;
  if (auto it = settings.machines.find(host_key()); it != settings.machines.end()) {
    result.settings = it->second;
  } else {
    result.settings = machine_settings_from_single_machine_layout(settings, host_key());
  }
  // Both fallback sources can still hold the older keys, so they pass through the same migrations
  // as the machine file.
  migrate_legacy_asr_keys(result.settings);
  migrate_legacy_live_captions(result.settings);
  return result;
}

}  // namespace

MachineSettings load_machine_settings(const std::filesystem::path& settings_json) {
  return load_machine_detailed(settings_json).settings;
}

IoResult<MachineSettings> load_machine_settings_for_update(const std::filesystem::path& settings_json) {
  LoadedMachine loaded = load_machine_detailed(settings_json);
  if (loaded.unreadable) {
    return std::unexpected(IoError::custom(std::errc::io_error, "this machine's settings cannot be read (" +
                                                                    *loaded.unreadable + "); not replacing them"));
  }
  return std::move(loaded.settings);
}

IoResult<void> update_machine_settings_file(const MachineSettings& settings, const std::filesystem::path& settings_json,
                                            std::mutex* profile_lock) {
  auto text = serialize_machine_settings(settings, /*pretty=*/true);
  if (!text) return std::unexpected(IoError::custom(std::errc::illegal_byte_sequence, text.error().message()));
  if (auto written = syncsafe::syncsafe_write_atomic(machine_settings_path(settings_json), *text); !written) {
    return written;
  }

  std::unique_lock<std::mutex> lock;
  // Held until return, so that the load, the erase and the write of settings.json form one step
  // for other holders of this mutex.
  if (profile_lock != nullptr) lock = std::unique_lock(*profile_lock);
  // The clean-up reads settings.json the way every reader does; defaults
  // (absent, unreadable, newer) hold no entries of this host, so such a
  // file is never rewritten here.
  Settings profile = load_settings(settings_json);
  const std::string key = host_key();
  // Two separate statements, because joining the erases with || would skip the second whenever the
  // first removed something.
  const bool had_machine = profile.machines.erase(key) > 0;
  const bool had_captions = profile.live_captions_by_machine.erase(key) > 0;
  // Once the entries are gone, later saves stop here and leave settings.json alone.
  if (!had_machine && !had_captions) return {};
  return serialize_settings(profile, settings_json);
}

}  // namespace tavik::foundation
