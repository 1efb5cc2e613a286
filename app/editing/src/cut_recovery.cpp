#include "tavik/editing/cut_recovery.h"

#include <set>
#include <string>
#include <vector>

#include "cut_commit.h"
#include "cut_journal.h"
#include "log_target.h"
#include "tavik/base/log.h"
#include "tavik/editing/session_folder_checks.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::editing {

namespace fs = std::filesystem;

namespace {

bool is_recovery_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

// A journal's paths, resolved and checked: the stage and the published name
// are entries of the sessions root, everything else lies in the cut session,
// and no link on the way leads out of the sessions root.
struct CutPaths {
  fs::path folder;
  std::optional<fs::path> stage;
  std::optional<fs::path> published;
  struct File {
    fs::path temp;
    fs::path target;
    std::string prepared;
  };
  std::vector<File> files;
  std::vector<fs::path> removals;
};

// Whether the path's nearest existing folder (the path itself for an entry
// of the root) resolves strictly inside the root.
bool inside_root(const fs::path& root, const fs::path& path) {
  fs::path probe = path.parent_path() == root ? path : path.parent_path();
  while (probe.parent_path() != root && probe != root && !exists_at(probe)) probe = probe.parent_path();
  return probe != root && ensure_inside_sessions_root(root, probe).has_value();
}

std::optional<fs::path> root_entry(const fs::path& root, const std::optional<std::string>& relative) {
  if (!relative) return std::nullopt;
  auto path = journal_resolve(root, *relative);
  if (!path || path->parent_path() != root) return std::nullopt;
  return path;
}

std::optional<fs::path> session_entry(const fs::path& root, const fs::path& folder, std::string_view relative) {
  auto path = journal_resolve(root, relative);
  if (!path || *path == folder || !path_is_within(*path, folder) || !inside_root(root, *path)) return std::nullopt;
  return path;
}

std::optional<CutPaths> resolve_paths(const fs::path& root, const CutJournal& journal) {
  CutPaths paths;
  auto folder = root_entry(root, journal.folder);
  if (!folder || folder->filename().native().starts_with(".") || !inside_root(root, *folder)) return std::nullopt;
  paths.folder = *folder;
  if (journal.stage || journal.published) {
    paths.stage = root_entry(root, journal.stage);
    paths.published = root_entry(root, journal.published);
    if (!paths.stage || !paths.published || !paths.stage->filename().native().starts_with(".") ||
        !paths.stage->filename().native().ends_with(CUT_STAGE_SUFFIX) ||
        paths.published->filename().native().starts_with(".")) {
      return std::nullopt;
    }
  }
  for (const CutJournalFile& file : journal.files) {
    auto temp = session_entry(root, paths.folder, file.temp);
    auto target = session_entry(root, paths.folder, file.target);
    if (!temp || !target) return std::nullopt;
    paths.files.push_back({*temp, *target, file.prepared});
  }
  for (const std::string& removal : journal.removals) {
    auto path = session_entry(root, paths.folder, removal);
    if (!path) return std::nullopt;
    paths.removals.push_back(*path);
  }
  return paths;
}

bool logged(const base::IoResult<void>& done, std::string_view what, const fs::path& path) {
  if (!done) {
    TAVIK_LOG_WARN(LOG_TARGET, "cut recovery: could not {} {}: {}", what, path.string(), done.error().to_string());
  }
  return done.has_value();
}

// Removes the file and what the safe writer left of it when the process
// died while writing it ("<name>.tmp.<pid>.<n>" beside it).
bool remove_written_file(const fs::path& path) {
  bool ok = true;
  const std::string name = path.filename().native();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), error)) {
    const std::string other = entry.path().filename().native();
    if (other != name && !other.starts_with(name + ".tmp.")) continue;
    ok &= logged(syncsafe::syncsafe_remove_file(entry.path()), "remove", entry.path());
  }
  return ok;
}

// The cut had not reached its commit: what it made goes and the session
// stays as it was.
bool take_back(const CutPaths& paths, bool had_key_file) {
  bool ok = true;
  if (paths.stage && exists_at(*paths.stage)) {
    ok &= logged(syncsafe::syncsafe_remove_dir_all(*paths.stage), "remove", *paths.stage);
  }
  for (const CutPaths::File& file : paths.files) ok &= remove_written_file(file.temp);
  // The key file sealing the prepared files gave the session.
  if (!had_key_file) ok &= remove_written_file(paths.folder / sealfile::KEY_FILE_NAME);
  return ok;
}

