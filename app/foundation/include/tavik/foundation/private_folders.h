#pragma once
// Start-up's check that the profile and the per-user configuration folder
// are the user's alone. Tavik makes both private (see
// syncsafe/file_modes.h), but one made by an older build, or by hand, may
// be open to other accounts: then the folder is closed to the user (0700)
// with its key and settings files (0600), and one WARN line names it.
// Sessions, logs and everything else inside stay as they are: the closed
// folder already keeps others out of them. Folders the user chose for
// exports are never touched.
//
// Thread contract: start-up, after the log is open, before the vault is
// read.

#include <filesystem>
#include <string_view>

namespace tavik::foundation {

// "settings.json", the per-machine settings file and their backups.
bool is_settings_file_name(std::string_view name);

// Closes the profile (with its settings files and the files `is_key_file`
// names) and the configuration folder (with every file in it), where
// either is open.
void close_private_folders(const std::filesystem::path& profile, bool (*is_key_file)(std::string_view name));

}  // namespace tavik::foundation
