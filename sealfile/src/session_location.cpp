#include "tavik/sealfile/session_location.h"

#include <system_error>

namespace tavik::sealfile {

namespace {

// A name no session folder can have: the locator never takes a hidden
// folder (other than ".<id>.importing") for a session.
constexpr std::string_view PROBE_FOLDER = ".tavik-root-probe";

// Whether `parent` is a registered sessions root. The safe writer's locator
// prefers registered roots and only falls back to a component named
// "sessions" when no root matches. Under a registered root the probe path
// below names a hidden folder, which is no session, so it has no location;
// through the fallback it anchors on the inner "sessions" and finds one.
bool is_registered_root(const std::filesystem::path& parent) {
  const std::filesystem::path probe = parent / PROBE_FOLDER / "sessions" / "probe" / "file";
  return !syncsafe::syncsafe_root_relative(probe).has_value();
}

}  // namespace

std::optional<syncsafe::SessionLocation> session_file_location(const std::filesystem::path& path) {
  auto location = syncsafe::syncsafe_root_relative(path);
  if (!location) return std::nullopt;
  if (!is_registered_root(location->folder.parent_path())) return std::nullopt;
  return location;
}

namespace {

// A drive prefix: an ASCII letter and a colon. Stored names come from other
// systems too, and there "C:" or "C:x" names a place on a drive.
bool starts_with_drive(std::string_view piece) {
  if (piece.size() < 2 || piece[1] != ':') return false;
  const char c = piece[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_plain_component(std::string_view piece) {
  return !piece.empty() && piece != "." && piece != ".." && !starts_with_drive(piece);
}

}  // namespace

std::filesystem::path path_join(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path out = folder;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    if (is_plain_component(piece)) out /= std::filesystem::path(std::string(piece));
    start = end + 1;
  }
  return out;
}

namespace {

// Link chains longer than this are refused, as the kernel does (ELOOP).
constexpr int MAX_LINK_HOPS = 40;

bool lies_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

// Where the file really is: its folder resolved through every existing
// link, and a final link followed even when it points at nothing yet
// (opening it to create a file would create the target).
std::optional<std::filesystem::path> resolved_file(std::filesystem::path path) {
  std::error_code ec;
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    const std::filesystem::path parent = std::filesystem::weakly_canonical(path.parent_path(), ec);
    if (ec) return std::nullopt;
    const std::filesystem::path candidate = parent / path.filename();
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(candidate, ec))) return candidate;
    const std::filesystem::path target = std::filesystem::read_symlink(candidate, ec);
    if (ec) return std::nullopt;
    path = target.is_absolute() ? target : parent / target;
  }
  return std::nullopt;
}

}  // namespace

base::IoResult<void> check_within_session_folder(const syncsafe::SessionLocation& location,
                                                 const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(location.folder, ec);
  const auto file = resolved_file(path);
  if (ec || !file || !lies_below(*file, folder)) {
    return std::unexpected(
        base::IoError::custom(std::errc::invalid_argument, "path leaves its session folder: " + path.string()));
  }
  return {};
}

base::IoResult<std::filesystem::path> resolve_session_file(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path path = path_join(folder, name);
  const syncsafe::SessionLocation location{.folder = folder, .relative = std::string(name)};
  if (path == folder) {
    return std::unexpected(base::IoError::custom(std::errc::invalid_argument, "no file name: " + std::string(name)));
  }
  if (auto inside = check_within_session_folder(location, path); !inside)
    return std::unexpected(std::move(inside).error());
  return path;
}

}  // namespace tavik::sealfile
