#include "nonce_file.h"

#include <fmt/format.h>

#include <system_error>

#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

using Path = std::filesystem::path;

// Names tried for the copy of a damaged file: ".unreadable-1" onwards.
constexpr int MAX_ASIDE_NAMES = 1000;

Path aside_name(const Path& path, int n) {
  Path aside = path;
  aside += fmt::format(".unreadable-{}", n);
  return aside;
}

// The copy an earlier attempt made: the ".unreadable-N" name that is the
// same file as the path.
std::optional<Path> earlier_copy(const Path& path) {
  std::error_code error;
  if (std::filesystem::hard_link_count(path, error) < 2 || error) return std::nullopt;
  for (int n = 1; n <= MAX_ASIDE_NAMES; ++n) {
    const Path aside = aside_name(path, n);
    if (!std::filesystem::exists(aside, error)) return std::nullopt;
    if (std::filesystem::equivalent(path, aside, error)) return aside;
  }
  return std::nullopt;
}

// A second name for the damaged file, the first free one; the path keeps
// the file until the fresh record replaces it.
base::IoResult<Path> keep_aside(const Path& path) {
  if (auto earlier = earlier_copy(path)) return *earlier;
  base::IoError last = base::IoError::custom(std::errc::file_exists, "no free name");
  for (int n = 1; n <= MAX_ASIDE_NAMES; ++n) {
    const Path aside = aside_name(path, n);
    auto linked = syncsafe::syncsafe_hard_link(path, aside);
    if (linked) return aside;
    if (!linked.error().is(std::errc::file_exists)) return std::unexpected(linked.error());
    last = linked.error();
  }
  return std::unexpected(last);
}

}  // namespace

NonceFile read_nonce_file(const Path& path) {
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) {
    if (bytes.error().is(std::errc::no_such_file_or_directory)) return {};
    return {.state = NonceFileState::Unreadable, .nonces = {}, .error = bytes.error().to_string()};
  }
  auto parsed = parse_nonce_set(*bytes);
  if (!parsed) return {.state = NonceFileState::Damaged, .nonces = {}, .error = parsed.error().to_string()};
  return {.state = NonceFileState::Read, .nonces = std::move(*parsed), .error = {}};
}

std::expected<void, std::string> write_fresh_nonce_record(const Path& path, const NonceSet& fresh) {
  auto text = serialize_nonce_set(fresh);
  if (!text) return std::unexpected(text.error().to_string());
  // Flushed by itself: this is rare, and no later write is sure to carry it.
  if (auto written = syncsafe::syncsafe_write_atomic(path, *text); !written) {
    return std::unexpected(fmt::format("a fresh record could not be written ({})", written.error().to_string()));
  }
  return {};
}

std::expected<Path, std::string> replace_damaged_nonce_file(const Path& path, const NonceSet& fresh) {
  auto aside = keep_aside(path);
  if (!aside) return std::unexpected(fmt::format("it could not be kept aside ({})", aside.error().to_string()));
  if (auto written = write_fresh_nonce_record(path, fresh); !written) return std::unexpected(written.error());
  return std::move(*aside);
}

}  // namespace tavik::sync
