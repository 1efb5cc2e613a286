/*
 * Checks how a user's config, data, cache and runtime folders follow from environment variables
 * and the account's home folder. Each case supplies both through the lambdas of a
 * KnownFolderSources, so the results depend neither on the real environment nor on the account
 * that runs the tests. A table drives the config and data folders through one parameterized test;
 * the cache and runtime folders are checked apart from it, with the same helper.
 */
#include "tavik/platform/known_folders.h"

#include <gtest/gtest.h>

#include <map>

namespace tavik::platform {
namespace {

struct FolderCase {
  const char* name;
  std::map<std::string, std::string> env;
  // The answer of the account lookup, separate from the HOME variable in env.
  std::optional<std::string> account_home;
  // Expected results: nullopt here and in data means that no folder may be returned.
  std::optional<std::string> config;
  std::optional<std::string> data;
};

// Both lambdas own copies of the case's values, so the sources do not depend on the lifetime of
// the case.
KnownFolderSources sources_for(const FolderCase& c) {
  return KnownFolderSources{
      [env = c.env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        // A name missing from the map counts as unset, which differs from a variable set to an
        // empty string, as XDG_DATA_HOME is in RelativeXdgIgnored.
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      [home = c.account_home] { return home; },
  };
}

class KnownFoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(KnownFoldersTest, ResolvesConfigAndDataFolders) {
  const FolderCase& c = GetParam();
  const KnownFolderSources sources = sources_for(c);
  const auto config = user_config_home(sources);
  const auto data = user_data_home(sources);
  // Presence is asserted first, so the expected optionals are dereferenced below only when they
  // hold a value.
  ASSERT_EQ(config.has_value(), c.config.has_value());
  ASSERT_EQ(data.has_value(), c.data.has_value());
  if (config) {
    EXPECT_EQ(config->string(), *c.config);
  }
  if (data) {
    EXPECT_EQ(data->string(), *c.data);
  }
}

// An XDG variable counts only when it is an absolute path: "cfg" and "" both give way to the
// folder under HOME. HOME follows the same rule, so "rel" gives way to the account's "/h" and
// config becomes "/h/.config". In XdgWithoutHome the two folders part: config is known from its
// own variable, while data has neither a variable nor a home to start from.
INSTANTIATE_TEST_SUITE_P(
    Cases, KnownFoldersTest,
    ::testing::Values(
        FolderCase{"HomeOnly", {{"HOME", "/home/a"}}, std::nullopt, "/home/a/.config", "/home/a/.local/share"},
        FolderCase{"XdgWins",
                   {{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/dat"}},
                   std::nullopt,
                   "/cfg",
                   "/dat"},
        FolderCase{"RelativeXdgIgnored",
                   {{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", ""}},
                   std::nullopt,
                   "/home/a/.config",
                   "/home/a/.local/share"},
        FolderCase{"AccountHomeWhenHomeUnset", {}, "/var/lib/u", "/var/lib/u/.config", "/var/lib/u/.local/share"},
        FolderCase{"RelativeHomeFallsBackToAccount", {{"HOME", "rel"}}, "/h", "/h/.config", "/h/.local/share"},
        FolderCase{"NothingKnown", {}, std::nullopt, std::nullopt, std::nullopt},
        FolderCase{"XdgWithoutHome", {{"XDG_CONFIG_HOME", "/cfg"}}, std::nullopt, "/cfg", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KnownFolders, CacheFollowsTheSameRulesAndTheRuntimeFolderHasNoFallback) {
  const FolderCase home{"", {{"HOME", "/home/a"}}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(user_cache_home(sources_for(home)), std::filesystem::path("/home/a/.cache"));
  EXPECT_EQ(user_runtime_dir(sources_for(home)), std::nullopt);
  const FolderCase set{"", {{"HOME", "/home/a"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_RUNTIME_DIR", "/run/user/7"}},
                       std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(user_cache_home(sources_for(set)), std::filesystem::path("/c"));
  EXPECT_EQ(user_runtime_dir(sources_for(set)), std::filesystem::path("/run/user/7"));
  const FolderCase relative{"", {{"HOME", "/home/a"}, {"XDG_CACHE_HOME", "c"}, {"XDG_RUNTIME_DIR", "run"}},
                            std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(user_cache_home(sources_for(relative)), std::filesystem::path("/home/a/.cache"));
  // A relative value counts as unset, and a known HOME does not help here as it does for the
  // cache.
  EXPECT_EQ(user_runtime_dir(sources_for(relative)), std::nullopt);
}

}  // namespace
}  // namespace tavik::platform