// The cut had passed its checks and begun to land: every step not yet
// made is made. A prepared file is known by its identity, which follows it
// through the renames.
bool finish(const CutPaths& paths, bool had_key_file) {
  if (paths.stage && exists_at(*paths.stage)) {
    if (exists_at(*paths.published)) {
      // The publication is the first step: nothing else has happened.
      TAVIK_LOG_WARN(LOG_TARGET, "cut recovery: {} is taken; the cut of {} is taken back", paths.published->string(),
                     paths.folder.string());
      return take_back(paths, had_key_file);
    }
    if (!logged(syncsafe::syncsafe_rename_no_replace(*paths.stage, *paths.published), "publish", *paths.published)) {
      return false;
    }
  }
  for (const CutPaths::File& file : paths.files) {
    if (!file.prepared.empty() && file_identity(file.temp) == file.prepared) {
      const auto swapped = exists_at(file.target) ? syncsafe::syncsafe_exchange(file.temp, file.target)
                                                  : syncsafe::syncsafe_rename(file.temp, file.target);
      if (!logged(swapped, "replace", file.target)) return false;
    }
    // What is left under the temporary name is the content it replaced.
    if (exists_at(file.temp) && !logged(syncsafe::syncsafe_remove_file(file.temp), "remove", file.temp)) return false;
  }
  for (const fs::path& removal : paths.removals) {
    if (!exists_at(removal)) continue;
    const auto removed =
        is_recovery_folder(removal) ? syncsafe::syncsafe_remove_dir_all(removal) : syncsafe::syncsafe_remove_file(removal);
    if (!logged(removed, "remove", removal)) return false;
  }
  return true;
}

// Deals with one work folder; the stage its journal names, if any, goes to
// `named`. Whether the folder could then go.
bool recover_work_folder(const fs::path& root, const fs::path& work, std::set<fs::path>& named) {
  const fs::path journal_path = work / CUT_JOURNAL_NAME;
  if (!exists_at(journal_path)) return true;
  auto text = syncsafe::syncsafe_read(journal_path);
  if (!text) return logged(std::unexpected(text.error()), "read", journal_path);
  auto journal = json::read<CutJournal>(*text);
  if (!journal) {
    TAVIK_LOG_WARN(LOG_TARGET, "cut recovery: {} left alone: {}", journal_path.string(), journal.error().to_string());
    return false;
  }
  auto paths = resolve_paths(root, *journal);
  if (!paths) {
    TAVIK_LOG_WARN(LOG_TARGET, "cut recovery: {} left alone: it names paths outside its session",
                   journal_path.string());
    return false;
  }
  if (paths->stage) named.insert(*paths->stage);
  if (journal->state == CUT_COMMITTING) {
    if (!finish(*paths, journal->had_key_file)) return false;
    TAVIK_LOG_INFO(LOG_TARGET, "cut recovery: finished the interrupted cut of {}", paths->folder.string());
    return true;
  }
  if (journal->state != CUT_PREPARING) {
    TAVIK_LOG_WARN(LOG_TARGET, "cut recovery: {} left alone: unknown state {}", journal_path.string(), journal->state);
    return false;
  }
  if (!take_back(*paths, journal->had_key_file)) return false;
  TAVIK_LOG_INFO(LOG_TARGET, "cut recovery: took back the unfinished cut of {}", paths->folder.string());
  return true;
}

}  // namespace

void finish_interrupted_cuts(const fs::path& sessions_root) {
  std::vector<fs::path> works;
  std::vector<fs::path> stages;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sessions_root, error)) {
    const std::string name = entry.path().filename().native();
    if (!is_recovery_folder(entry.path())) continue;
    if (name.starts_with(CUT_WORK_PREFIX)) works.push_back(entry.path());
    if (name.starts_with(".") && name.ends_with(CUT_STAGE_SUFFIX)) stages.push_back(entry.path());
  }
  std::set<fs::path> named;
  bool every_journal_read = true;
  for (const fs::path& work : works) {
    if (!recover_work_folder(sessions_root, work, named)) {
      every_journal_read = false;
      continue;
    }
    (void)logged(syncsafe::syncsafe_remove_dir_all(work), "remove", work);
  }
  // A stage no journal names was never published: its cut died before its
  // commit. While a journal could not be read, it may be that one's.
  if (!every_journal_read) return;
  for (const fs::path& stage : stages) {
    if (named.contains(stage) || !exists_at(stage)) continue;
    if (logged(syncsafe::syncsafe_remove_dir_all(stage), "remove", stage)) {
      TAVIK_LOG_INFO(LOG_TARGET, "cut recovery: removed the unpublished stage {}", stage.string());
    }
  }
}

}  // namespace tavik::editing
