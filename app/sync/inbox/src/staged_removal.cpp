/*
 * Lists, stamps and removes the files of one staged session. A caller gets names from a listing,
 * then removes exactly those while a StagedStoresHeldOff keeps stores out. A file that is not
 * among the names stays, and so do the folders that lead to it. Listing and removal both get their
 * folder from staged_folder, which refuses odd session names and links on the way.
 */
#include "tavik/sync/inbox/staged_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "inbox_fs.h"
#include "staged_folder_lock.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> staged_folder(const fs::path& root, std::string_view device_id, std::string_view session) {
  if (!has_session_id_shape(session)) return std::nullopt;
  fs::path folder = staged_sessions_dir(root, device_id) / std::string(session);
  // The caller decides what none means: the listing comes back empty, the removal answers BadName.
  if (!link_free_below(root, folder)) return std::nullopt;
  return folder;
}

// A name below the folder: relative, with no ".." or "." component.
bool stays_below(const fs::path& name) {
  // An absolute name must be refused here, because joining it to the folder would discard the
  // folder. "a/b.json" passes, "a/../b.json" does not.
  if (name.empty() || !name.is_relative()) return false;
  return std::none_of(name.begin(), name.end(), [](const fs::path& part) { return part == ".." || part == "."; });
}

bool is_regular_nofollow(const fs::path& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a link to a regular file is not taken for one.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folders below `folder`, deepest first, then `folder`: each is removed
// only when it is empty by then.
void remove_empty_folders(const fs::path& folder) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Folders are collected first and removed after the walk, since removing them during it would
    // disturb the iterator. Links to folders are not collected.
    if (it->is_directory(error) && !it->is_symlink(error)) folders.push_back(it->path());
  }
  // Depth is the number of path components, so "s/a/b" comes before "s/a" and a parent has lost
  // its empty children when its turn comes.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  folders.push_back(folder);
  // A folder that still holds something stays (rmdir refuses it).
  for (const fs::path& path : folders) (void)::rmdir(path.c_str());
}

}  // namespace

// Waits for running stores to finish, then keeps new ones waiting while the object holds the lock.
StagedStoresHeldOff::StagedStoresHeldOff() : m_hold(staged_folder_lock()) {}

std::vector<std::string> list_staged_files(const fs::path& root, std::string_view device_id,
                                           std::string_view session) {
  std::vector<std::string> names;
  const auto folder = staged_folder(root, device_id, session);
  if (!folder || inbox_fs::kind_of(*folder) != inbox_fs::Kind::Folder) return names;
  std::error_code error;
  fs::recursive_directory_iterator it(*folder, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) continue;
    // Names are relative to the session's folder and use "/", for example "audio/1.bin", the form
    // that remove_staged_files takes. Links are listed as well.
    names.push_back(it->path().lexically_relative(*folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

StagedStamps stamp_staged_files(const fs::path& root, std::string_view device_id, std::string_view session) {
  StagedStamps stamps;
  // Built without a check of its own: for a refused session the listing below is empty and this
  // path is never used.
  const fs::path folder = staged_sessions_dir(root, device_id) / std::string(session);
  const auto nanoseconds = [](const timespec& at) {
    // Two seconds and five nanoseconds become 2'000'000'005. The cast comes before the
    // multiplication so that it is done in 64 bits.
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(at.tv_nsec);
  };
  for (std::string& name : list_staged_files(root, device_id, session)) {
    struct stat info {};
    // A file that vanished after the listing is left out of the stamps.
    if (::lstat((folder / name).c_str(), &info) != 0) continue;
    stamps.emplace(std::move(name), StagedFileStamp{.device = static_cast<std::uint64_t>(info.st_dev),
                                                    .inode = static_cast<std::uint64_t>(info.st_ino),
                                                    .size = static_cast<std::uint64_t>(info.st_size),
                                                    .modified_ns = nanoseconds(info.st_mtim),
                                                    .changed_ns = nanoseconds(info.st_ctim)});
  }
  return stamps;
}

// The unnamed first argument makes the caller show that stores are held off. Names are handled in
// order, so a bad one ends the call with the files before it already removed.
InboxResult remove_staged_files(const StagedStoresHeldOff&, const fs::path& root, std::string_view device_id,
                                std::string_view session, const std::vector<std::string>& names) {
  const auto folder = staged_folder(root, device_id, session);
  if (!folder) return std::unexpected(InboxError::BadName);
  for (const std::string& name : names) {
    const fs::path path = *folder / name;
    if (!stays_below(name) || !link_free_below(root, path)) return std::unexpected(InboxError::BadName);
    // A name that is missing or no regular file is passed over without an error, so the same list
    // can be given again after a partial removal.
    if (is_regular_nofollow(path) && !syncsafe::syncsafe_remove_file(path)) return std::unexpected(InboxError::Io);
  }
  if (inbox_fs::kind_of(*folder) == inbox_fs::Kind::Folder) remove_empty_folders(*folder);
  return {};
}

}  // namespace tavik::sync
