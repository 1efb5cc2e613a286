#pragma once
// Private by default: Tavik creates every folder 0700 and every file 0600,
// whatever mask the user's session gives, because the profile holds the
// vault, the log and every meeting. Start-up switches the process's
// file-creation mask once; copies the user exports to a folder of their
// choice get the mode the user's own mask would have given them.
//
// Thread contract: use_private_file_mask runs once, at the very start of
// main, before any other thread exists (the mask is process-wide). The
// other functions may run on any thread afterwards.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "tavik/base/io_error.h"

namespace tavik::syncsafe {

// Remembers the mask the process was started with and sets 077.
void use_private_file_mask();

// The mode a new file would have under the mask the process was started
// with (0666 less that mask); 0666 & ~022 when use_private_file_mask never
// ran.
mode_t user_file_mode();

// Gives a file the user asked to have outside the profile the mode of
// user_file_mode. Fails with the system's error.
base::IoResult<void> give_user_file_mode(const std::filesystem::path& path);

// Closes a folder and chosen files directly in it to the user: the folder
// to 0700 and each regular file whose name `is_private` accepts to 0600,
// where they had any group or other access. Symbolic links are not
// followed. True when anything was open before; errors of single files are
// passed over (a file that cannot be changed stays as it was).
bool close_to_user(const std::filesystem::path& folder, bool (*is_private)(std::string_view name));

}  // namespace tavik::syncsafe
