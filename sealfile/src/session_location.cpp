#include "tavik/sealfile/session_location.h"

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

std::filesystem::path join_relative_name(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path out = folder;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    if (!piece.empty() && piece != "." && piece != "..") out /= std::filesystem::path(std::string(piece));
    start = end + 1;
  }
  return out;
}

}  // namespace tavik::sealfile
