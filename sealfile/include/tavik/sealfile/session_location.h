#pragma once
// Where a file lies for the sealed-file code: its session folder and its
// name inside it, counted only below a sessions root that start-up
// registered. A folder that merely happens to be called "sessions"
// somewhere else is no session root here, so nothing is ever sealed into it
// and nothing read from it is taken for a session file.
//
// Thread contract: pure path work apart from the root registry's lock; any
// thread.

#include <filesystem>
#include <optional>
#include <string_view>

#include "tavik/base/io_error.h"
#include "tavik/syncsafe/session_locator.h"

namespace tavik::sealfile {

// The location the safe writer's locator gives, when it comes from a
// registered root; nothing otherwise.
std::optional<syncsafe::SessionLocation> session_file_location(const std::filesystem::path& path);

// Appends the pieces of a stored relative name (split at "/" and "\", in
// any mix) to the folder, keeping only plain name components: empty
// pieces, ".", "..", a drive ("C:", also "C:x", which names a place on that
// drive) and anything with a root are dropped, so the result never leaves
// the folder. A name with no plain component gives the folder itself.
std::filesystem::path path_join(const std::filesystem::path& folder, std::string_view name);

// Refuses a path of a session folder that symbolic links lead out of it:
// the file (followed through every link on its way, a dangling final link
// included) must lie below the session folder as the folder itself
// resolves. Error: invalid input "path leaves its session folder: {path}".
base::IoResult<void> check_within_session_folder(const syncsafe::SessionLocation& location,
                                                 const std::filesystem::path& path);

// The path of a file named in a record of the folder (a manifest's chunk
// names, say): path_join, then refused as above when links lead it
// out of the folder.
base::IoResult<std::filesystem::path> resolve_session_file(const std::filesystem::path& folder, std::string_view name);

}  // namespace tavik::sealfile
