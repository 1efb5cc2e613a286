#include "tavik/foundation/profile.h"

#include <algorithm>
#include <cstdlib>

#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/crypto/hash.h"
#include "tavik/foundation/bootstrap.h"
#include "tavik/foundation/machine.h"
#include "tavik/platform/known_folders.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

using base::IoError;
using base::IoResult;

namespace {

constexpr std::string_view APP_FOLDER = "tavik";

// Both base folders must be known for either of ours to be: the
// configuration folder and the default profile belong together, and a
// half-known layout would split them across machines' defaults.
std::optional<std::pair<Path, Path>> project_folders() {
  const auto config = platform::user_config_home();
  const auto data = platform::user_data_home();
  if (!config || !data) return std::nullopt;
  return std::pair{*config / APP_FOLDER, *data / APP_FOLDER};
}

IoResult<Path> with_sessions_folder(Path candidate) {
  TRY(syncsafe::syncsafe_create_dir_all(sessions_path(candidate)));
  return candidate;
}

}  // namespace

IoResult<std::optional<Path>> profile_dir_override() {
  const char* value = std::getenv("TAVIK_PROFILE_DIR");
  if (value != nullptr && *value != '\0' && base::is_valid_utf8(value)) {
    return TRY(with_sessions_folder(expand_home(value)));
  }
  auto record = TRY(read_bootstrap());
  if (!record) return std::optional<Path>{};
  // A relative folder would be resolved against whatever folder the
  // program happened to start in, so the same bootstrap file would open a
  // different profile from a launcher than from a terminal.
  const std::string& named = record->profile_dir.native();
  if (named.empty()) {
    return std::unexpected(
        IoError::custom(std::errc::invalid_argument, "bootstrap.json names an empty profile folder; ignoring it"));
  }
  Path candidate = expand_home(named);
  if (!candidate.is_absolute()) {
    return std::unexpected(IoError::custom(
        std::errc::invalid_argument,
        "bootstrap.json names the relative profile folder \"" + named + "\"; an absolute path is required"));
  }
  return TRY(with_sessions_folder(std::move(candidate)));
}

std::optional<Path> platform_default_profile_path() {
  const auto folders = project_folders();
  if (!folders) return std::nullopt;
  return folders->second;
}

IoResult<Path> platform_default_profile_dir() {
  const auto folder = platform_default_profile_path();
  if (!folder) {
    return std::unexpected(
        IoError::custom(std::errc::io_error, "could not determine platform-default profile directory"));
  }
  const Path data = *folder;
  TRY(syncsafe::syncsafe_create_dir_all(data));
  TRY(syncsafe::syncsafe_create_dir_all(sessions_path(data)));
  return data;
}

ProfileResolution resolve_profile_dir() {
  ProfileResolution result;
  auto chosen = profile_dir_override();
  if (chosen && *chosen) {
    result.dir = **chosen;
    return result;
  }
  if (!chosen) result.override_error = chosen.error().to_string();
  auto fallback = platform_default_profile_dir();
  if (fallback) {
    result.dir = std::move(*fallback);
  } else {
    result.default_error = fallback.error().to_string();
  }
  return result;
}

Path expand_home(std::string_view text) {
  const char* home = std::getenv("HOME");
  if (home != nullptr) {
    if (text == "~") return Path(home);
    if (text.starts_with("~/")) return Path(home) / text.substr(2);
  }
  return Path(text);
}

Path models_path(const Path& profile) { return profile / "models"; }
Path sessions_path(const Path& profile) { return profile / "sessions"; }
Path settings_path(const Path& profile) { return profile / "settings.json"; }
Path logs_path(const Path& profile) { return profile / "logs"; }
Path mic_levels_path(const Path& profile) { return profile / ("mic-levels." + machine_id()); }

Path session_dir(const Path& profile, std::string_view session_id) {
  // Both separators count, whatever the platform, since ids arrive from
  // other machines. A drive prefix ("C:") is no name; "." components are
  // no names either ("a/." names a), and ".." can never be one.
  std::string_view rest = session_id;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);
  }
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("/\\");
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty() && part != ".") last = part;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // A control character is never part of a session's name; a NUL would
  // even end the name the system call sees ("..\0x" would be "..").
  const bool control = std::any_of(last.begin(), last.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  const bool ordinary = !last.empty() && last != ".." && !control;
  return sessions_path(profile) / (ordinary ? std::string(last) : std::string("_invalid_"));
}

std::string profile_key(const Path& profile) {
  std::error_code ec;
  Path real = std::filesystem::canonical(profile, ec);
  if (ec) real = std::filesystem::absolute(profile, ec);
  const std::string& text = real.native();
  const auto digest = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  for (std::size_t i = 0; i < 8; ++i) {
    key += HEX[digest[i] >> 4];
    key += HEX[digest[i] & 0xF];
  }
  return key;
}

std::optional<Path> app_config_path() {
  const auto folders = project_folders();
  if (!folders) return std::nullopt;
  return folders->first;
}

IoResult<Path> app_config_dir() {
  const auto folders = project_folders();
  if (!folders) return std::unexpected(IoError::custom(std::errc::io_error, "could not determine config directory"));
  TRY(syncsafe::syncsafe_create_dir_all(folders->first));
  return folders->first;
}

}  // namespace tavik::foundation
