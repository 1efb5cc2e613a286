#pragma once
// The user's base folders for configuration, data and caches, after the
// XDG base directory rules: $XDG_CONFIG_HOME, $XDG_DATA_HOME and
// $XDG_CACHE_HOME when they hold an absolute path, otherwise ~/.config,
// ~/.local/share and ~/.cache under the home folder. The home folder is $HOME when it is an absolute path, else the
// account's home folder from the user database.
//
// Thread contract: any thread; nothing is cached, every call reads the
// environment afresh.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {

// Where the lookups read from. The live sources read the process
// environment and the user database; tests inject their own.
struct KnownFolderSources {
  // The value of an environment variable, or nothing when it is unset.
  std::function<std::optional<std::string>(std::string_view name)> env;
  // The account's home folder from the user database, or nothing.
  std::function<std::optional<std::string>()> account_home;
};

KnownFolderSources live_known_folder_sources();

// The user's home folder, or nothing when neither source names one.
std::optional<std::filesystem::path> home_dir(const KnownFolderSources& sources = live_known_folder_sources());
// $XDG_CONFIG_HOME or <home>/.config; nothing when the home is unknown
// and the variable does not help.
std::optional<std::filesystem::path> user_config_home(
    const KnownFolderSources& sources = live_known_folder_sources());
// $XDG_DATA_HOME or <home>/.local/share; likewise.
std::optional<std::filesystem::path> user_data_home(
    const KnownFolderSources& sources = live_known_folder_sources());
// $XDG_CACHE_HOME or <home>/.cache; likewise.
std::optional<std::filesystem::path> user_cache_home(
    const KnownFolderSources& sources = live_known_folder_sources());
// $XDG_RUNTIME_DIR when it holds an absolute path (the session's private
// folder, emptied at log-out), else nothing: it has no fallback.
std::optional<std::filesystem::path> user_runtime_dir(
    const KnownFolderSources& sources = live_known_folder_sources());

}  // namespace tavik::platform
