#pragma once
// The update check: fetches the update manifest over HTTPS, compares the
// release it names with this build and tells the page whether a newer one
// exists, with its notes and download address. Nothing is downloaded or
// installed.
//
// Only https addresses are used, redirects included; a manifest larger than
// MAX_MANIFEST_BYTES or not JSON is refused. Every failure is a Provider
// error.
//
// Thread contract: update_check blocks for one request (at most the time
// limit) and runs on a blocking worker; calls are independent.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavik/commands/answer.h"
#include "tavik/json/json.h"

namespace tavik::commands {

inline constexpr std::size_t MAX_MANIFEST_BYTES = 65536;

struct UpdateCheckOptions {
  // The update endpoint, whose path ends in "/updates"; the manifest is
  // "<base>/win/latest.json". A build setting.
  std::string base_url = TAVIK_UPDATE_BASE_URL;
  std::string current_version = TAVIK_VERSION;
  // When this build was released, in unix seconds (a build setting).
  std::int64_t build_release_unix = TAVIK_BUILD_RELEASE_UNIX;
  std::chrono::milliseconds time_limit{10000};
  // The certificates to trust instead of the system's (a test's own).
  std::optional<std::filesystem::path> ca_file;
};

struct UpdateInfo {
  std::string current;
  std::string latest;
  bool update_available = false;
  std::string notes;
  std::optional<std::string> url;
  bool operator==(const UpdateInfo&) const = default;
};
const json::Record<UpdateInfo>& json_record(json::Tag<UpdateInfo>);

// Three numbers; a missing, empty or unreadable piece is 0.
std::array<std::uint32_t, 3> parse_version(std::string_view text);
// With a release time: newer only when it is after the build's and the
// text differs; without one, by (major, minor, patch).
bool is_newer(std::optional<std::int64_t> released_at_unix, std::int64_t build_release_unix, std::string_view latest,
              std::string_view current);
// The keys of "platforms" that name this system, most specific first:
// "linux-x86_64" or "linux-aarch64" for the processor, then "linux".
std::span<const std::string_view> update_platform_keys();
// The manifest's "url" when given (a string); else the string "url" of the
// "platforms" entry under the first of `keys` that the manifest holds, and
// none when it holds none of them or that entry has no string "url". An
// entry for another system is never taken, whatever its key sorts like.
std::optional<std::string> update_platform_lookup(const std::optional<std::string>& url, const json::Value& manifest,
                                                  std::span<const std::string_view> keys);
// The same for this system's keys.
std::optional<std::string> update_platform_lookup(const std::optional<std::string>& url, const json::Value& manifest);

// Reads a manifest body; errors are the texts after "provider: ".
std::expected<UpdateInfo, std::string> read_update_manifest(std::string_view body, const UpdateCheckOptions& options);

std::expected<UpdateInfo, foundation::AppError> update_check(const UpdateCheckOptions& options);
Answer check_for_update_command(const UpdateCheckOptions& options);

}  // namespace tavik::commands
