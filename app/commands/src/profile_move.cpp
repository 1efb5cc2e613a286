#include "tavik/commands/profile_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/commands/bootstrap_commands.h"
#include "tavik/foundation/bootstrap.h"
#include "tavik/foundation/profile.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::commands {

using base::IoError;
using base::IoResult;
using foundation::AppError;
using Path = std::filesystem::path;

namespace {

constexpr std::size_t COPY_CHUNK = 1 << 20;
// A file whose copy does not match the source is copied again this many
// times before the move gives up.
constexpr int COPY_ATTEMPTS = 3;

bool path_exists(const Path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool regular_file(const Path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether `inner` names `outer` or a folder below it.
bool lies_within(const Path& inner, const Path& outer) {
  auto a = outer.begin();
  auto b = inner.begin();
  for (; a != outer.end(); ++a) {
    if (a->empty()) continue;
    while (b != inner.end() && b->empty()) ++b;
    if (b == inner.end() || a->native() != b->native()) return false;
    ++b;
  }
  return true;
}

IoError io_text(std::string text) { return IoError::custom(std::errc::io_error, std::move(text)); }

// One entry of the source profile, found before anything is copied.
struct Entry {
  enum class Kind { Folder, File, Link } kind;
  Path relative;
  std::uint64_t size = 0;
};

IoResult<std::vector<Entry>> scan(const Path& root) {
  std::vector<Entry> entries;
  std::error_code error;
  // Linked folders are copied as links, never walked into.
  std::filesystem::recursive_directory_iterator walk(root, std::filesystem::directory_options::none, error);
  for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    const Path& path = walk->path();
    const Path relative = path.lexically_relative(root);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
      return std::unexpected(io_text(relative.string() + ": " + IoError::last_os_error().to_string()));
    if (S_ISDIR(info.st_mode)) {
      entries.push_back({Entry::Kind::Folder, relative, 0});
    } else if (S_ISLNK(info.st_mode)) {
      entries.push_back({Entry::Kind::Link, relative, 0});
    } else if (S_ISREG(info.st_mode)) {
      entries.push_back({Entry::Kind::File, relative, static_cast<std::uint64_t>(info.st_size)});
    } else {
      // A socket or pipe holds nothing to keep; a new one is made by
      // whoever needs it.
      TAVIK_LOG_WARN(log_target::PROFILE, "profile move: skipping {}, which is not a file, folder or link",
                     relative.string());
    }
  }
  if (error) return std::unexpected(io_text(IoError::from_os(error.value()).to_string()));
  return entries;
}

IoResult<void> sync_folder(const Path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  syncsafe::File file(fd);
  return file.sync();
}

// Copies one regular file: contents, permission bits and times, flushed to
// the disk before the move may count on it.
IoResult<void> copy_regular_file(const Path& from, const Path& to) {
  syncsafe::File source = TRY(syncsafe::syncsafe_open(from));
  syncsafe::File target = TRY(syncsafe::syncsafe_create(to));
  std::vector<std::uint8_t> buffer(COPY_CHUNK);
  while (true) {
    const std::size_t read = TRY(source.read_some(buffer));
    if (read == 0) break;
    TRY(target.write_all(std::span<const std::uint8_t>(buffer.data(), read)));
  }
  struct stat info {};
  if (::fstat(source.fd(), &info) == 0) {
    (void)::fchmod(target.fd(), info.st_mode & 07777);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)::futimens(target.fd(), times);
  }
  TRY(target.sync());
  return target.close();
}

IoResult<void> copy_link(const Path& from, const Path& to) {
  std::error_code error;
  const Path target = std::filesystem::read_symlink(from, error);
  if (error) return std::unexpected(IoError::from_os(error.value()));
  std::filesystem::create_symlink(target, to, error);
  if (error) return std::unexpected(IoError::from_os(error.value()));
  return {};
}

// Whether the copy holds what the source holds. The day's log file keeps
// growing while the application runs; a copy that is a beginning of it is
// as good as it can be.
IoResult<bool> same_contents(const Path& source_path, const Path& copy_path, bool growing) {
  syncsafe::File source = TRY(syncsafe::syncsafe_open(source_path));
  syncsafe::File copy = TRY(syncsafe::syncsafe_open(copy_path));
  std::vector<std::uint8_t> a(COPY_CHUNK);
  std::vector<std::uint8_t> b(COPY_CHUNK);
  while (true) {
    const std::size_t got = TRY(copy.read_some(b));
    std::size_t have = 0;
    while (have < got) {
      const std::size_t read = TRY(source.read_some(std::span<std::uint8_t>(a.data() + have, got - have)));
      if (read == 0) return false;
      have += read;
    }
    if (got == 0) {
      if (growing) return true;
      return TRY(source.read_some(a)) == 0;
    }
    if (std::memcmp(a.data(), b.data(), got) != 0) return false;
  }
}

bool is_log_file(const Path& relative) {
  return relative.begin() != relative.end() && relative.begin()->native() == "logs" &&
         relative.extension().native() == ".log";
}

// Reports progress at most ten times a second, and always the last file.
class Reporter {
 public:
  Reporter(const MoveProgressFn& progress, std::string stage, std::uint64_t total)
      : m_progress(progress), m_stage(std::move(stage)), m_total(total) {
    report(0);
  }
  void report(std::uint64_t done) {
    if (!m_progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (done != 0 && done != m_total && now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    m_progress(MoveProgress{m_stage, done, m_total});
  }

 private:
  const MoveProgressFn& m_progress;
  std::string m_stage;
  std::uint64_t m_total;
  std::chrono::steady_clock::time_point m_last{};
};

// Removes everything the move put into the destination (and the folder
// itself when the move created it); what cannot be removed is logged.
void undo_copy(const Path& destination, bool created) {
  std::error_code error;
  if (created) {
    std::filesystem::remove_all(destination, error);
  } else {
    // The marker goes last: a move killed while clearing must leave what
    // is still here marked as ours, or the next move refuses the folder.
    const std::string marker(MOVE_MARKER);
    std::vector<Path> markers;
    for (const auto& entry : std::filesystem::directory_iterator(destination, error)) {
      const std::string name = entry.path().filename().native();
      if (name == marker || name.starts_with(marker + ".tmp.")) {
        markers.push_back(entry.path());
        continue;
      }
      std::error_code entry_error;
      std::filesystem::remove_all(entry.path(), entry_error);
      if (entry_error) error = entry_error;
    }
    for (const Path& path : markers) {
      std::error_code entry_error;
      std::filesystem::remove(path, entry_error);
      if (entry_error) error = entry_error;
    }
  }
  if (error) {
    TAVIK_LOG_WARN(log_target::PROFILE, "profile move: could not remove the unfinished copy in {}: {}",
                   destination.string(), IoError::from_os(error.value()).to_string());
  }
}

// Copies and verifies every entry; the error text for "copy failed: {}".
IoResult<void> copy_profile(const Path& source, const Path& destination, const std::vector<Entry>& entries,
                            const MoveProgressFn& progress) {
  std::uint64_t files = 0;
  for (const Entry& entry : entries) files += entry.kind == Entry::Kind::File ? 1 : 0;
  const auto failed = [](const Path& relative, const IoError& error) {
    return std::unexpected(io_text(relative.string() + ": " + error.to_string()));
  };

  Reporter copying(progress, "copying", files);
  std::uint64_t done = 0;
  for (const Entry& entry : entries) {
    const Path from = source / entry.relative;
    const Path to = destination / entry.relative;
    IoResult<void> step;
    switch (entry.kind) {
      case Entry::Kind::Folder: step = syncsafe::syncsafe_create_dir_all(to); break;
      case Entry::Kind::Link: step = copy_link(from, to); break;
      case Entry::Kind::File: step = copy_regular_file(from, to); break;
    }
    if (!step) return failed(entry.relative, step.error());
    if (entry.kind == Entry::Kind::File) copying.report(++done);
  }

  Reporter verifying(progress, "verifying", files);
  done = 0;
  for (const Entry& entry : entries) {
    if (entry.kind != Entry::Kind::File) continue;
    const Path from = source / entry.relative;
    const Path to = destination / entry.relative;
    for (int attempt = 1;; ++attempt) {
      auto same = same_contents(from, to, is_log_file(entry.relative));
      if (!same) return failed(entry.relative, same.error());
      if (*same) break;
      if (attempt == COPY_ATTEMPTS) {
        return std::unexpected(io_text(entry.relative.string() + " kept changing while it was copied"));
      }
      if (auto again = copy_regular_file(from, to); !again) return failed(entry.relative, again.error());
    }
    verifying.report(++done);
  }
  // The folders' entries reach the disk before bootstrap.json may name
  // the copy.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->kind != Entry::Kind::Folder) continue;
    if (auto synced = sync_folder(destination / it->relative); !synced) return failed(it->relative, synced.error());
  }
  return {};
}

std::string display(const Path& path) { return path.string(); }

// Whether the folder holds the unfinished copy of a move of `source`: its
// marker (or the marker's temporary file, when the crash came while it was
// written) names the source.
bool unfinished_copy_of(const Path& folder, const Path& source) {
  std::error_code error;
  const std::string marker(MOVE_MARKER);
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().native();
    if (name != marker && !name.starts_with(marker + ".tmp.")) continue;
    auto named = syncsafe::syncsafe_read(entry.path());
    if (named && *named == source.native()) return true;
  }
  return false;
}

}  // namespace

