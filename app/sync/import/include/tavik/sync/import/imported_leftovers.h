#pragma once
// The staged files of phone sessions imported already that no pass imports
// or removes again: what an import killed between writing its record and
// removing the staged folder left, and a file a phone stored once more after
// its upload was found to bring nothing new (a repeated request whose
// answer was lost). A staged folder goes when its session has no claim, has
// an import record under the library id it was imported as, and the record
// holds every file in it (held_staged_files.h); a folder with anything the
// record does not hold is a phone's upload that the import worker judges,
// and stays whole. Times play no part.
//
// The digests are taken with no lock held, so no phone's store waits for
// them; then, with the record lock held and the staged stores held off, the
// claim, the record and every staged file (its inode, size and times) must
// be as they were before the digests were read, or the folder stays for
// the next sweep. A file a phone stores after that look lands after the
// removal, in a folder of its own.
//
//   auto removed = sweep_imported_staged_files(inbox_root, sessions_folder, opening);
//
// Thread contract: the import worker's thread; blocking file I/O; takes the
// import record lock, then holds the staged stores off, for each folder.

#include <filesystem>
#include <vector>

#include "tavik/sync/identity/identity_keys.h"

namespace tavik::sync {

// The staged folders removed, each logged at INFO (target sync::server) as
// "sync: removed the staged files of <session> from <device>, imported
// already". What cannot be removed stays for the next sweep.
std::vector<std::filesystem::path> sweep_imported_staged_files(const std::filesystem::path& inbox_root,
                                                               const std::filesystem::path& sessions_folder,
                                                               const IdentityX25519Secret& opening);

}  // namespace tavik::sync
