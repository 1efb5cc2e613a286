/*
 * Ties library folders to the import records the inbox keeps for them: finds free folder names,
 * writes files into a folder, clears a record with its folder, sweeps abandoned staging folders
 * and moves a folder from one phone to another. Clearing, sweeping and moving take the session
 * folder lock before they look at a folder. Where a record is involved too, the import record lock
 * comes second, and that order has to stay the same everywhere. The path checks use lstat, so a
 * symbolic link at the end of a path counts as itself and not as its target.
 */
#include "tavik/sync/import/library_links.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <variant>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/editing/session_folder_checks.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sync/inbox/import_record_lock.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {
namespace {

constexpr std::string_view STAGING_SUFFIX = ".importing";

// Every entry of the tree at least `min_age` old (last written), none in
// the future and all readable.
bool quiet_for(const std::filesystem::path& folder, std::chrono::seconds min_age) {
  const auto now = std::filesystem::file_time_type::clock::now();
  const auto old_enough = [&](const std::filesystem::path& path) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    // A time that cannot be read or lies in the future counts as too young, so a folder is kept
    // when its age is in doubt. With a min_age of 0, anything written up to now passes.
    return !error && written <= now && now - written >= min_age;
  };
  if (!old_enough(folder)) return false;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, error);
  if (error) return false;
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error || !old_enough(it->path())) return false;
  }
  // A failed increment turns the iterator into the end iterator, which stops the loop before its
  // own check runs; the error is caught here, and a tree read only in part is not called quiet.
  return !error;
}

}  // namespace

// Only ENOENT counts as nothing. Another failure, such as a denied permission, gives false, and so
// does a dangling link, because lstat finds the link itself.
bool nothing_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool is_real_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Walks the numbers upward, both bounds included, and returns the first id with nothing at its
// path. Nothing is created here, so the id is not reserved; with every number taken the result is
// empty.
std::optional<std::string> new_library_session_id(const std::filesystem::path& sessions_folder) {
  for (std::uint64_t n = FIRST_MINTED_SESSION_NUMBER; n <= LAST_MINTED_SESSION_NUMBER; ++n) {
    std::string id = fmt::format("tavik-{}", n);
    if (nothing_at(sessions_folder / id)) return id;
  }
  return std::nullopt;
}

// The parent folders are made first because a chunk's file can lie in a subfolder of the session;
// if that fails, nothing is written and the error goes to the caller.
base::IoResult<void> write_imported_file(const std::filesystem::path& path, std::string_view bytes) {
  TRY(syncsafe::syncsafe_create_dir_all(path.parent_path()));
  return sealfile::write_session_file(path, bytes);
}

// Deletes the folder only when its manifest names this device, but clears the record even when the
// folder is absent or another phone's. The result tells only whether a folder was deleted: a
// record that could not be cleared is logged and does not change it.
bool clear_import_record(const std::filesystem::path& inbox_root, const std::filesystem::path& sessions_folder,
                         std::string_view device_id, std::string_view library_session) {
  std::lock_guard lock(finalize::session_folder_lock());
  const std::filesystem::path folder = sessions_folder / std::string(library_session);
  bool removed = false;
  const OriginDevice origin = origin_device_of(folder);
  if (const auto* named = std::get_if<std::string>(&origin); named != nullptr && *named == device_id) {
    if (auto deleted = editing::remove_session_folder(sessions_folder, folder); !deleted) {
      TAVIK_LOG_WARN(log_target::IMPORT, "sync: session {} not removed: {}", library_session,
                     foundation::display_app_error(deleted.error()));
      // The record is left in place here, so a folder that could not be deleted keeps its import
      // record.
      return false;
    }
    removed = true;
  }
  std::lock_guard records(import_record_lock());
  if (auto cleared = remove_imported_marker(inbox_root, device_id, library_session); !cleared) {
    TAVIK_LOG_WARN(log_target::IMPORT, "sync: import record {} not cleared: {}", library_session,
                   inbox_error_name(cleared.error()));
  }
  return removed;
}