const json::Record<ProfileProbe>& json_record(json::Tag<ProfileProbe>) {
  static const json::Record<ProfileProbe> record("ProfileProbe",
                                                 {
                                                     json::field<&ProfileProbe::is_current>("is_current"),
                                                     json::field<&ProfileProbe::has_profile>("has_profile"),
                                                     json::field<&ProfileProbe::empty>("empty"),
                                                 });
  return record;
}

const json::Record<MoveProgress>& json_record(json::Tag<MoveProgress>) {
  static const json::Record<MoveProgress> record("MoveProgress", {
                                                                     json::field<&MoveProgress::stage>("stage"),
                                                                     json::field<&MoveProgress::done>("done"),
                                                                     json::field<&MoveProgress::total>("total"),
                                                                 });
  return record;
}

IoResult<bool> probe_profile_folder(const Path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(IoError::last_os_error());
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    empty = false;
    break;
  }
  ::closedir(dir);
  return empty;
}

std::expected<ProfileProbe, AppError> probe_profile_dir_body(const Path& current, std::string_view candidate) {
  const Path folder = foundation::expand_home(candidate);
  ProfileProbe probe;
  if (!path_exists(folder)) {
    probe.empty = true;
    return probe;
  }
  probe.is_current = same_components(canonical_or_same(folder), canonical_or_same(current));
  probe.has_profile = regular_file(folder / "keys.vault.json") || regular_file(folder / "settings.json");
  auto empty = probe_profile_folder(folder);
  if (!empty) return std::unexpected(AppError::io("read " + display(folder) + ": " + empty.error().to_string()));
  probe.empty = *empty;
  return probe;
}

