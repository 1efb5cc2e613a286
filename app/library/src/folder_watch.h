#pragma once
// Which session folders may have changed since the last look, told by the
// kernel (inotify) instead of asked file by file: the search keeps every
// session's texts between calls and must see files changed behind its
// back, and asking the file system for six files of every folder on every
// call costs more than the search itself in a large library.
//
// A folder counts as changed when anything happens to an entry directly in
// it (written, replaced, removed, its attributes changed) or to the folder
// itself; the listing counts as changed when anything happens in the
// sessions folder. Events are queued by the kernel as the change is made,
// so a change completed before drain() is in what it returns. When the
// kernel's queue overflowed, everything counts as changed.
//
// Not seen: changes to the target of a symbolic link inside a folder, and
// changes made by another machine on a network file system; callers keep
// examining such folders themselves.
//
// Thread contract: one thread at a time (the owner serialises).

#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tavik::library {

class FolderWatch {
 public:
  // Watches `root` for folders coming and going; usable() is false when
  // the kernel refuses.
  explicit FolderWatch(const std::filesystem::path& root);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool usable() const { return m_fd >= 0 && m_root_watch >= 0; }
  bool watches(const std::string& folder) const { return m_by_folder.contains(folder); }
  // Starts watching a folder's entries; false when the kernel refuses (the
  // watch limit reached): the caller then keeps examining it.
  bool watch(const std::string& folder);

  struct Changes {
    bool everything = false;  // the queue overflowed, or the watch broke
    bool listing = false;     // something happened in the sessions folder
    std::unordered_set<std::string> folders;
  };
  // Every event queued since the last call.
  Changes drain();

 private:
  int m_fd = -1;
  int m_root_watch = -1;
  std::filesystem::path m_root;
  std::unordered_map<int, std::string> m_by_watch;
  std::unordered_map<std::string, int> m_by_folder;
};

}  // namespace tavik::library
