/*
 * Resolves the user's home and XDG base folders as paths, without creating them. Each lookup takes
 * a KnownFolderSources, which supplies the environment and the account's home, so the same rules
 * run on live or substituted values. Config, data and cache folders come from their own variable
 * first and otherwise from a fixed folder under home_dir.
 */
#include "tavik/platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <vector>

namespace tavik::platform {

namespace {

// Relative values are invalid under the XDG rules and are ignored, so a
// stray relative setting never makes the folders depend on the working
// folder.
std::optional<std::filesystem::path> absolute_or_none(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> xdg_dir(const KnownFolderSources& sources, std::string_view variable,
                                             std::string_view home_relative) {
  if (auto dir = absolute_or_none(sources.env(variable))) return dir;
  // Home is looked up only once the variable gave nothing, so an absolute XDG_CONFIG_HOME works
  // without any home. With HOME=/home/u and the variable unset, the result is /home/u/.config.
  auto home = home_dir(sources);
  if (!home) return std::nullopt;
  return *home / home_relative;
}

std::optional<std::string> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  struct passwd entry {};
  struct passwd* result = nullptr;
  // A uid without an entry returns 0 with a null result, so both are tested. The strings in
  // `entry` point into `buffer`, which is why the folder is copied before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
    return std::nullopt;
  }
  if (result->pw_dir == nullptr) return std::nullopt;
  return std::string(result->pw_dir);
}

}  // namespace

KnownFolderSources live_known_folder_sources() {
  return KnownFolderSources{
      [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      &passwd_home,
  };
}

std::optional<std::filesystem::path> home_dir(const KnownFolderSources& sources) {
  if (auto home = absolute_or_none(sources.env("HOME"))) return home;
  return absolute_or_none(sources.account_home());
}

std::optional<std::filesystem::path> user_config_home(const KnownFolderSources& sources) {
  return xdg_dir(sources, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> user_data_home(const KnownFolderSources& sources) {
  return xdg_dir(sources, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> user_cache_home(const KnownFolderSources& sources) {
  return xdg_dir(sources, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> user_runtime_dir(const KnownFolderSources& sources) {
  // Has no fallback under home, so callers must handle nullopt.
  return absolute_or_none(sources.env("XDG_RUNTIME_DIR"));
}

}  // namespace tavik::platform
