/*
 * Fetches a JSON manifest over HTTPS and turns it into an UpdateInfo that says whether a newer
 * release is out and where to get it. check_for_update_command calls update_check, which sends the
 * request, words every failure as a provider error and hands a good body to read_update_manifest.
 * That function touches no network: it takes its facts from the body and the options alone. Only
 * unparseable JSON or a missing or non-string `version` fails a manifest; the other members count
 * as absent when their type is wrong.
 */
#include "tavik/commands/update_check.h"

#include <charconv>
#include <limits>

#include "tavik/http_client/http_client.h"

namespace tavik::commands {

using foundation::AppError;

namespace {

// The result is a view into the same bytes, so it must not outlive the text passed in. Text made
// of whitespace alone comes back empty.
std::string_view trim(std::string_view text) {
  // The set is spelled out, so the outcome does not depend on the locale as std::isspace would.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Gives 0 for whatever is not wholly a 32-bit number: "12" is 12 and "+3" is 3, but "", "3-beta"
// and "4294967296" are all 0.
std::uint32_t version_piece(std::string_view piece) {
  // from_chars takes no plus sign. One is removed here, so "++3" still reads as 0.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars stops at the first non-digit without an error; comparing the end pointer is what
  // turns "3-beta" into 0 instead of 3.
  if (error != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

// A manifest that is an array or a number takes the same path as one that lacks the key: null
// either way.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// A whole number of the signed 64-bit range; anything else is absent.
std::optional<std::int64_t> release_time(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->type() == json::ValueType::Int) return value->as_i64();
  // A larger value would turn negative in the cast and look like a very old release.
  if (value->type() == json::ValueType::UInt &&
      value->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->as_u64());
  }
  // Without a time, is_newer falls back to the version numbers.
  return std::nullopt;
}

}  // namespace

// Built on the first call and shared after that; it gives the member names for the JSON that
// check_for_update_command answers with.
const json::Record<UpdateInfo>& json_record(json::Tag<UpdateInfo>) {
  static const json::Record<UpdateInfo> record("UpdateInfo",
                                               {
                                                   json::field<&UpdateInfo::current>("current"),
                                                   json::field<&UpdateInfo::latest>("latest"),
                                                   json::field<&UpdateInfo::update_available>("update_available"),
                                                   json::field<&UpdateInfo::notes>("notes"),
                                                   json::field<&UpdateInfo::url>("url"),
                                               });
  return record;
}

std::array<std::uint32_t, 3> parse_version(std::string_view text) {
  std::array<std::uint32_t, 3> numbers{};
  for (std::size_t index = 0; index < numbers.size(); ++index) {
    const std::size_t dot = text.find('.');
    // With no dot left, the count is npos and substr takes the whole remainder.
    numbers[index] = version_piece(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

// A release time decides by itself, even when the version number went down. Without one the arrays
// compare piece by piece as numbers, so 1.10.0 is newer than 1.9.9.
bool is_newer(std::optional<std::int64_t> released_at_unix, std::int64_t build_release_unix, std::string_view latest,
              std::string_view current) {
  // The text comparison keeps a build from being offered its own version when the manifest carries
  // a later time than the build does.
  if (released_at_unix) return build_release_unix < *released_at_unix && latest != current;
  return parse_version(latest) > parse_version(current);
}

// The most specific key comes first, since the lookup stops at the first entry it finds. The span
// points at static storage and stays valid after the call.
std::span<const std::string_view> update_platform_keys() {
#if defined(__x86_64__)
  static constexpr std::string_view KEYS[] = {"linux-x86_64", "linux"};
#elif defined(__aarch64__)
  static constexpr std::string_view KEYS[] = {"linux-aarch64", "linux"};
#else
  static constexpr std::string_view KEYS[] = {"linux"};
#endif
  return KEYS;
}

// A top-level `url` wins, even an empty one, and `platforms` is then not looked at.
std::optional<std::string> update_platform_lookup(const std::optional<std::string>& url, const json::Value& manifest,
                                                  std::span<const std::string_view> keys) {
  if (url) return url;
  const json::Value* platforms = member(manifest, "platforms");
  if (platforms == nullptr || !platforms->is_object()) return std::nullopt;
  // The entry of this system only: the first entry by key could name any
  // other system and send the user a download that cannot run here.
  for (const std::string_view key : keys) {
    const json::Value* entry = platforms->find(key);
    if (entry == nullptr) continue;
    const json::Value* entry_url = member(*entry, "url");
    // An entry without a usable `url` ends the search; the plain "linux" entry is not tried after
    // a broken "linux-x86_64" one.
    if (entry_url == nullptr || !entry_url->is_string()) return std::nullopt;
    return entry_url->as_string();
  }
  return std::nullopt;
}

std::optional<std::string> update_platform_lookup(const std::optional<std::string>& url, const json::Value& manifest) {
  return update_platform_lookup(url, manifest, update_platform_keys());
}

std::expected<UpdateInfo, std::string> read_update_manifest(std::string_view body, const UpdateCheckOptions& options) {
  auto manifest = json::parse(body);
  if (!manifest) return std::unexpected("update manifest parse: " + manifest.error().to_string());
  const json::Value* version = member(*manifest, "version");
  if (version == nullptr || !version->is_string())
    return std::unexpected(std::string("update manifest missing `version`"));

  UpdateInfo info;
  info.current = options.current_version;
  // Trimmed before any comparison: with a release time in play, "1.2.0\n" would differ from
  // "1.2.0" and be offered as an update.
  info.latest = std::string(trim(version->as_string()));
  if (const json::Value* notes = member(*manifest, "notes"); notes != nullptr && notes->is_string()) {
    info.notes = notes->as_string();
  }
  std::optional<std::string> url;
  if (const json::Value* given = member(*manifest, "url"); given != nullptr && given->is_string()) {
    url = given->as_string();
  }
  info.url = update_platform_lookup(url, *manifest);
  // An empty version is not an update, even with a later release time. The record is still
  // returned, not an error.
  info.update_available = !info.latest.empty() && is_newer(release_time(member(*manifest, "released_at_unix")),
                                                           options.build_release_unix, info.latest, info.current);
  return info;
}

std::expected<UpdateInfo, AppError> update_check(const UpdateCheckOptions& options) {
  http_client::ClientOptions client_options;
  client_options.schemes = http_client::Schemes::HttpsOnly;
  // The manifest carries no credential, so it may move to another host.
  client_options.redirects = http_client::Redirects::AnyOrigin;
  client_options.limits.total = options.time_limit;
  client_options.max_body_bytes = MAX_MANIFEST_BYTES;
  client_options.user_agent = "tavik/" + options.current_version;
  client_options.ca_file = options.ca_file;
  const http_client::HttpClient client(std::move(client_options));
  http_client::Request request;
  request.url = options.base_url + "/win/latest.json";
  auto response = client.send(request);
  if (!response) {
    const http_client::Error& error = response.error();
    // An error page is reported by its status, however long it is.
    if (error.head && (error.head->status < 200 || error.head->status > 299)) {
      return std::unexpected(AppError::provider("update check: HTTP " + std::to_string(error.head->status)));
    }
    // Reached with no response head or with a 2xx one, for example a 200 reply whose body passed
    // the limit.
    switch (error.kind) {
      case http_client::ErrorKind::InvalidRequest:
        return std::unexpected(AppError::provider("update client: " + error.text));
      case http_client::ErrorKind::TooLarge:
        return std::unexpected(AppError::provider("update check: the update manifest is larger than " +
                                                  std::to_string(MAX_MANIFEST_BYTES) + " bytes"));
      default: return std::unexpected(AppError::provider("update check: " + error.text));
    }
  }
  // A reply that arrived whole can still carry an error status; unchecked, its page would be
  // reported as a manifest that does not parse.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(AppError::provider("update check: HTTP " + std::to_string(response->status)));
  }
  auto info = read_update_manifest(response->body, options);
  if (!info) return std::unexpected(AppError::provider(std::move(info.error())));
  return std::move(*info);
}

// Having no update is a success with `update_available` false; only a failed check leaves early
// through TRY.
Answer check_for_update_command(const UpdateCheckOptions& options) {
  auto info = TRY(update_check(options));
  return answer_json(json::write(info));
}

}  // namespace tavik::commands
