/*
 * Reads and writes the bootstrap record that tells the program where its profile folder is, and
 * answers the page's commands about it. The body functions return typed results, and the command
 * functions turn them into JSON text. Setting a folder first reads the status, since the default
 * and override in it are accepted without a folder pick.
 */
#include "tavik/commands/bootstrap_commands.h"

#include <cstdlib>

#include "tavik/base/utf8.h"
#include "tavik/foundation/bootstrap.h"
#include "tavik/foundation/profile.h"
#include "tavik/platform/desktop_open.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::commands {

using foundation::AppError;

namespace {

constexpr const char* PROFILE_VARIABLE = "TAVIK_PROFILE_DIR";

// The override with its home prefix expanded, for the status; env_profile_dir_command returns the
// raw value instead.
std::optional<std::filesystem::path> env_override() {
  auto value = env_profile_dir_value();
  if (!value) return std::nullopt;
  return foundation::expand_home(*value);
}

}  // namespace

const json::Record<BootstrapStatus>& json_record(json::Tag<BootstrapStatus>) {
  using B = BootstrapStatus;
  static const json::Record<B> record("BootstrapStatus", {
                                                             json::field<&B::has_bootstrap>("has_bootstrap"),
                                                             json::field<&B::profile_dir>("profile_dir"),
                                                             json::field<&B::platform_default>("platform_default"),
                                                             json::field<&B::env_override>("env_override"),
                                                         });
  return record;
}

// Falls back to a "tavik" folder in the temp directory, so the status has a path to show even when
// the platform offers none.
std::filesystem::path platform_default_for_status() {
  if (auto path = foundation::platform_default_profile_path()) return *path;
  return std::filesystem::temp_directory_path() / "tavik";
}

// Creates the folder before writing the record, so a folder that could not be created is never
// recorded.
std::expected<void, AppError> apply_bootstrap_dir(std::string_view path) {
  const std::filesystem::path folder = foundation::expand_home(path);
  if (auto created = syncsafe::syncsafe_create_dir_all(folder); !created) {
    return std::unexpected(AppError::io("create " + folder.string() + ": " + created.error().to_string()));
  }
  if (auto written = foundation::write_bootstrap(folder); !written) {
    return std::unexpected(AppError::io(written.error().to_string()));
  }
  return {};
}

// Reading has three outcomes: an error ends the call, no record gives has_bootstrap false and
// leaves profile_dir unset, and a record fills both.
std::expected<BootstrapStatus, AppError> bootstrap_status_body() {
  auto record = foundation::read_bootstrap();
  if (!record) return std::unexpected(AppError::io(record.error().to_string()));
  BootstrapStatus status;
  status.has_bootstrap = record->has_value();
  if (*record) status.profile_dir = foundation::expand_home((*record)->profile_dir.native());
  status.platform_default = platform_default_for_status();
  status.env_override = env_override();
  return status;
}

// Changes the profile folder. The platform default and the environment override are accepted as
// they are; another path must match a folder the user picked in the dialog, or the call ends with
// nothing written.
std::expected<void, AppError> bootstrap_set_body(DialogPicks& picks, std::string_view profile_dir) {
  const BootstrapStatus status = TRY(bootstrap_status_body());
  const std::filesystem::path asked(profile_dir);
  const bool known = same_components(asked, status.platform_default) ||
                     (status.env_override && same_components(asked, *status.env_override));
  if (!known) TRY(verify_picked_folder(picks, PICK_PROFILE_NEW, asked));
  TRY(apply_bootstrap_dir(profile_dir));
  // The pick is used up only after the record is written, so a failed attempt can be repeated
  // without picking again.
  forget_picked_folder(picks, PICK_PROFILE_NEW);
  return {};
}

std::optional<std::string> env_profile_dir_value() {
  const char* value = std::getenv(PROFILE_VARIABLE);
  // An empty or non-UTF-8 value counts as unset, so the text handed on to JSON is valid UTF-8.
  if (value == nullptr || *value == '\0' || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::expected<void, AppError> open_profile_dir_body(const std::filesystem::path& profile) {
  if (auto opened = platform::desktop_open(base::utf8_lossy(profile.native())); !opened) {
    return std::unexpected(AppError::config("open profile dir: " + opened.error()));
  }
  return {};
}

Answer bootstrap_status_command() {
  auto status = TRY(bootstrap_status_body());
  return answer_json(json::write(status));
}

Answer bootstrap_set_command(DialogPicks& picks, std::string_view profile_dir) {
  TRY(bootstrap_set_body(picks, profile_dir));
  return std::string("null");
}

Answer env_profile_dir_command() {
  auto value = env_profile_dir_value();
  return answer_json(json::write(value));
}

Answer open_profile_dir_command(const std::filesystem::path& profile) {
  TRY(open_profile_dir_body(profile));
  return std::string("null");
}

}  // namespace tavik::commands
