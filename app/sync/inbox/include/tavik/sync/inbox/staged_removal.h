#pragma once
// Removing some of a staged session's files after looking at them, with no
// store slipping in between: while a `StagedStoresHeldOff` lives, every
// store into a staged folder waits (and then makes its folder anew), so
// what a check saw in a folder is what the removal it decides on finds.
//
//   std::lock_guard records(import_record_lock());
//   const StagedStoresHeldOff held;
//   const auto files = list_staged_files(root, device, session);
//   ... which of them the import record holds ...
//   (void)remove_staged_files(held, root, device, session, those);
//
// Thread contract: any thread; blocking file I/O. The hold is taken after
// the import record lock and the session folder lock when those are held,
// and no store may be made on the holding thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/sync/inbox/inbox_layout.h"

namespace tavik::sync {

class StagedStoresHeldOff {
 public:
  StagedStoresHeldOff();
  StagedStoresHeldOff(const StagedStoresHeldOff&) = delete;
  StagedStoresHeldOff& operator=(const StagedStoresHeldOff&) = delete;

 private:
  std::unique_lock<std::shared_mutex> m_hold;
};

// Every entry below the session's staged folder that is not a folder (links
// are not followed), as relative names with "/" ("chunks/0001/mic.wav"),
// sorted; empty when there is no such folder.
std::vector<std::string> list_staged_files(const std::filesystem::path& root, std::string_view device_id,
                                           std::string_view session);

// What an entry of a staged folder was when it was looked at. A store that
// lands since gives it another inode (a store renames a new file into
// place), and any other write another size or time, so a look taken
// without the hold can be confirmed under it, as git trusts its index.
struct StagedFileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const StagedFileStamp&) const = default;
};
using StagedStamps = std::map<std::string, StagedFileStamp>;

// The entries list_staged_files names, each with its stamp (links as
// themselves); one that goes meanwhile is left out.
StagedStamps stamp_staged_files(const std::filesystem::path& root, std::string_view device_id,
                                std::string_view session);

// Removes the named regular files of the staged folder (a name that is not
// one is left), then every folder below it left empty, then the staged
// folder itself when nothing is left in it. BadName for a session id of the
// wrong shape or a link on the way; Io when a file cannot be removed.
InboxResult remove_staged_files(const StagedStoresHeldOff& held, const std::filesystem::path& root,
                                std::string_view device_id, std::string_view session,
                                const std::vector<std::string>& names);

}  // namespace tavik::sync