std::expected<void, AppError> switch_profile_body(const Path& current, DialogPicks& picks, std::string_view path,
                                                  bool recording) {
  if (recording) {
    return std::unexpected(
        AppError::config("a recording is in progress \xE2\x80\x94 stop it before switching profiles"));
  }
  TRY(verify_picked_folder(picks, PICK_PROFILE_SWITCH, Path(path)));
  const ProfileProbe probe = TRY(probe_profile_dir_body(current, path));
  if (probe.is_current) return std::unexpected(AppError::config("that is already the current profile directory"));
  TRY(apply_bootstrap_dir(path));
  forget_picked_folder(picks, PICK_PROFILE_SWITCH);
  return {};
}

std::expected<void, AppError> move_profile_body(const Path& current, std::string_view destination,
                                                const MoveProgressFn& progress) {
  const Path dest = foundation::expand_home(destination);
  const Path source = canonical_or_same(current);
  const bool existed = path_exists(dest);
  const Path target = existed ? canonical_or_same(dest) : dest;
  if (same_components(source, target)) {
    return std::unexpected(AppError::io("destination is the same as the current profile directory"));
  }
  // The walk of the source would reach a copy made inside it.
  if (lies_within(target, source)) {
    return std::unexpected(AppError::io("the destination lies inside the current profile directory"));
  }
  if (!existed) {
    if (auto created = syncsafe::syncsafe_create_dir_all(dest); !created) {
      return std::unexpected(AppError::io("create " + display(dest) + ": " + created.error().to_string()));
    }
  }
  auto empty = probe_profile_folder(dest);
  if (!empty) return std::unexpected(AppError::io("read " + display(dest) + ": " + empty.error().to_string()));
  if (!*empty) {
    // An earlier move of this profile that was cut short left its copy
    // here, marked as ours; anything else is the user's.
    if (!unfinished_copy_of(dest, source)) {
      return std::unexpected(AppError::io("destination " + display(dest) + " is not empty; choose an empty folder"));
    }
    TAVIK_LOG_INFO(log_target::PROFILE, "profile move: clearing the unfinished copy in {}", display(dest));
    undo_copy(dest, false);
  }

  auto entries = scan(current);
  if (!entries) return std::unexpected(AppError::io("copy failed: " + entries.error().to_string()));
  if (auto marked = syncsafe::syncsafe_write_durable(dest / MOVE_MARKER, source.native()); !marked) {
    undo_copy(dest, !existed);
    return std::unexpected(AppError::io("copy failed: " + marked.error().to_string()));
  }
  if (auto copied = copy_profile(current, dest, *entries, progress); !copied) {
    undo_copy(dest, !existed);
    return std::unexpected(AppError::io("copy failed: " + copied.error().to_string()));
  }
  if (auto written = foundation::write_bootstrap(dest); !written) {
    undo_copy(dest, !existed);
    return std::unexpected(AppError::io("update bootstrap: " + written.error().to_string()));
  }
  // The marker goes only now: until bootstrap.json names the copy, a crash
  // must leave it marked as an unfinished copy that the next move clears.
  // A marker left by a crash from here on is a stray file of the profile.
  (void)syncsafe::syncsafe_remove_file(dest / MOVE_MARKER);
  TAVIK_LOG_INFO(log_target::PROFILE, "profile move: {} copied to {} and verified ({} entries)", display(current),
                 display(dest), entries->size());
  return {};
}

std::expected<void, AppError> move_profile_task(const Path& current, DialogPicks& picks, std::string_view destination,
                                                ProfileWriters writers, const MoveProgressFn& progress) {
  if (writers.recording) {
    return std::unexpected(
        AppError::config("a recording is in progress \xE2\x80\x94 stop it before moving the profile"));
  }
  if (writers.finalizing) {
    return std::unexpected(
        AppError::config("a recording is still being finished \xE2\x80\x94 wait for it before moving the profile"));
  }
  // The variable outranks bootstrap.json at start-up: the restart would
  // come back to this folder, after its profile had been moved away.
  if (env_profile_dir_value()) {
    return std::unexpected(
        AppError::config("the profile folder is set by TAVIK_PROFILE_DIR; unset it before moving the profile"));
  }
  TRY(verify_picked_folder(picks, PICK_PROFILE_MOVE, Path(destination)));
  TRY(move_profile_body(current, destination, progress));
  forget_picked_folder(picks, PICK_PROFILE_MOVE);
  return {};
}

}  // namespace tavik::commands
