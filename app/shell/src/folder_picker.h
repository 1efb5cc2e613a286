#pragma once
// The system folder picker (GTK's native file chooser in folder mode), run
// modally on the UI thread: the chosen folder, nothing when the user
// cancels. No title and no starting folder are set.

#include <optional>
#include <string>

namespace tavik::shell {

// UI thread only.
std::optional<std::string> run_folder_picker();

}  // namespace tavik::shell