std::size_t remove_cut_short_imports(const std::filesystem::path& sessions_folder, std::uint64_t min_age_seconds) {
  std::lock_guard lock(finalize::session_folder_lock());
  std::size_t count = 0;
  std::error_code error;
  std::filesystem::directory_iterator it(sessions_folder, error);
  if (error) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    // The suffix has 10 characters, so 12 means a leading dot, at least one character of a name
    // and the suffix: ".a.importing" passes, while ".importing" alone (10) is skipped although it
    // starts and ends correctly.
    if (name.size() < 12 || !name.starts_with('.') || !name.ends_with(STAGING_SUFFIX)) continue;
    std::error_code kind_error;
    // is_directory follows links, so links have to be ruled out first.
    if (it->is_symlink(kind_error) || !it->is_directory(kind_error)) continue;
    if (!quiet_for(it->path(), std::chrono::seconds(min_age_seconds))) continue;
    if (auto gone = syncsafe::syncsafe_remove_dir_all(it->path()); !gone) {
      TAVIK_LOG_WARN(log_target::IMPORT, "sync: import cut short {} not removed: {}", name, gone.error().to_string());
      continue;
    }
    TAVIK_LOG_INFO(log_target::IMPORT, "sync: removed an import cut short: {}", name);
    ++count;
  }
  return count;
}

bool rehome_imported_session(const std::filesystem::path& inbox_root, const std::filesystem::path& sessions_folder,
                             const OriginMap& origins, std::string_view device_id, std::string_view phone_session,
                             std::string_view audio_digest) {
  if (!is_session_id(phone_session)) return false;
  // Moving a folder's link is a change of a phone-session folder: never
  // while an import writes one.
  std::lock_guard lock(finalize::session_folder_lock());
  std::lock_guard records(import_record_lock());
  // The move is only for a phone that has no import record of its own for this session; one that
  // has is left as it is.
  const std::string own = nested_map_get(origins, device_id, phone_session);
  if (read_imported_marker(inbox_root, device_id, own)) return false;
  // The folder may be named by the phone's session id itself or by the library id that some
  // device's entry gives for it, so both kinds are tried. A name listed twice is merely checked
  // twice.
  std::vector<std::string> candidates{std::string(phone_session)};
  for (const auto& [device, sessions] : origins) {
    if (auto found = sessions.find(std::string(phone_session)); found != sessions.end()) {
      candidates.push_back(found->second);
    }
  }
  for (const std::string& candidate : candidates) {
    const std::filesystem::path folder = sessions_folder / candidate;
    const OriginDevice origin = origin_device_of(folder);
    const auto* old = std::get_if<std::string>(&origin);
    if (old == nullptr || old->empty() || *old == device_id) continue;
    const auto record = read_imported_marker(inbox_root, *old, candidate);
    if (!record) continue;
    const auto audio = record->find("audio");
    // The session id alone does not prove that two phones mean the same recording; the digest in
    // the old phone's record must equal the one given.
    if (audio == record->end() || audio->second != audio_digest) continue;
    auto text = sealfile::read_session_file_text(folder / "manifest.json");
    if (!text) continue;
    auto manifest = json::parse(*text);
    if (!manifest || !manifest->is_object()) continue;
    // Only this member changes. The rest of the manifest is written back from the parsed value.
    manifest->as_object()["origin_device"] = json::Value(std::string(device_id));
    auto bytes = json::write(*manifest, json::Style::Pretty);
    if (!bytes || !write_imported_file(folder / "manifest.json", *bytes)) continue;
    if (!write_imported_marker(inbox_root, device_id, candidate, *record)) continue;
    TAVIK_LOG_INFO(log_target::IMPORT, "sync: {} answers to {} now; {} listed it before", candidate, device_id, *old);
    return true;
  }
  return false;
}

}  // namespace tavik::sync
