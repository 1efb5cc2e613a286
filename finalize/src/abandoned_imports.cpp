#include "tavik/finalize/abandoned_imports.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>

#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/session_store/killed_manifest_write.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/transient_names.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool nothing_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::int64_t write_nanoseconds(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The newest write of the folder and everything in it, in nanoseconds
// since 1970; none when it holds anything but plain files and folders, a
// file open for writing in this process, or cannot be read through.
std::optional<std::int64_t> newest_write_of_plain_tree(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  std::int64_t newest = write_nanoseconds(info);
  std::error_code error;
  // Links are not followed: they end the walk below as not plain.
  fs::recursive_directory_iterator it(folder, error);
  if (error) return std::nullopt;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0) return std::nullopt;
    if (S_ISREG(entry.st_mode)) {
      if (sealfile::is_open_for_append(it->path())) return std::nullopt;
    } else if (!S_ISDIR(entry.st_mode)) {
      return std::nullopt;
    }
    newest = std::max(newest, write_nanoseconds(entry));
  }
  if (error) return std::nullopt;
  return newest;
}

// What a recording start writes before its manifest: the session key, the
// chunk folders, and a manifest it was writing when it died (a writer
// temporary). Anything else, and any file of the user's, keeps the folder.
bool holds_only_a_start_before_its_manifest(const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  if (error) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return false;
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0) return false;
    if (S_ISDIR(entry.st_mode)) continue;
    if (!S_ISREG(entry.st_mode)) return false;
    const std::string name = it->path().filename().string();
    const bool key = it.depth() == 0 && name == session_store::KEY_FILE;
    if (!key && !syncsafe::writer_temporary_pid(name) && entry.st_size != 0) return false;
  }
  return !error;
}

// Both kinds of folder that died before their manifest; a start whose
// manifest was written whole did not.
bool died_before_its_manifest(const fs::path& folder) {
  if (!nothing_at(folder / "manifest.json")) return false;
  const std::string name = folder.filename().string();
  if (is_import_folder_name(name)) return true;
  return is_recording_folder_name(name) && holds_only_a_start_before_its_manifest(folder) &&
         !session_store::whole_manifest_temporary(folder);
}

std::int64_t floor_seconds(std::int64_t nanoseconds) {
  return nanoseconds >= 0 ? nanoseconds / 1'000'000'000 : -((-nanoseconds + 999'999'999) / 1'000'000'000);
}

}  // namespace

bool is_import_folder_name(std::string_view name) {
  if (!name.starts_with(IMPORT_FOLDER_PREFIX)) return false;
  const std::string_view rest = name.substr(IMPORT_FOLDER_PREFIX.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return all_digits(rest);
  return all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

bool is_recording_folder_name(std::string_view name) {
  return name.starts_with(RECORDING_FOLDER_PREFIX) && all_digits(name.substr(RECORDING_FOLDER_PREFIX.size()));
}

AbandonedImportSweep remove_abandoned_imports(const fs::path& sessions_folder, std::int64_t now_unix_seconds,
                                              std::optional<std::chrono::system_clock::time_point> run_started_at) {
  // Without the run's start no folder counts as left by an earlier run.
  const std::int64_t run_started_ns =
      run_started_at
          ? std::chrono::duration_cast<std::chrono::nanoseconds>(run_started_at->time_since_epoch()).count()
          : std::numeric_limits<std::int64_t>::min();
  AbandonedImportSweep sweep;
  std::vector<fs::path> candidates;
  std::error_code error;
  fs::directory_iterator entries(sessions_folder, error);
  if (error) return sweep;
  const auto look_again = [&sweep](std::optional<std::int64_t> at) {
    if (at && (!sweep.look_again_at || *at < *sweep.look_again_at)) sweep.look_again_at = at;
  };
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path& folder = entries->path();
    if (is_recording_folder_name(folder.filename().string()) && nothing_at(folder / "manifest.json")) {
      const auto taken = session_store::take_up_killed_manifest_write(folder, now_unix_seconds);
      if (taken.taken) sweep.taken_up.push_back(folder);
      look_again(taken.look_again_at);
    }
    if (died_before_its_manifest(folder)) candidates.push_back(folder);
  }
  for (const fs::path& folder : candidates) {
    const auto written_ns = newest_write_of_plain_tree(folder);
    if (!written_ns) continue;
    const auto written = floor_seconds(*written_ns);
    // Left by an earlier run: no import of it can still be writing.
    const bool before_this_run = *written_ns < run_started_ns;
    const bool quiet = before_this_run || (written <= now_unix_seconds
                                               ? now_unix_seconds - written >= ABANDONED_IMPORT_QUIET_SECONDS
                                               : written - now_unix_seconds > ABANDONED_IMPORT_QUIET_SECONDS);
    if (!quiet) {
      look_again(written + ABANDONED_IMPORT_QUIET_SECONDS);
      continue;
    }
    if (!syncsafe::syncsafe_remove_dir_all(folder)) continue;
    sealfile::forget_cached_session_key(folder);
    sweep.removed.push_back(folder);
  }
  return sweep;
}

}  // namespace tavik::finalize
