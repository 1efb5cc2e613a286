/*
 * Closes the profile and configuration folders to other users and logs a warning when
 * close_to_user reports a change. The caller's key file test is stored before the profile is
 * handled, since the predicate used there reads it. In the profile just settings and key files
 * count as private; in the configuration folder every file does.
 */
#include "tavik/foundation/private_folders.h"

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/profile.h"
#include "tavik/syncsafe/file_modes.h"

namespace tavik::foundation {

namespace {

// The vault's own test of its file names, kept for the profile's predicate
// (a plain function pointer cannot capture it).
bool (*g_is_key_file)(std::string_view) = nullptr;

// With a null key test, settings files alone match.
bool is_private_in_profile(std::string_view name) {
  return is_settings_file_name(name) || (g_is_key_file != nullptr && g_is_key_file(name));
}

bool every_file(std::string_view) { return true; }

void close_and_say(const std::filesystem::path& folder, bool (*is_private)(std::string_view), const char* what) {
  if (!syncsafe::close_to_user(folder, is_private)) return;
  TAVIK_LOG_WARN(log_target::PERMISSIONS,
                 "the {} {} was open to other users; closed it and its key and settings files to this user", what,
                 folder.string());
}

}  // namespace

// The dot belongs to the test: "settings.json" matches, "settings" does not.
bool is_settings_file_name(std::string_view name) { return name.starts_with("settings."); }

void close_private_folders(const std::filesystem::path& profile, bool (*is_key_file)(std::string_view name)) {
  g_is_key_file = is_key_file;
  close_and_say(profile, is_private_in_profile, "profile folder");
  if (const auto config = app_config_path()) close_and_say(*config, every_file, "configuration folder");
}

}  // namespace tavik::foundation
