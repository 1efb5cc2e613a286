#pragma once
// Points the sealed-file layer at the profile this run uses: its key folder
// (the content-key files and this machine's active-key marker) and its
// sessions folder, registered as the one sessions root. Only below a
// registered root is a file a session file: sealed when written, opened
// with its session's key when read. Without the root every recording
// would be written in the clear and sealed sessions would not open.
//
// Start-up calls it once, before the application is built; switching to
// another profile restarts the program, which calls it again with the new
// one.
//
// Thread contract: call on the main thread before other threads use the
// sealed-file layer.

#include <filesystem>

namespace tavik::shell {

void open_profile_storage(const std::filesystem::path& profile);

}  // namespace tavik::shell
