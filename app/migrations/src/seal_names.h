#pragma once
// Which files of a session folder the sealing pass seals, leaves alone or
// removes, decided from their names (relative to the session folder, "/"
// between components), their first four bytes and, for temporaries, their
// age.
//
// Thread contract: pure name tests, or short file reads; any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::migrations {

// A file of a session folder: its full path and its path inside the
// folder, which is also the context its sealed form is bound to.
struct SessionFileEntry {
  std::filesystem::path path;
  std::string relative;
  bool operator==(const SessionFileEntry&) const = default;
};

// Names of unfinished temporaries: the safe writer's "<name>.tmp.<pid>.<n>",
// anything ending in ".tmp", and a sync tool's ".syncthing."/"~syncthing~"
// files.
bool is_transient_file_name(std::string_view name);

// Never sealed: key.json and sync tools' conflict copies of it, transient
// files, and the desktop's own desktop.ini, .DS_Store and Thumbs.db.
bool is_excluded_from_sealing(std::string_view relative);

// A temporary to remove: any "*.seal.tmp" (a pass's copy), a top-level
// ".gap-patch.*", a writer's temporary ("<name>.tmp.<pid>.<n>") that no
// running writer can own (session_store/leftover_temporaries.h), or another
// transient file, other than a sync tool's, whose last write is at least an
// hour old.
bool is_seal_leftover(const std::filesystem::path& path, std::string_view relative);

// True for a file that is neither excluded nor a leftover, opens, is not
// empty and does not begin with "TSS1" or "TSR1".
bool needs_sealing(const std::filesystem::path& path, std::string_view relative);

// Every regular file below the folder at any depth, by path (component
// order). Links are never followed or listed; folders and entries that
// cannot be read are skipped, as are files that lie in no session folder
// of a registered root.
std::vector<SessionFileEntry> list_session_files(const std::filesystem::path& folder);

}  // namespace tavik::migrations
