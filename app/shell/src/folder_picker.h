#pragma once
// The system file dialogs (GTK's native file chooser, which goes through
// the desktop portal where GTK uses one), run modally on the UI thread:
// pick a folder, pick one file, choose a file to save. Each gives the
// chosen local path, nothing when the user cancels or chooses something
// that is not a local file.

#include <optional>
#include <string>

#include "tavik/shell/library_handlers.h"

namespace tavik::shell {

// No title and no starting folder. UI thread only.
std::optional<std::string> run_folder_picker();

// One file, with one filter; no title and no starting folder. UI thread only.
std::optional<std::string> run_file_picker(const FileFilter& filter);

// A file to save: the title, the proposed name and one filter; an existing
// file is confirmed by the dialog. UI thread only.
std::optional<std::string> run_save_picker(const SaveDialogRequest& request);

}  // namespace tavik::shell
