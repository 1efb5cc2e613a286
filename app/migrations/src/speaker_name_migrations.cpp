/*
 * Moves speaker names from two older places, keys in meta.json and the speakers table, into the
 * per-run name maps of meta.json. The first step gives a run to sessions that have names or labels
 * but none yet; it belongs before the other two, since names without a run cannot be filed by
 * either. Both later steps read the record afresh under the meta lock and write only when it
 * differs, so going over a folder again is harmless. Names already filed under a run in an
 * existing meta.json take precedence over the old map's.
 */
#include "speaker_name_migrations.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "listed_sessions.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/session_folders.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/session_store/speakers_file.h"

namespace tavik::migrations {

namespace {

namespace fs = std::filesystem;
namespace store = session_store;
using foundation::AppError;
using recording::MetaSpeaker;
using recording::SessionMeta;

constexpr std::string_view LEGACY_MAP = "speaker_map";
constexpr std::string_view LEGACY_RUN = "diarization_id";

AppError recording_error(const store::RecordingError& error) { return AppError::recording(error.to_string()); }

// meta.json exists and is neither a folder nor a link to one.
bool meta_is_file(const fs::path& folder) { return library::is_file(folder / store::META_FILE); }

const json::Value* extra_member(const SessionMeta& meta, std::string_view key) {
  const auto it = meta.extra.find(key);
  return it == meta.extra.end() ? nullptr : &it->second;
}

// One value of the old map as a name entry; none when it does not read.
std::optional<MetaSpeaker> read_legacy_entry(const json::Value& value) {
  // One bad known member rejects the whole entry, and so does a missing name or time.
  // {"display_name": "Guest", "updated_at_unix_seconds": 1700000000} reads; the same without the
  // time does not.
  if (!value.is_object()) return std::nullopt;
  MetaSpeaker entry;
  bool has_name = false;
  bool has_time = false;
  for (const auto& [key, member] : value.as_object()) {
    if (key == "display_name") {
      if (!member.is_string()) return std::nullopt;
      entry.display_name = member.as_string();
      has_name = true;
    } else if (key == "contact_id") {
      if (member.is_string()) {
        // A null contact is accepted and means the same as no contact.
        entry.contact_id = member.as_string();
      } else if (!member.is_null()) {
        return std::nullopt;
      }
    } else if (key == "updated_at_unix_seconds") {
      // Only an unsigned integer passes, so a negative, fractional or quoted time makes the entry
      // unreadable.
      if (member.type() != json::ValueType::UInt) return std::nullopt;
      // The register's time is signed; a larger count is not a time.
      if (member.as_u64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      entry.updated_at_unix_seconds = static_cast<std::int64_t>(member.as_u64());
      has_time = true;
    } else {
      // Members this reader does not know travel along with the entry, so they are not lost in the
      // move.
      entry.extra.insert_or_assign(key, member);
    }
  }
  if (!has_name || !has_time) return std::nullopt;
  return entry;
}

// The old map split into the entries that read and those that do not. A
// value that is not an object (or absent) gives neither: it is dropped.
struct LegacyNames {
  std::map<std::string, MetaSpeaker> readable;
  json::Object unreadable;
};

LegacyNames read_legacy_names(const SessionMeta& meta) {
  LegacyNames names;
  const json::Value* map = extra_member(meta, LEGACY_MAP);
  if (map == nullptr || !map->is_object()) return names;
  for (const auto& [key, value] : map->as_object()) {
    if (auto entry = read_legacy_entry(value)) {
      names.readable.emplace(key, std::move(*entry));
    } else {
      names.unreadable.insert_or_assign(key, value);
    }
  }
  return names;
}

// Counts entries whether or not they read, so a session whose old names are all unreadable still
// gets a run.
bool has_legacy_names(const SessionMeta& meta) {
  const json::Value* map = extra_member(meta, LEGACY_MAP);
  return map != nullptr && map->is_object() && !map->as_object().empty();
}

// The time given to names from the speakers table, which are passed on without one of their own:
// the finalize time, else the creation time, else 0 when there is no manifest to read.
std::int64_t name_stamp(const fs::path& folder) {
  const auto manifest = store::read_manifest_or_none(folder);
  if (!manifest) return 0;
  return manifest->finalized_at_unix_seconds.value_or(manifest->created_at_unix_seconds);
}

// Folds the old keys of one folder under the lock, on a fresh read.
std::expected<void, AppError> fold_legacy_keys(const fs::path& folder, const std::optional<std::string>& target) {
  // The lock spans read and write, so an edit made under it in between cannot be lost. The
  // caller's earlier read served only to choose the target.
  const store::SessionMetaLock lock = store::lock_session_meta();
  SessionMeta meta = store::read_session_meta(folder);
  const SessionMeta before = meta;
  LegacyNames names = read_legacy_names(meta);
  meta.extra.erase(std::string(LEGACY_RUN));
  // Entries that do not read stay under the old key instead of being dropped. With "0" readable
  // and "1" not, "0" moves to the run and the old map is left with "1" alone.
  if (names.unreadable.empty()) {
    meta.extra.erase(std::string(LEGACY_MAP));
  } else {
    meta.extra.insert_or_assign(std::string(LEGACY_MAP), json::Value(std::move(names.unreadable)));
  }
  if (target) {
    auto& run = meta.speaker_maps[*target];
    // try_emplace leaves a name the run already has, so a newer edit is not replaced by the old
    // map's value.
    for (auto& [key, entry] : names.readable) run.try_emplace(key, std::move(entry));
  }
  // A folder left with only unreadable entries comes through here on every pass; its record comes
  // out equal and is not written again.
  if (meta != before) {
    if (auto written = store::write_session_meta(folder, meta); !written) {
      return std::unexpected(recording_error(written.error()));
    }
  }
  return {};
}

}  // namespace

std::expected<void, AppError> migrate_diarized_sessions_run(const fs::path& profile) {
  const auto folders = TRY(listed_sessions(foundation::sessions_path(profile)));
  std::size_t failures = 0;
  for (const fs::path& folder : folders) {
    // Makes a repeat cheap: after a run with failures, only the folders still without a run are
    // tried again.
    if (store::diarization_run_id(folder)) continue;
    const bool named = meta_is_file(folder) && has_legacy_names(store::read_session_meta(folder));
    if (!named && !library::session_has_speaker_labels(folder)) continue;
    if (auto given = store::ensure_diarization_run(folder); !given) {
      TAVIK_LOG_WARN(log_target::MIGRATIONS, "migration: {} got no run: {}", folder.string(),
                     given.error().to_string());
      // One failing folder does not hold up the others; the count turns the whole step into an
      // error at the end.
      ++failures;
    }
  }
  if (failures != 0) return std::unexpected(AppError::recording(fmt::format("{} session(s) got no run", failures)));
  return {};
}

std::expected<void, AppError> migrate_meta_speaker_maps(const fs::path& profile) {
  const auto folders = TRY(listed_sessions(foundation::sessions_path(profile)));
  std::size_t no_run = 0;
  for (const fs::path& folder : folders) {
    if (!meta_is_file(folder)) continue;
    const SessionMeta first = store::read_session_meta(folder);
    const json::Value* legacy_run = extra_member(first, LEGACY_RUN);
    // Neither old key is present, so the folder was folded before or never had them.
    if (extra_member(first, LEGACY_MAP) == nullptr && legacy_run == nullptr) continue;
    const LegacyNames names = read_legacy_names(first);

    std::optional<std::string> target;
    if (legacy_run != nullptr && legacy_run->is_string()) {
      const std::string& run = legacy_run->as_string();
      const auto current = store::diarization_run_id(folder);
      // The old run id is taken over only when the folder has no run or just the placeholder
      // LEGACY_RUN_ID. If it has a real run "b" and the old key says "a", "b" stays current and
      // the names are filed under "a". Setting the id comes before the fold erases the old key, so
      // a failure here leaves that key for the next try.
      if (!current || *current == store::LEGACY_RUN_ID) {
        if (auto set = store::set_diarization_run_id(folder, run); !set) {
          return std::unexpected(recording_error(set.error()));
        }
      }
      target = run;
    } else if (!names.readable.empty()) {
      target = store::diarization_run_id(folder);
      if (!target) {
        // Folding now would erase readable names without a place to put them, so the folder is
        // left alone and counted.
        ++no_run;
        continue;
      }
    }
    // The target may be empty here, when there is no old run id and no readable name. The fold
    // then only tidies the old keys.
    TRY(fold_legacy_keys(folder, target));
  }
  if (no_run != 0) {
    return std::unexpected(AppError::recording(fmt::format("{} file(s) with names have no run", no_run)));
  }
  return {};
}

std::expected<void, AppError> migrate_table_names_to_meta(const fs::path& profile) {
  const auto folders = TRY(listed_sessions(foundation::sessions_path(profile)));
  for (const fs::path& folder : folders) {
    auto table = store::load_speakers_file(folder);
    // A table that fails to load and one that is absent are both passed over; neither fails the
    // step.
    if (!table || !*table) continue;
    std::vector<std::pair<std::uint32_t, std::string>> names;
    for (const auto& speaker : (**table).speakers) {
      if (!speaker.name) continue;
      const std::string_view trimmed = base::trim_unicode_white(*speaker.name);
      // Blank names are left out: " Guest " is kept as "Guest", while a name of spaces alone is
      // skipped.
      if (!trimmed.empty()) names.emplace_back(speaker.id, std::string(trimmed));
    }
    if (names.empty()) continue;
    const auto run = store::diarization_run_id(folder);
    if (!run) continue;
    const std::int64_t stamp = name_stamp(folder);
    // Taken before this step writes anything, since its own write creates meta.json and would hide
    // that the record was derived.
    const bool had_meta = meta_is_file(folder);

    const store::SessionMetaLock lock = store::lock_session_meta();
    SessionMeta meta = store::read_session_meta(folder);
    const SessionMeta before = meta;
    for (const auto& [id, name] : names) {
      // An existing meta.json may hold the user's own edits, so the table's name is only offered
      // through seed_speaker_name and never assigned directly.
      if (had_meta) {
        store::seed_speaker_name(meta, *run, id, name, stamp);
        continue;
      }
      // The derived record holds the manifest's labels: the table's name
      // replaces a differing one (its contact went with the old name).
      auto& entries = meta.speaker_maps[*run];
      // The map is keyed by the id as text, so speaker 2 is looked up as "2".
      const auto it = entries.find(std::to_string(id));
      if (it == entries.end()) {
        store::seed_speaker_name(meta, *run, id, name, stamp);
      } else if (it->second.display_name != name) {
        it->second.display_name = name;
        it->second.contact_id.reset();
      }
    }
    if (meta != before) {
      if (auto written = store::write_session_meta(folder, meta); !written) {
        return std::unexpected(recording_error(written.error()));
      }
    }
  }
  return {};
}

}  // namespace tavik::migrations
