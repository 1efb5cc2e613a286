#pragma once
// The page's commands around where the profile lives: bootstrap_status,
// bootstrap_set, env_profile_dir and open_profile_dir. The choice is kept in
// the per-user "bootstrap.json" and takes effect at the next start; the
// running process keeps the profile it started with.
//
// Thread contract: any thread; each call reads the environment and the file
// afresh.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/commands/answer.h"
#include "tavik/commands/dialog_picks.h"
#include "tavik/json/json.h"

namespace tavik::commands {

// The three places the profile directory can come from.
struct BootstrapStatus {
  bool has_bootstrap = false;
  std::optional<std::filesystem::path> profile_dir;   // the file's folder, home expanded
  std::filesystem::path platform_default;             // used when nothing else names one
  std::optional<std::filesystem::path> env_override;  // TAVIK_PROFILE_DIR, home expanded
  bool operator==(const BootstrapStatus&) const = default;
};
const json::Record<BootstrapStatus>& json_record(json::Tag<BootstrapStatus>);

// The default profile folder, computed without creating anything: the
// platform data folder, or the system temporary folder joined with "tavik"
// when the user's base folders are unknown.
std::filesystem::path platform_default_for_status();

// Expands "~", creates the folder with its parents and points
// bootstrap.json at it. Io "create {}: {}" or the write error's text.
std::expected<void, foundation::AppError> apply_bootstrap_dir(std::string_view path);
// Io with the reader's text when bootstrap.json cannot be read.
std::expected<BootstrapStatus, foundation::AppError> bootstrap_status_body();
// The platform default and the environment's folder are always accepted;
// any other folder must be the one picked under "profile-new", which is
// forgotten after success.
std::expected<void, foundation::AppError> bootstrap_set_body(DialogPicks& picks, std::string_view profile_dir);
// TAVIK_PROFILE_DIR as set; nothing when unset, empty or not UTF-8.
std::optional<std::string> env_profile_dir_value();
// Shows the folder in the file manager; Config "open profile dir: {}".
std::expected<void, foundation::AppError> open_profile_dir_body(const std::filesystem::path& profile);

Answer bootstrap_status_command();
Answer bootstrap_set_command(DialogPicks& picks, std::string_view profile_dir);
Answer env_profile_dir_command();
Answer open_profile_dir_command(const std::filesystem::path& profile);

}  // namespace tavik::commands
