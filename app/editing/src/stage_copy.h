#pragma once
// Carrying a chunk folder of a session into the stage folder of a new one.
// Sealed files are sealed again under the new session's key and name (a
// sealed file opens only in the folder it was sealed for); plain files get
// a second name in the stage (a hard link, a copy where the file system
// cannot link), so nothing is read twice and the source stays whole until
// the cut commits. Symbolic links are not carried.
//
// Thread contract: any thread; blocking file work.

#include <filesystem>

#include "cut_plan.h"

namespace tavik::editing {

// Io "move {} -> {}: {}" on the first failure.
EditResult<void> copy_chunk_folder(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tavik::editing
